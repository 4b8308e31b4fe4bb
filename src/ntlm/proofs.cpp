#include "ntlm/proofs.h"

#include "util/buf.h"
#include "util/bytes.h"
#include "util/text.h"

namespace tb1s {

namespace {

constexpr uint64_t k_text_cut = 128;  // user name and domain bytes kept for NTOWFv2
constexpr int32_t k_ident_cap = 264;  // UTF-16LE of both
constexpr uint64_t k_ticks = 10000000;  // FILETIME units per second

}  // namespace

void ntlm_hmac(const uint8_t key[16], const uint8_t *a, uint64_t an, const uint8_t *b, uint64_t bn, uint8_t out[16])
{
    tb1s_hmacmd5_ctx c;
    tb1s_hmacmd5_init(&c, key, 16);
    tb1s_hmacmd5_update(&c, a, an);
    if (bn)
        tb1s_hmacmd5_update(&c, b, bn);
    tb1s_hmacmd5_final(&c, out);
    tb1s_wipe(&c, sizeof c);
}

void ntlm_ntowfv2(const uint8_t nt_hash[16], const char *user, const char *domain, uint8_t out[16])
{
    char u[k_text_cut + 1];
    char d[k_text_cut + 1];
    tb1s_strlcpy(u, user ? user : "", sizeof u);
    tb1s_strlcpy(d, domain ? domain : "", sizeof d);
    uint8_t ident[k_ident_cap];
    int32_t ulen = 0;
    int32_t dlen = 0;
    if (tb1s_utf8_to_utf16le(u, ident, k_ident_cap, &ulen) != 0)
        ulen = 0;
    // Upper-cased as clients do it: each UTF-16 unit by the simple Unicode
    // mapping ('josé' and 'JOSÉ' give one key).
    tb1s_utf16_upper(ident, uint64_t(ulen));
    if (d[0] && tb1s_utf8_to_utf16le(d, ident + ulen, k_ident_cap - ulen, &dlen) != 0)
        dlen = 0;
    ntlm_hmac(nt_hash, ident, uint64_t(ulen) + uint64_t(dlen), nullptr, 0, out);
}

// The distance is taken in unsigned arithmetic: the true distance of two
// int64 values always fits.
const char *ntlm_v2_time(const uint8_t *nt, int64_t now)
{
    uint64_t ft = ld64le(nt + TB1S_V2_TIME_AT);
    if (ft == 0)
        return "NTLMv2 blob timestamp is zero";
    int64_t t = int64_t(ft / k_ticks) - TB1S_EPOCH_DIFF;
    uint64_t off = t >= now ? uint64_t(t) - uint64_t(now) : uint64_t(now) - uint64_t(t);
    return off > uint64_t(TB1S_MAX_SKEW) ? "NTLMv2 blob timestamp outside the allowed skew" : nullptr;
}

int ntlm_v2_proof(const uint8_t ntowf[16], const uint8_t challenge[8], const uint8_t *nt, uint64_t nt_len,
                  uint8_t expect[16])
{
    const uint8_t *blob = nt + TB1S_V2_PROOF_LEN;
    ntlm_hmac(ntowf, challenge, 8, blob, nt_len - TB1S_V2_PROOF_LEN, expect);
    return tb1s_ct_equal(expect, nt, TB1S_V2_PROOF_LEN);
}

int ntlm_lmv2_proof(const uint8_t ntowf[16], const uint8_t challenge[8], const uint8_t lm[24], uint8_t expect[16])
{
    ntlm_hmac(ntowf, challenge, 8, lm + 16, 8, expect);
    return tb1s_ct_equal(expect, lm, 16);
}

}  // namespace tb1s
