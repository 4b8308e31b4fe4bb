/*
 * Tests the password-hash layer: LM and NT hashes against known vectors, the tb1s_pw_keys record
 * built by tb1s_pw_keys_make, and tb1s_pw_clear_matches, which checks a cleartext password against
 * that record. Every failing call is expected to leave its output all zeros, so each output is
 * pre-filled with 0xEE before the call. A wipe_recorder, live across a call, lists the memory
 * areas the code wiped, and the wipe tests look in that list for each secret form of the password.
 * The match tests reuse one record, salted with the account name, across many accounts and sent
 * passwords.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/crypto.h"
#include "crypto/pwhash.h"
#include "support.h"
#include "wipes.h"

using namespace tb1s;

using tb1s_test::bytes;
using tb1s_test::from_hex;
using tb1s_test::to_hex;
using tb1s_test::wipe_recorder;

namespace {

// Hex text of sixteen zero bytes: what a failed hash or a hash that does not exist must leave in
// its output.
const std::string k_zero16(32, '0');

// Published LM hashes ("Password" from the MS-NLMP example,
// "SecREt01" from the classic write-up of the protocol, the empty one), and
// others computed with openssl's DES. A password has no LM hash beyond 14
// bytes or with a byte outside printable ASCII.
TEST(LmHash, Vectors)
{
    struct row {
        const char *password;
        int rc;
        const char *hash;
    };
    const row rows[] = {
        {"Password", 0, "e50ad92fe673450930a80f8c0a5b027b"},
        {"password", 0, "e50ad92fe673450930a80f8c0a5b027b"},  // upper-cased first
        {"SecREt01", 0, "ffb99a489e5a092e6c94ed0020378c6a"},
        {"", 0, "aa17ae53c36464da3cd8d654165cc95d"},
        {"ABCDEFGHIJKLMN", 0, "e0c510199cc66abd8c51ec214bebdea1"},  // 14 bytes, the longest
        {"a b~!@#$%^&*()", 0, "07bf1ddb4374322c7d701b8b26d47d32"},  // space and the symbols
        {"ABCDEFGHIJKLMNO", -1, nullptr},                           // 15 bytes
        {"p\xc3\xa4ssword", -1, nullptr},                           // beyond ASCII
        {"pass\tword", -1, nullptr},                                // a control character
        {"pass\x7fword", -1, nullptr},                              // DEL
    };
    for (const row &r : rows) {
        uint8_t out[16];
        // The 0xEE fill shows whether the call wrote all sixteen bytes, with the hash on success
        // or with zeros on failure.
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(tb1s_lm_hash(r.password, out), r.rc) << r.password;
        EXPECT_EQ(to_hex(out, 16), r.hash ? r.hash : k_zero16) << r.password;
    }
    uint8_t out[16];
    // A null password gives the same result as the empty row above.
    EXPECT_EQ(tb1s_lm_hash(nullptr, out), 0);
    EXPECT_EQ(to_hex(out, 16), "aa17ae53c36464da3cd8d654165cc95d") << "null is the empty password";
}

// NT hashes: the published "Password", the empty password, and UTF-8 text
// beyond ASCII (openssl's MD4 over the UTF-16LE form).
TEST(NtHash, Vectors)
{
    struct row {
        std::string password;
        int rc;
        const char *hash;
    };
    // The two 'x' rows bracket the length bound: 257 characters pass and 258 fail. The 0xff byte
    // can never occur in UTF-8, so that row fails.
    const row rows[] = {
        {"Password", 0, "a46ecfd7d3e5be03630ec990b6f5164d"},
        {"", 0, "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"p\xc3\xa4ssword", 0, "f1b094f25bbdcb6fdbaa6cc8b43f0c44"},
        {"J\xc3\xbcrgen \xc3\x98" "deg\xc3\xa5rd", 0, "78b5c3712dc56b4a91ffeef2ed92a3ec"},
        {"\xe6\x97\xa5\xe6\x9c\xac", 0, "87e30a48609129e8aaf03bdad4ae75aa"},
        {std::string(257, 'x'), 0, nullptr},   // 514 bytes of UTF-16LE: still fits
        {std::string(258, 'x'), -1, nullptr},  // one unit more
        {"bad\xff", -1, nullptr},
    };
    for (const row &r : rows) {
        uint8_t out[16];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(tb1s_nt_hash(r.password.c_str(), out), r.rc) << r.password;
        // The 257-character row has no hash to compare, so only its return code is checked.
        if (r.hash) {
            EXPECT_EQ(to_hex(out, 16), r.hash) << r.password;
        }
        if (r.rc != 0) {
            // On failure the 0xEE fill must be gone, replaced by zeros.
            EXPECT_EQ(to_hex(out, 16), k_zero16) << r.password;
        }
    }
}

// The password's UTF-16LE form and MD4's state are wiped; so is the
// upper-cased, padded key of the LM hash.
TEST(PwHash, WipesThePasswordForms)
{
    uint8_t out[16];
    {
        wipe_recorder rec;
        ASSERT_EQ(tb1s_nt_hash("Password", out), 0);
        EXPECT_TRUE(rec.wiped(from_hex("500061007300730077006f0072006400"))) << "UTF-16LE password";
        // MD4's output is its final chaining state, so the wiped state equals the hash just
        // written to out.
        EXPECT_TRUE(rec.wiped(bytes(out, out + 16))) << "MD4's chaining state, which ends as the hash";
    }
    {
        wipe_recorder rec;
        ASSERT_EQ(tb1s_lm_hash("Password", out), 0);
        // Fourteen bytes: the upper-cased password padded with zeros to the longest length LM
        // accepts.
        EXPECT_TRUE(rec.wiped(from_hex("50415353574f5244000000000000"))) << "the LM key";
    }
}

// A failure is reported without stopping the test, and k is returned as make left it.
tb1s_pw_keys keys_of(const char *account, const char *password)
{
    tb1s_pw_keys k;
    EXPECT_EQ(tb1s_pw_keys_make(account, password, &k), 0) << account;
    return k;
}

TEST(PwKeys, HoldTheHashes)
{
    tb1s_pw_keys k = keys_of("User", "Password");
    EXPECT_EQ(to_hex(k.nt_hash, 16), "a46ecfd7d3e5be03630ec990b6f5164d");
    EXPECT_EQ(to_hex(k.lm_hash, 16), "e50ad92fe673450930a80f8c0a5b027b");
    EXPECT_EQ(k.has_lm, 1);

    tb1s_pw_keys no_lm = keys_of("User", "a password of more than 14 bytes");
    EXPECT_EQ(no_lm.has_lm, 0);
    // A password too long for LM leaves has_lm at 0 and the LM hash all zeros.
    EXPECT_EQ(to_hex(no_lm.lm_hash, 16), k_zero16);

    // The digests are salted with the account name (in any letter case).
    tb1s_pw_keys other = keys_of("Other", "Password");
    tb1s_pw_keys upper = keys_of("USER", "Password");
    // "User" and "USER" give equal digests while "Other" does not, so the salt ignores letter
    // case. The clear and upper digests differ because "Password" and "PASSWORD" differ.
    EXPECT_NE(to_hex(k.clear, 32), to_hex(other.clear, 32));
    EXPECT_EQ(to_hex(k.clear, 32), to_hex(upper.clear, 32));
    EXPECT_EQ(to_hex(k.upper, 32), to_hex(upper.upper, 32));
    EXPECT_NE(to_hex(k.clear, 32), to_hex(k.upper, 32));

    tb1s_pw_keys same = keys_of("User", "PASSWORD");
    // The upper digest depends only on the upper-cased password, so any casing of it gives the
    // same digest.
    EXPECT_EQ(to_hex(same.upper, 32), to_hex(k.upper, 32)) << "one upper-cased form";

    // A lone 0xff byte and a truncated two-byte sequence are both invalid UTF-8. Each must fail
    // and zero the whole record.
    for (const char *bad_account : {"bad\xff", "\xc3"}) {
        tb1s_pw_keys b;
        std::memset(&b, 0xEE, sizeof b);
        EXPECT_EQ(tb1s_pw_keys_make(bad_account, "pw", &b), -1);
        EXPECT_EQ(to_hex(reinterpret_cast<const uint8_t *>(&b), sizeof b), std::string(2 * sizeof b, '0'));
    }
    tb1s_pw_keys b;
    EXPECT_EQ(tb1s_pw_keys_make("User", "bad\xff", &b), -1);
    // 258 characters exceed the NT hash's bound, as shown in NtHash, so the record cannot be made.
    EXPECT_EQ(tb1s_pw_keys_make("User", std::string(258, 'x').c_str(), &b), -1) << "no NT hash";
}

TEST(PwKeys, ClearPasswordMatches)
{
    const char *k_pw = "P\xc3\xa4ssw0rd";  // Pässw0rd
    const tb1s_pw_keys k = keys_of("J\xc3\xbcrgen", k_pw);
    struct row {
        const char *what;
        const char *account;
        std::string sent;
        int32_t allow_upper;
        int want;
    };
    // With allow_upper, the fully upper-cased form also matches, including the non-ASCII letter.
    // Upper-casing only the ASCII letters matches neither digest. The account is compared without
    // regard to case, non-ASCII letters included.
    const row rows[] = {
        {"exact", "J\xc3\xbcrgen", k_pw, 0, 1},
        {"exact, upper allowed", "J\xc3\xbcrgen", k_pw, 1, 1},
        {"account named in other case", "J\xc3\x9cRGEN", k_pw, 0, 1},
        {"upper-cased, allowed", "J\xc3\xbcrgen", "P\xc3\x84SSW0RD", 1, 1},
        {"upper-cased, not allowed", "J\xc3\xbcrgen", "P\xc3\x84SSW0RD", 0, 0},
        {"upper-cased as ASCII only", "J\xc3\xbcrgen", "P\xc3\xa4SSW0RD", 1, 0},
        {"lower-cased", "J\xc3\xbcrgen", "p\xc3\xa4ssw0rd", 1, 0},
        {"another account's salt", "Jurgen", k_pw, 1, 0},
        {"one byte short", "J\xc3\xbcrgen", std::string(k_pw).substr(0, 8), 1, 0},
        {"with its NUL", "J\xc3\xbcrgen", std::string(k_pw, std::strlen(k_pw) + 1), 1, 0},
        {"empty", "J\xc3\xbcrgen", "", 1, 0},
    };
    for (const row &r : rows) {
        // The length is passed apart from the bytes, so the trailing NUL in "with its NUL" counts
        // as one more byte and fails to match.
        const auto *p = reinterpret_cast<const uint8_t *>(r.sent.data());
        EXPECT_EQ(tb1s_pw_clear_matches(&k, r.account, p, r.sent.size(), r.allow_upper), r.want) << r.what;
    }
    const tb1s_pw_keys empty = keys_of("guest", "");
    EXPECT_EQ(tb1s_pw_clear_matches(&empty, "guest", nullptr, 0, 0), 1) << "the empty password";
    // A null pointer matches only when the length is zero.
    EXPECT_EQ(tb1s_pw_clear_matches(&empty, "guest", nullptr, 3, 0), 0) << "no bytes, yet a length";
    EXPECT_EQ(tb1s_pw_clear_matches(nullptr, "guest", nullptr, 0, 0), 0);
    tb1s_pw_keys zero{};
    // Even with allow_upper set, an all-zero record rejects the empty password.
    EXPECT_EQ(tb1s_pw_clear_matches(&zero, "guest", nullptr, 0, 1), 0) << "a zeroed record matches nothing";
}

TEST(PwKeys, MakingWipesEveryCopyOfThePassword)
{
    const std::string pw = "correct horse battery staple";
    tb1s_pw_keys k;
    wipe_recorder rec;
    ASSERT_EQ(tb1s_pw_keys_make("User", pw.c_str(), &k), 0);
    // The password's bytes are expected among the wiped areas, attributed to the digest's context.
    EXPECT_TRUE(rec.wiped(bytes(pw.begin(), pw.end()))) << "the digest's context";
    EXPECT_TRUE(rec.wiped(bytes(k.nt_hash, k.nt_hash + 16))) << "MD4's state";
}

}  // namespace
