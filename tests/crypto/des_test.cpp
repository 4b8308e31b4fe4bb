#include <gtest/gtest.h>

#include <string>

#include "crypto/crypto.h"
#include "support.h"
#include "wipes.h"

using namespace tb1s;

using tb1s_test::bytes;
using tb1s_test::from_hex;
using tb1s_test::to_hex;

namespace {

// Published DES vectors with 8-byte keys, their 56 key bits written as the
// 7 bytes NTLM gives (the 8-byte form drops each byte's parity bit): the
// textbook example, the FIPS 81 example, all-zero and all-one keys and a
// variable-key vector of the NBS validation set. openssl's DES agrees.
TEST(Des, PublishedVectors)
{
    struct row {
        const char *key8, *key7, *plain, *cipher;
    };
    const row rows[] = {
        {"133457799bbcdff1", "12695bc9b7b7f8", "0123456789abcdef", "85e813540f0ab405"},
        {"0123456789abcdef", "00451338957377", "4e6f772069732074", "3fa40e8a984d4815"},
        {"0101010101010101", "00000000000000", "0000000000000000", "8ca64de9c1b123a7"},
        {"fefefefefefefefe", "ffffffffffffff", "ffffffffffffffff", "7359b2163e4edc58"},
        {"3101010101010101", "30000000000000", "1000000000000001", "958e6e627a05557b"},
    };
    for (const row &r : rows) {
        bytes key7 = from_hex(r.key7), plain = from_hex(r.plain);
        uint8_t out[8], key8[8];
        tb1s_des_encrypt(key7.data(), plain.data(), out);
        EXPECT_EQ(to_hex(out, 8), r.cipher) << r.key8;
        tb1s_des_key_expand(key7.data(), key8);
        EXPECT_EQ(to_hex(key8, 8), r.key8) << r.key7 << ": seven bits a byte, odd parity in the low bit";
    }
}

// Each of the 56 key bits lands in its own place of the expanded key, and
// changes the cipher text: no bit is dropped or doubled.
TEST(Des, EveryKeyBitCounts)
{
    const bytes plain = from_hex("0123456789abcdef");
    uint8_t base[8];
    const uint8_t zero[7] = {};
    tb1s_des_encrypt(zero, plain.data(), base);
    for (int bit = 0; bit < 56; bit++) {
        uint8_t key7[7] = {};
        key7[bit / 8] = uint8_t(0x80 >> (bit % 8));
        uint8_t key8[8], out[8];
        tb1s_des_key_expand(key7, key8);
        int byte = bit / 7, pos = 7 - bit % 7;  // bit position in the expanded byte, 7 = most significant
        for (int i = 0; i < 8; i++) {
            uint8_t want = uint8_t(i == byte ? (1 << pos) : 1);  // the bit, or the parity bit of an empty byte
            EXPECT_EQ(key8[i], want) << "bit " << bit << ", byte " << i;
        }
        tb1s_des_encrypt(key7, plain.data(), out);
        EXPECT_NE(to_hex(out, 8), to_hex(base, 8)) << "bit " << bit;
    }
}

// DESL over three DES keys: bytes 0-6, 7-13, and 14-15 padded with zeros.
// The first row is the published NTLMv1 response of the NT hash of
// "Password" to the challenge 0123456789abcdef; the second changes only
// the last two key bytes, which reach only the third block.
TEST(Des, Desl)
{
    struct row {
        const char *key, *challenge, *response;
    };
    const row rows[] = {
        {"a4f49c406510bdcab6824ee7c30fd852", "0123456789abcdef", "67c43011f30298a2ad35ece64f16331c44bdbed927841f94"},
        {"a4f49c406510bdcab6824ee7c30f0000", "0123456789abcdef", "67c43011f30298a2ad35ece64f16331c"},
        {"0102030405060708090a0b0c0d0e0f10", "0123456789abcdef", "0d3834a0d3edbfb39ce4b634614f291892fa66b52ed738e2"},
    };
    for (const row &r : rows) {
        bytes key = from_hex(r.key), chal = from_hex(r.challenge);
        uint8_t out[24];
        tb1s_desl(key.data(), chal.data(), out);
        std::string got = to_hex(out, 24);
        EXPECT_EQ(got.substr(0, std::string(r.response).size()), r.response) << r.key;
    }
    bytes k1 = from_hex(rows[0].key), k2 = from_hex(rows[1].key), chal = from_hex(rows[0].challenge);
    uint8_t a[24], b[24];
    tb1s_desl(k1.data(), chal.data(), a);
    tb1s_desl(k2.data(), chal.data(), b);
    EXPECT_NE(to_hex(a + 16, 8), to_hex(b + 16, 8)) << "the third block is keyed by bytes 14 and 15";
}

// The expanded key and the round keys are wiped before DES returns.
TEST(Des, WipesItsKeySchedule)
{
    const bytes key7 = from_hex("12695bc9b7b7f8");
    const bytes plain = from_hex("0123456789abcdef");
    uint8_t out[8];
    tb1s_test::wipe_recorder rec;
    tb1s_des_encrypt(key7.data(), plain.data(), out);
    EXPECT_TRUE(rec.wiped(from_hex("133457799bbcdff1"))) << "the expanded key";
    ASSERT_EQ(rec.areas.size(), 2u);
    EXPECT_EQ(rec.areas[1].size(), 16u * 8) << "the sixteen round keys";
}

}  // namespace
