// The AUTHENTICATE_MESSAGE reader and the one check of any response. Input:
// one byte of option bits, then either an AUTHENTICATE_MESSAGE (its fields
// and flags go to the check, as an NTLMSSP logon hands them over, and its
// NT response of more than 24 bytes to the check of the server's names in
// its AV pairs) or one byte n, n bytes of LM field and the NT field (a
// 13-word logon). Every field gets its own exact-size heap copy. Checked at
// every legacy level for the fuzz accounts; besides the sanitizers' checks:
// the verdict is -1, 0 or 1 with a reason, the key stays zero unless the
// verdict is 0, a level is named only for a refusal, as the kind found
// needs it, and a refused name check gives a reason.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "crypto/pwhash.h"
#include "fuzz_accounts.h"
#include "ntlm/ntlmssp.h"
#include "ntlm/verify.h"

using namespace tb1s;

namespace {

enum : uint8_t {
    BIT_MESSAGE = 0x01,    // the rest is an AUTHENTICATE_MESSAGE
    BIT_TIMECHECK = 0x02,  // the time check on
    BIT_ESS = 0x04,        // fields: extended session security
    BIT_CLEAR = 0x08,      // the fields are clear-text passwords
};

std::unique_ptr<uint8_t[]> copy(const uint8_t *p, size_t n)
{
    std::unique_ptr<uint8_t[]> c(new uint8_t[n ? n : 1]);
    if (n)
        std::memcpy(c.get(), p, n);
    return c;
}

void check_all(const tb1s_ntlm_resp &r, bool timecheck)
{
    static tb1s_pw_keys keys[std::size(k_fuzz_accounts)];
    static bool made = [] {
        for (size_t i = 0; i < std::size(k_fuzz_accounts); i++)
            if (tb1s_pw_keys_make(k_fuzz_accounts[i].user, k_fuzz_accounts[i].password, &keys[i]) != 0)
                std::abort();
        return true;
    }();
    (void)made;
    for (size_t i = 0; i < std::size(k_fuzz_accounts); i++) {
        for (int lv = 0; lv <= int(tb1s_legacy::plaintext); lv++) {
            tb1s_ntlm_policy pol{k_fuzz_challenge, k_fuzz_now, timecheck ? 1 : 0, tb1s_legacy(lv)};
            tb1s_ntlm_outcome out;
            int v = tb1s_ntlm_verify(&keys[i], k_fuzz_accounts[i].user, &r, &pol, &out);
            if (v < -1 || v > 1 || !out.why || !out.why[0])
                std::abort();
            if (out.needs != tb1s_legacy::off &&
                (v != -1 || out.needs != tb1s_ntlm_kind_level(out.kind) || out.needs <= pol.legacy))
                std::abort();
            if (v != 0)
                for (uint8_t k : out.session_key)
                    if (k)
                        std::abort();
        }
    }
}

void from_message(const uint8_t *data, size_t size, bool timecheck)
{
    auto msg = copy(data, size);
    tb1s_ntlm_auth a;
    const char *why = nullptr;
    if (tb1s_ntlm_auth_parse(msg.get(), size, &a, &why) != 0) {
        if (!why || !why[0])
            std::abort();
        return;
    }
    char user[129], domain[129];
    tb1s_ntlm_resp r{};
    r.lm = a.lm;
    r.nt = a.nt;
    r.user = tb1s_ntlm_auth_text(a.user, a.flags, user, sizeof user) >= 0 ? user : nullptr;
    r.domain = tb1s_ntlm_auth_text(a.domain, a.flags, domain, sizeof domain) >= 0 ? domain : nullptr;
    r.ess = (a.flags & TB1S_NTLM_FLAG_ESS) ? 1 : 0;
    if (a.nt.size() > 24)
        if (const char *t = tb1s_ntlm_target_check(a.nt, nullptr); t && !t[0])
            std::abort();
    check_all(r, timecheck);
    uint8_t key[16] = {}, out[16];
    if (tb1s_ntlm_key_exchange(a.flags, key, a.enc_key, out) != 0)
        for (uint8_t k : out)
            if (k)
                std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t bits = data[0];
    data++;
    size--;
    if (bits & BIT_MESSAGE) {
        from_message(data, size, bits & BIT_TIMECHECK);
        return 0;
    }
    if (size < 1)
        return 0;
    size_t lm_len = data[0] < size - 1 ? data[0] : size - 1;
    size_t nt_len = size - 1 - lm_len;
    auto lm = copy(data + 1, lm_len);
    auto nt = copy(data + 1 + lm_len, nt_len);
    tb1s_ntlm_resp r{};
    r.lm = std::span<const uint8_t>(lm.get(), lm_len);
    r.nt = std::span<const uint8_t>(nt.get(), nt_len);
    r.user = "User";
    r.domain = "Domain";
    r.ess = (bits & BIT_ESS) ? 1 : 0;
    r.clear = (bits & BIT_CLEAR) ? 1 : 0;
    check_all(r, bits & BIT_TIMECHECK);
    return 0;
}
