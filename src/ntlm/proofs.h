// The steps every verifier of this module is made of: NTOWFv2, the NTLMv2
// and LMv2 proofs, the time check of an NTLMv2 blob, and the record that
// holds a verification's password-derived values. Internal to the module.
#pragma once

#include <cstdint>

#include "crypto/crypto.h"

namespace tb1s {

// NTLMv2 response: NTProofStr, then the blob: RespType, HiRespType, six
// reserved bytes, the client's FILETIME, the client challenge, four
// reserved bytes and the AV pairs from response byte 44. At most 1024 bytes
// of blob, so that the proof's input stays small.
inline constexpr uint64_t TB1S_V2_PROOF_LEN = 16;
inline constexpr uint64_t TB1S_V2_TIME_AT = 24;
inline constexpr uint64_t TB1S_V2_AV_AT = 44;
inline constexpr uint64_t TB1S_V2_MIN = TB1S_V2_AV_AT;
inline constexpr uint64_t TB1S_V2_MAX = TB1S_V2_PROOF_LEN + 1024;
inline constexpr uint64_t TB1S_RESP24 = 24;  // LMv2, NTLMv1, LM and NTLM2 session responses
inline constexpr int64_t TB1S_MAX_SKEW = 7200;  // seconds either way

// Password-derived values of one verification. The verifiers keep every
// such value in this one record and declare it before anything else that
// is wiped, so that its wipe on leaving is their last act on every exit.
struct ntlm_work {
    uint8_t nt_hash[16];
    uint8_t ntowf[16];
    uint8_t expect[24];  // a computed proof or response
    uint8_t base[16];    // session base key
    uint8_t key[16];     // key exchange key or session key
    uint8_t md5[16];     // NTLM2 session: MD5 of the two challenges
    char text[1025];     // a clear-text password, converted to UTF-8
    ntlm_work() = default;
    ntlm_work(const ntlm_work &) = delete;
    ntlm_work &operator=(const ntlm_work &) = delete;
    ~ntlm_work() { tb1s_wipe(this, sizeof *this); }
};

// HMAC-MD5 under a 16-byte key over a, then b (bn may be 0).
void ntlm_hmac(const uint8_t key[16], const uint8_t *a, uint64_t an, const uint8_t *b, uint64_t bn,
               uint8_t out[16]);

// NTOWFv2: HMAC-MD5 under the NT hash over the UTF-16LE of the user name,
// upper-cased, followed by the domain as given. Each text is cut to 128
// bytes; one that does not convert contributes nothing. Null = empty.
void ntlm_ntowfv2(const uint8_t nt_hash[16], const char *user, const char *domain, uint8_t out[16]);

// The time check of an NTLMv2 response (at least TB1S_V2_MIN bytes): the
// FILETIME in the blob's header must lie within TB1S_MAX_SKEW seconds of
// now; 0 is no time and fails. Null when it passes, else the reason.
const char *ntlm_v2_time(const uint8_t *nt, int64_t now);

// 1 when NTProofStr of an NTLMv2 response (TB1S_V2_MIN to TB1S_V2_MAX
// bytes) is HMAC-MD5(ntowf, challenge || blob). `expect` is scratch.
int ntlm_v2_proof(const uint8_t ntowf[16], const uint8_t challenge[8], const uint8_t *nt, uint64_t nt_len,
                  uint8_t expect[16]);

// 1 when a 24-byte LMv2 response is HMAC-MD5(ntowf, challenge || its
// client challenge) followed by that client challenge.
int ntlm_lmv2_proof(const uint8_t ntowf[16], const uint8_t challenge[8], const uint8_t lm[24], uint8_t expect[16]);

}  // namespace tb1s
