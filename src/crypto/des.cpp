// DES (FIPS 46-3), encryption of single blocks only, and the DESL response
// of NTLMv1 and LM built on it. Bit permutations are walked from the
// standard's tables, which number bits from 1 at the most significant end.
// The S-box lookups are indexed by key-dependent bits, so the time is not
// independent of the key on every machine; the responses this serves are
// weak by design and only verified where an operator asked for them.
#include <bit>

#include "crypto/crypto.h"
#include "util/bytes.h"

namespace tb1s {

namespace {

// The initial permutation and its inverse.
constexpr uint8_t k_ip[64] = {
    58, 50, 42, 34, 26, 18, 10,  2, 60, 52, 44, 36, 28, 20, 12,  4,
    62, 54, 46, 38, 30, 22, 14,  6, 64, 56, 48, 40, 32, 24, 16,  8,
    57, 49, 41, 33, 25, 17,  9,  1, 59, 51, 43, 35, 27, 19, 11,  3,
    61, 53, 45, 37, 29, 21, 13,  5, 63, 55, 47, 39, 31, 23, 15,  7,
};
constexpr uint8_t k_fp[64] = {
    40,  8, 48, 16, 56, 24, 64, 32, 39,  7, 47, 15, 55, 23, 63, 31,
    38,  6, 46, 14, 54, 22, 62, 30, 37,  5, 45, 13, 53, 21, 61, 29,
    36,  4, 44, 12, 52, 20, 60, 28, 35,  3, 43, 11, 51, 19, 59, 27,
    34,  2, 42, 10, 50, 18, 58, 26, 33,  1, 41,  9, 49, 17, 57, 25,
};
// Expansion of the 32-bit half to 48 bits, and the permutation after the S-boxes.
constexpr uint8_t k_e[48] = {
    32,  1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9, 10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32,  1,
};
constexpr uint8_t k_p[32] = {
    16,  7, 20, 21, 29, 12, 28, 17,  1, 15, 23, 26,  5, 18, 31, 10,
     2,  8, 24, 14, 32, 27,  3,  9, 19, 13, 30,  6, 22, 11,  4, 25,
};
// Key schedule: the 56 key bits out of 64, the 48 of each round key out of
// the 56, and the left rotations of the two 28-bit halves per round.
constexpr uint8_t k_pc1[56] = {
    57, 49, 41, 33, 25, 17,  9,  1, 58, 50, 42, 34, 26, 18,
    10,  2, 59, 51, 43, 35, 27, 19, 11,  3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15,  7, 62, 54, 46, 38, 30, 22,
    14,  6, 61, 53, 45, 37, 29, 21, 13,  5, 28, 20, 12,  4,
};
constexpr uint8_t k_pc2[48] = {
    14, 17, 11, 24,  1,  5,  3, 28, 15,  6, 21, 10, 23, 19, 12,  4,
    26,  8, 16,  7, 27, 20, 13,  2, 41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};
constexpr uint8_t k_rot[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// S-boxes, each as four rows of 16: row = outer bits of the 6-bit input,
// column = its inner four.
constexpr uint8_t k_sbox[8][64] = {
    {14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7,
      0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8,
      4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0,
     15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13},
    {15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10,
      3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5,
      0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15,
     13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9},
    {10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8,
     13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1,
     13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7,
      1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12},
    { 7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15,
     13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9,
     10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4,
      3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14},
    { 2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9,
     14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6,
      4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14,
     11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3},
    {12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11,
     10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8,
      9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6,
      4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13},
    { 4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1,
     13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6,
      1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2,
      6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12},
    {13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7,
      1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2,
      7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8,
      2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11},
};

// Output bit i (most significant first) is input bit table[i] of a
// `width`-bit value.
template <size_t N>
uint64_t permute(uint64_t in, int width, const uint8_t (&table)[N])
{
    uint64_t out = 0;
    for (size_t i = 0; i < N; i++)
        out = out << 1 | ((in >> (width - table[i])) & 1);
    return out;
}

uint64_t ld64be(const uint8_t *p) { return uint64_t(ld32be(p)) << 32 | ld32be(p + 4); }

uint32_t rotl28(uint32_t v, int n) { return ((v << n) | (v >> (28 - n))) & 0x0FFFFFFF; }

void key_schedule(const uint8_t key8[8], uint64_t sub[16])
{
    uint64_t cd = permute(ld64be(key8), 64, k_pc1);
    uint32_t c = uint32_t(cd >> 28);
    uint32_t d = uint32_t(cd & 0x0FFFFFFF);
    for (int r = 0; r < 16; r++) {
        c = rotl28(c, k_rot[r]);
        d = rotl28(d, k_rot[r]);
        sub[r] = permute(uint64_t(c) << 28 | d, 56, k_pc2);
    }
}

// The round function: expand, mix in the round key, eight S-boxes, permute.
uint32_t feistel(uint32_t half, uint64_t sub)
{
    uint64_t e = permute(half, 32, k_e) ^ sub;
    uint32_t s = 0;
    for (int i = 0; i < 8; i++) {
        unsigned six = unsigned(e >> (42 - 6 * i)) & 0x3F;
        unsigned row = (six >> 4 & 2) | (six & 1);
        unsigned col = six >> 1 & 0xF;
        s = s << 4 | k_sbox[i][row * 16 + col];
    }
    return uint32_t(permute(s, 32, k_p));
}

}  // namespace

// Seven bits of the key go into the top of each byte; the low bit makes the
// number of set bits odd. DES ignores it, but it is how NTLM writes keys.
void tb1s_des_key_expand(const uint8_t key7[7], uint8_t key8[8])
{
    for (int i = 0; i < 8; i++) {
        unsigned hi = i > 0 ? key7[i - 1] << (8 - i) : 0;
        unsigned lo = i < 7 ? key7[i] >> i : 0;
        uint8_t b = uint8_t((hi | lo) & 0xFE);
        key8[i] = uint8_t(b | ((std::popcount(b) & 1) ^ 1));
    }
}

void tb1s_des_encrypt(const uint8_t key7[7], const uint8_t in[8], uint8_t out[8])
{
    uint8_t key8[8];
    uint64_t sub[16];
    tb1s_des_key_expand(key7, key8);
    key_schedule(key8, sub);
    uint64_t block = permute(ld64be(in), 64, k_ip);
    uint32_t l = uint32_t(block >> 32);
    uint32_t r = uint32_t(block);
    for (int i = 0; i < 16; i++) {
        uint32_t t = r;
        r = l ^ feistel(r, sub[i]);
        l = t;
    }
    // The halves swap once more after the last round.
    uint64_t res = permute(uint64_t(r) << 32 | l, 64, k_fp);
    for (int i = 0; i < 8; i++)
        out[i] = uint8_t(res >> (56 - 8 * i));
    tb1s_wipe(key8, sizeof key8);
    tb1s_wipe(sub, sizeof sub);
}

void tb1s_desl(const uint8_t key[16], const uint8_t challenge[8], uint8_t out[24])
{
    uint8_t last[7] = {key[14], key[15], 0, 0, 0, 0, 0};
    tb1s_des_encrypt(key, challenge, out);
    tb1s_des_encrypt(key + 7, challenge, out + 8);
    tb1s_des_encrypt(last, challenge, out + 16);
    tb1s_wipe(last, sizeof last);
}

}  // namespace tb1s
