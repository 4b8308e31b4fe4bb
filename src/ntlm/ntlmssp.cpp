#include "ntlm/ntlmssp.h"

#include <cstring>

#include "cfg/opts.h"
#include "crypto/crypto.h"
#include "crypto/pwhash.h"
#include "ntlm/proofs.h"
#include "util/bytes.h"
#include "util/text.h"

namespace tb1s {

namespace {

// UNICODE | NTLM | 0x400 | EXTENDED_SESSIONSECURITY | TARGET_INFO | 128 |
// KEY_EXCH | 56, whatever the client asked for.
constexpr uint32_t k_challenge_flags = 0xE0880601;

constexpr uint64_t k_name_cut = 60;     // bytes of the server name kept
constexpr int32_t k_name16_cap = 160;   // room for its UTF-16LE form

constexpr uint16_t k_av_eol = 0;
constexpr uint16_t k_av_nb_computer = 1;
constexpr uint16_t k_av_nb_domain = 2;
constexpr uint16_t k_av_dns_computer = 3;
constexpr uint16_t k_av_dns_domain = 4;
constexpr uint16_t k_av_timestamp = 7;

constexpr uint64_t k_ticks = 10000000;  // FILETIME units per second
constexpr uint64_t k_auth_header = 64;  // signature, type, six field descriptors, flags

// The server's NTLM name: the given name or the default, cut to 60 bytes
// (into cut[61]) and converted to UTF-16LE. 0 or -1.
int server_name16(const char *name, char cut[k_name_cut + 1], uint8_t out[k_name16_cap], int32_t *n)
{
    tb1s_strlcpy(cut, name && name[0] ? name : TB1S_DEFAULT_SERVER_NAME, k_name_cut + 1);
    *n = 0;
    if (tb1s_utf8_to_utf16le(cut, out, k_name16_cap, n) != 0) {
        *n = 0;
        return -1;
    }
    return 0;
}

// Reads one field descriptor (Len, MaxLen, BufferOffset) at the cursor
// into a span of the message; false when the field of non-zero length does
// not lie inside the message (an offset of 0 included). The descriptor's
// bytes are known to be there.
bool field(tb1s_cursor *c, std::span<const uint8_t> *out)
{
    uint32_t len = rd_u16(c);
    rd_u16(c);  // MaxLen: not used
    uint32_t off = rd_u32(c);
    if (len == 0)
        return true;
    if (off == 0 || uint64_t(off) + len > c->len)
        return false;
    *out = std::span<const uint8_t>(c->data + off, len);
    return true;
}

// Finds the first AV pair with the id in an AV-pair area. Every header and
// value must lie inside the area; MsvAvEOL ends the search.
bool av_find(const uint8_t *area, uint64_t n, uint16_t id, std::span<const uint8_t> *out)
{
    tb1s_cursor c = rd_make(area, n);
    while (rd_left(&c) >= 4) {
        uint32_t av = rd_u16(&c);
        uint32_t len = rd_u16(&c);
        const uint8_t *v = rd_take(&c, len);
        if (!v)
            return false;
        if (av == id) {
            *out = std::span<const uint8_t>(v, len);
            return true;
        }
        if (av == k_av_eol)
            return false;
    }
    return false;
}

uint8_t fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; }

// An AV pair that must hold the server name, compared byte by byte under
// ASCII case folding.
bool name_matches(std::span<const uint8_t> nt, uint16_t id, const uint8_t *name, int32_t n)
{
    std::span<const uint8_t> v;
    if (!av_find(nt.data() + TB1S_V2_AV_AT, nt.size() - TB1S_V2_AV_AT, id, &v) || v.size() != uint64_t(n))
        return false;
    for (int32_t i = 0; i < n; i++)
        if (fold(v[size_t(i)]) != fold(name[i]))
            return false;
    return true;
}

int parse_fail(const char **why, const char *text)
{
    *why = text;
    return -1;
}

}  // namespace

const char *tb1s_ntlm_target_check(std::span<const uint8_t> nt, const char *server_name)
{
    if (nt.size() < TB1S_V2_AV_AT)
        return "NT response too short for NTLMv2";
    char cut[k_name_cut + 1];
    uint8_t name[k_name16_cap];
    int32_t n = 0;
    if (server_name16(server_name, cut, name, &n) != 0)
        return "server name is not UTF-8";
    if (!name_matches(nt, k_av_nb_domain, name, n))
        return "MsvAvNbDomainName is not the server name";
    if (!name_matches(nt, k_av_nb_computer, name, n))
        return "MsvAvNbComputerName is not the server name";
    return nullptr;
}

