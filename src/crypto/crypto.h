// Digests, MACs, RC4, DES and key derivation: the published algorithms, with
// no allocation, no locks and no failures. Contexts belong to the caller.
#pragma once

#include <cstdint>

namespace tb1s {

// The digest contexts also hold the message schedule of the block being
// compressed, so that the words of a key or password end up in the context
// (which the final wipes) rather than in a stack frame nobody clears.
struct tb1s_sha256_ctx {
    uint32_t state[8];
    uint64_t count;     // bytes fed so far
    uint8_t block[64];  // partial block
    uint64_t fill;      // bytes held in block
    uint32_t w[64];     // message schedule of the last block
};

struct tb1s_md5_ctx {
    uint32_t state[4];
    uint64_t count;
    uint8_t block[64];
    uint64_t fill;
    uint32_t x[16];  // message words of the last block
};

struct tb1s_hmac256_ctx {
    tb1s_sha256_ctx inner;  // first: feeding the HMAC feeds its inner hash
    tb1s_sha256_ctx outer;
    uint8_t opad[64];
};

struct tb1s_hmacmd5_ctx {
    uint8_t opad[64];
    tb1s_md5_ctx inner;
    tb1s_md5_ctx outer;
};

struct tb1s_rc4_ctx {
    uint8_t S[256];
    uint8_t i, j;
};

// One-shot digests. Their working state (chaining values, message words,
// the padded tail) is wiped before they return: MD4 digests passwords.
void tb1s_md4(const void *p, uint64_t n, uint8_t out[16]);
void tb1s_md5(const void *p, uint64_t n, uint8_t out[16]);

// Incremental MD5 (HMAC-MD5 and reply signatures run on it); the final
// wipes the context, which may hold key material.
void tb1s_md5_init(tb1s_md5_ctx *c);
void tb1s_md5_update(tb1s_md5_ctx *c, const void *p, uint64_t n);
void tb1s_md5_final(tb1s_md5_ctx *c, uint8_t out[16]);

void tb1s_sha256_init(tb1s_sha256_ctx *c);
void tb1s_sha256_update(tb1s_sha256_ctx *c, const void *p, uint64_t n);
void tb1s_sha256_final(tb1s_sha256_ctx *c, uint8_t out[32]);
void tb1s_sha256(const void *p, uint64_t n, uint8_t out[32]);

void tb1s_hmac256_init(tb1s_hmac256_ctx *c, const void *key, uint64_t key_len);
void tb1s_hmac256_update(tb1s_hmac256_ctx *c, const void *p, uint64_t n);
void tb1s_hmac256_final(tb1s_hmac256_ctx *c, uint8_t out[32]);
void tb1s_hmac256(const void *key, uint64_t key_len, const void *p, uint64_t n, uint8_t out[32]);

void tb1s_hmacmd5_init(tb1s_hmacmd5_ctx *c, const void *key, uint64_t key_len);
void tb1s_hmacmd5_update(tb1s_hmacmd5_ctx *c, const void *p, uint64_t n);
void tb1s_hmacmd5_final(tb1s_hmacmd5_ctx *c, uint8_t out[16]);
void tb1s_hmacmd5(const void *key, uint64_t key_len, const void *p, uint64_t n, uint8_t out[16]);

// The state is derived from the key: the caller wipes the context after use.
void tb1s_rc4_init(tb1s_rc4_ctx *c, const void *key, uint64_t key_len);  // key_len >= 1
void tb1s_rc4(tb1s_rc4_ctx *c, void *p, uint64_t n);                     // in place

// DES (FIPS 46-3) encryption of one 8-byte block. The 56-bit key comes as
// 7 bytes, spread over 8 with a parity bit in each (tb1s_des_key_expand),
// as NTLM gives DES its keys. The key schedule is wiped before returning.
void tb1s_des_encrypt(const uint8_t key7[7], const uint8_t in[8], uint8_t out[8]);
// Seven key bits to each byte, most significant first, and odd parity in
// the low bit.
void tb1s_des_key_expand(const uint8_t key7[7], uint8_t key8[8]);
// DESL, the 24-byte NTLMv1 and LM response: DES of the 8-byte challenge
// under key bytes 0-6, 7-13, and 14-15 followed by five zero bytes.
void tb1s_desl(const uint8_t key[16], const uint8_t challenge[8], uint8_t out[24]);

// Counter-mode KDF with HMAC-SHA256: blocks of HMAC(key, be32(i) || label
// with its NUL || context || 00 00 00 80).
void tb1s_kdf_ctr_hmacsha256(const void *key, uint64_t key_len, const char *label, const void *ctx,
                             uint64_t ctx_len, uint8_t *out, uint64_t out_len);

// Zeroes memory in a way the optimiser cannot drop.
void tb1s_wipe(void *p, uint64_t n);
// 1 when equal; time depends on n only.
int tb1s_ct_equal(const void *a, const void *b, uint64_t n);

// Known-answer self-test of every primitive: 0 all passed, -1 otherwise.
int tb1s_selftest();

}  // namespace tb1s
