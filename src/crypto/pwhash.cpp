#include "crypto/pwhash.h"

#include <cstring>

#include "crypto/crypto.h"
#include "util/text.h"

namespace tb1s {

namespace {

constexpr int32_t k_pw16_cap = 514;  // UTF-16LE of a 256-byte password, and then some
constexpr uint8_t k_lm_magic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
constexpr uint64_t k_lm_max = 14;

// Digest inputs start with this label and its NUL, so that the digests of
// this record are of no use anywhere else. A plain salted SHA-256 and not a
// slow password hash: the NT hash kept beside it in the same record falls to
// the same guessing just as fast, so a slow function would protect nothing.
constexpr char k_label[] = "tbsmb1s clear-text password";

enum class cmap { none, fold, upper };

// UTF-8 of one code point (at most U+10FFFF) into out; its length.
int utf8_put(uint32_t cp, uint8_t out[4])
{
    if (cp < 0x80) {
        out[0] = uint8_t(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = uint8_t(0xC0 | cp >> 6);
        out[1] = uint8_t(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = uint8_t(0xE0 | cp >> 12);
        out[1] = uint8_t(0x80 | (cp >> 6 & 0x3F));
        out[2] = uint8_t(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = uint8_t(0xF0 | cp >> 18);
    out[1] = uint8_t(0x80 | (cp >> 12 & 0x3F));
    out[2] = uint8_t(0x80 | (cp >> 6 & 0x3F));
    out[3] = uint8_t(0x80 | (cp & 0x3F));
    return 4;
}

// Feeds the text character by character, each mapped, as UTF-8. false
// when the text is not UTF-8.
bool feed_text(tb1s_sha256_ctx *c, const char *s, cmap m)
{
    uint8_t u[4];
    bool ok = true;
    while (*s) {
        uint32_t cp;
        int n = tb1s_utf8_next(s, &cp);
        if (n == 0) {
            ok = false;
            break;
        }
        s += n;
        if (m == cmap::fold)
            cp = tb1s_ufold(cp);
        else if (m == cmap::upper)
            cp = tb1s_uupper(cp);
        tb1s_sha256_update(c, u, uint64_t(utf8_put(cp, u)));
    }
    tb1s_wipe(u, sizeof u);
    return ok;
}

// Starts a digest: the label with its NUL, the account name case-folded
// (the user table matches names in any case), a NUL. Names hold no NUL, so
// the password is exactly what follows. false when the name is not UTF-8.
bool digest_start(tb1s_sha256_ctx *c, const char *account)
{
    static constexpr uint8_t k_nul = 0;
    tb1s_sha256_init(c);
    tb1s_sha256_update(c, k_label, sizeof k_label);
    if (!feed_text(c, account ? account : "", cmap::fold))
        return false;
    tb1s_sha256_update(c, &k_nul, 1);
    return true;
}

// The digest of a password as given (mapped none) or upper-cased.
bool digest_of(const char *account, const char *password, cmap m, uint8_t out[32])
{
    tb1s_sha256_ctx c;
    if (!digest_start(&c, account) || !feed_text(&c, password, m)) {
        tb1s_wipe(&c, sizeof c);
        return false;
    }
    tb1s_sha256_final(&c, out);
    return true;
}

}  // namespace

int tb1s_nt_hash(const char *password, uint8_t out[16])
{
    uint8_t pw[k_pw16_cap];
    int32_t n = 0;
    int rc = tb1s_utf8_to_utf16le(password ? password : "", pw, k_pw16_cap, &n);
    if (rc == 0)
        tb1s_md4(pw, uint64_t(n), out);
    else
        std::memset(out, 0, 16);
    tb1s_wipe(pw, sizeof pw);
    return rc == 0 ? 0 : -1;
}

int tb1s_lm_hash(const char *password, uint8_t out[16])
{
    const char *pw = password ? password : "";
    uint8_t key[k_lm_max] = {};
    for (uint64_t i = 0; pw[i]; i++) {
        uint8_t ch = uint8_t(pw[i]);
        if (i == k_lm_max || ch < 0x20 || ch > 0x7E) {
            tb1s_wipe(key, sizeof key);
            std::memset(out, 0, 16);
            return -1;
        }
        key[i] = ch >= 'a' && ch <= 'z' ? uint8_t(ch - 32) : ch;
    }
    tb1s_des_encrypt(key, k_lm_magic, out);
    tb1s_des_encrypt(key + 7, k_lm_magic, out + 8);
    tb1s_wipe(key, sizeof key);
    return 0;
}

int tb1s_pw_keys_make(const char *account, const char *password, tb1s_pw_keys *keys)
{
    *keys = tb1s_pw_keys{};
    const char *pw = password ? password : "";
    if (tb1s_nt_hash(pw, keys->nt_hash) != 0 || !digest_of(account, pw, cmap::none, keys->clear) ||
        !digest_of(account, pw, cmap::upper, keys->upper)) {
        tb1s_wipe(keys, sizeof *keys);
        return -1;
    }
    keys->has_lm = tb1s_lm_hash(pw, keys->lm_hash) == 0 ? 1 : 0;
    return 0;
}

int tb1s_pw_clear_matches(const tb1s_pw_keys *keys, const char *account, const uint8_t *bytes, uint64_t n,
                          int32_t allow_upper)
{
    if (!keys || (!bytes && n > 0))
        return 0;
    tb1s_sha256_ctx c;
    if (!digest_start(&c, account)) {
        tb1s_wipe(&c, sizeof c);
        return 0;
    }
    uint8_t d[32];
    tb1s_sha256_update(&c, bytes, n);
    tb1s_sha256_final(&c, d);
    int exact = tb1s_ct_equal(d, keys->clear, sizeof d);
    int upper = tb1s_ct_equal(d, keys->upper, sizeof d);
    tb1s_wipe(d, sizeof d);
    return exact | (upper & (allow_upper ? 1 : 0));
}

}  // namespace tb1s