int tb1s_ntlm_type2(const char *server_name, const uint8_t challenge[8], int64_t now, tb1s_buf *b)
{
    char cut[k_name_cut + 1];
    uint8_t name[k_name16_cap];
    int32_t n = 0;
    if (server_name16(server_name, cut, name, &n) != 0)
        return -1;
    const uint32_t info_len = 2 * uint32_t(n) + 32;
    const uint8_t zero[8] = {};
    tb1s_buf_put(b, TB1S_NTLMSSP_SIG, sizeof TB1S_NTLMSSP_SIG);
    w32(b, TB1S_NTLM_CHALLENGE);
    tb1s_buf_put(b, zero, 8);  // no target name
    w32(b, k_challenge_flags);
    tb1s_buf_put(b, challenge, 8);
    tb1s_buf_put(b, zero, 8);
    w16(b, info_len);
    w16(b, info_len);
    w32(b, 48);
    w16(b, k_av_nb_domain);
    w16(b, uint32_t(n));
    tb1s_buf_put(b, name, uint64_t(n));
    w16(b, k_av_nb_computer);
    w16(b, uint32_t(n));
    tb1s_buf_put(b, name, uint64_t(n));
    w16(b, k_av_dns_computer);
    w16(b, 0);
    w16(b, k_av_dns_domain);
    w16(b, 0);
    w16(b, k_av_timestamp);
    w16(b, 8);
    // The timestamp is written for any time, 0 included (wrapping like the
    // unsigned arithmetic it is).
    w64(b, (uint64_t(now) + uint64_t(TB1S_EPOCH_DIFF)) * k_ticks);
    w16(b, k_av_eol);
    w16(b, 0);
    return 0;
}

void tb1s_ntlm_hashes_dom(const char *user, const char *domain, const char *password, uint8_t nt_hash[16],
                          uint8_t ntowf[16])
{
    if (!nt_hash || !ntowf)
        return;
    if (tb1s_nt_hash(password, nt_hash) != 0) {
        std::memset(ntowf, 0, 16);
        return;
    }
    ntlm_ntowfv2(nt_hash, user, domain, ntowf);
}

int tb1s_ntlm_auth_parse(const uint8_t *msg, uint64_t msg_len, tb1s_ntlm_auth *out, const char **why)
{
    *out = tb1s_ntlm_auth{};
    *why = "";
    if (!msg || msg_len < k_auth_header)
        return parse_fail(why, "AUTHENTICATE_MESSAGE shorter than its 64-byte header");
    if (std::memcmp(msg, TB1S_NTLMSSP_SIG, sizeof TB1S_NTLMSSP_SIG) != 0)
        return parse_fail(why, "no NTLMSSP signature");
    tb1s_cursor c = rd_make(msg, msg_len);
    c.pos = 8;
    if (rd_u32(&c) != TB1S_NTLM_AUTHENTICATE)
        return parse_fail(why, "not an AUTHENTICATE_MESSAGE");
    tb1s_ntlm_auth a{};
    struct {
        std::span<const uint8_t> *at;
        const char *why;
    } const fields[] = {
        {&a.lm, "LmChallengeResponse field outside the message"},
        {&a.nt, "NtChallengeResponse field outside the message"},
        {&a.domain, "DomainName field outside the message"},
        {&a.user, "UserName field outside the message"},
        {&a.workstation, "Workstation field outside the message"},
        {&a.enc_key, "EncryptedRandomSessionKey field outside the message"},
    };
    for (const auto &f : fields)
        if (!field(&c, f.at))
            return parse_fail(why, f.why);
    a.flags = rd_u32(&c);
    *out = a;
    return 0;
}

int32_t tb1s_ntlm_auth_text(std::span<const uint8_t> f, uint32_t flags, char *out, int32_t cap)
{
    if (cap <= 0)
        return -1;
    out[0] = 0;
    if (flags & TB1S_NTLM_FLAG_UNICODE) {
        int32_t n = tb1s_utf16_to_utf8(f.data(), f.size(), out, cap);
        if (n < 0)
            out[0] = 0;  // the conversion may have written a part
        return n;
    }
    if (f.size() >= uint64_t(cap) || (!f.empty() && std::memchr(f.data(), 0, f.size())))
        return -1;
    if (!f.empty())
        std::memcpy(out, f.data(), f.size());
    out[f.size()] = 0;
    if (!tb1s_utf8_valid(out)) {
        out[0] = 0;
        return -1;
    }
    return int32_t(f.size());
}

int tb1s_ntlm_key_exchange(uint32_t flags, const uint8_t key[16], std::span<const uint8_t> enc_key, uint8_t out[16])
{
    if (!(flags & TB1S_NTLM_FLAG_KEY_EXCH)) {
        std::memmove(out, key, 16);
        return 0;
    }
    if (enc_key.size() != 16) {
        std::memset(out, 0, 16);
        return -1;
    }
    tb1s_rc4_ctx rc4;
    tb1s_rc4_init(&rc4, key, 16);
    std::memmove(out, enc_key.data(), 16);
    tb1s_rc4(&rc4, out, 16);
    tb1s_wipe(&rc4, sizeof rc4);
    return 0;
}

}  // namespace tb1s
