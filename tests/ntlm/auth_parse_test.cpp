/*
 * Tests the reader of AUTHENTICATE_MESSAGEs, the decoder of their name fields and the session-key
 * exchange. Each message is built by the test client from sample fields, copied into a heap buffer
 * of exactly its size and parsed into a tb1s_ntlm_auth whose spans point into that copy. The
 * malformed rows change one header byte or one field descriptor of a good message. They expect -1,
 * a reason and outputs cleared of the junk the helper puts there first. The name and key tests are
 * tables, each row giving the input, the flags or capacity, and the exact return and output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "ntlm/ntlmssp.h"
#include "ntlm_client.h"
#include "support.h"

using namespace tb1s;

namespace {

using namespace tb1s_test;

// Fields of distinct sizes and contents, so a mixed-up field shows.
auth_fields sample()
{
    auth_fields f;
    f.lm = bytes(24, 0x11);
    f.nt = bytes(60, 0x22);
    f.domain = utf16le("Domain");
    f.user = utf16le("User");
    f.workstation = utf16le("PC");
    f.enc_key = bytes(16, 0x55);
    return f;
}

// Keeps the parse result together with the buffer its spans borrow; moving a parsed moves only the
// unique_ptr, so the heap bytes and every span into them stay where they were.
struct parsed {
    int rc;
    tb1s_ntlm_auth a;
    std::string why;
    std::unique_ptr<uint8_t[]> copy;  // the message the spans point into
    size_t len;
};

// Parses an exact-size heap copy, so that a read past the end is caught.
parsed parse(const bytes &msg)
{
    parsed p{};
    p.len = msg.size();
    // An empty message still gets a one-byte buffer, but the length handed to the parser stays 0.
    p.copy.reset(new uint8_t[msg.size() ? msg.size() : 1]);
    if (!msg.empty())
        std::memcpy(p.copy.get(), msg.data(), msg.size());
    static const uint8_t junk[3] = {0xEE, 0xEE, 0xEE};  // leftovers the parser must reset
    // The flags start as 0xEEEEEEEE, so the check for flags == 0 after a refusal only passes if
    // the parser writes them.
    p.a = tb1s_ntlm_auth{junk, junk, junk, junk, junk, junk, 0xEEEEEEEE};
    const char *why = nullptr;
    p.rc = tb1s_ntlm_auth_parse(p.copy.get(), msg.size(), &p.a, &why);
    p.why = why ? why : "(null)";
    return p;
}

bytes span_bytes(std::span<const uint8_t> s) { return bytes(s.begin(), s.end()); }

TEST(AuthParse, ReturnsEveryFieldAndTheFlags)
{
    const auth_fields f = sample();
    parsed p = parse(authenticate_message(f));
    ASSERT_EQ(p.rc, 0) << p.why;
    EXPECT_EQ(to_hex(span_bytes(p.a.lm)), to_hex(f.lm));
    EXPECT_EQ(to_hex(span_bytes(p.a.nt)), to_hex(f.nt));
    EXPECT_EQ(to_hex(span_bytes(p.a.domain)), to_hex(f.domain));
    EXPECT_EQ(to_hex(span_bytes(p.a.user)), to_hex(f.user));
    EXPECT_EQ(to_hex(span_bytes(p.a.workstation)), to_hex(f.workstation));
    EXPECT_EQ(to_hex(span_bytes(p.a.enc_key)), to_hex(f.enc_key));
    EXPECT_EQ(p.a.flags, f.flags);
    EXPECT_GE(p.a.user.data(), p.copy.get()) << "the fields point into the message";
    EXPECT_LE(p.a.user.data() + p.a.user.size(), p.copy.get() + p.len);

    // Zero-length LM, workstation and key fields must parse as empty spans, not as failures.
    auth_fields empty = f;
    empty.lm.clear();
    empty.workstation.clear();
    empty.enc_key.clear();
    p = parse(authenticate_message(empty));
    ASSERT_EQ(p.rc, 0) << p.why;
    EXPECT_TRUE(p.a.lm.empty());
    EXPECT_TRUE(p.a.workstation.empty());
    EXPECT_TRUE(p.a.enc_key.empty());
}

// Writes v little-endian, so 0x01020304 lands as the bytes 04 03 02 01.
void put32_at(bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

TEST(AuthParse, Malformed)
{
    const bytes good = authenticate_message(sample());
    // Descriptor i sits at 12 + 8 i: Len, MaxLen, BufferOffset.
    auto len_at = [](int i) { return size_t(12 + 8 * i); };
    // For the NT field (i = 1) the length sits at 20 and the offset at 24; for the user field (i =
    // 3), at 36 and 40.
    auto off_at = [](int i) { return size_t(12 + 8 * i + 4); };
    struct row {
        const char *what;
        std::function<void(bytes &)> change;
        int rc;
    };
    std::vector<row> rows = {
        {"63 bytes", [](bytes &m) { m.resize(63); }, -1},
        {"signature", [](bytes &m) { m[0] = 'X'; }, -1},
        {"message type 1", [](bytes &m) { m[8] = 1; }, -1},
        {"MaxLen is not read", [](bytes &m) { m[12 + 2] = 0xFF; }, 0},
    };
    const char *names[6] = {"LM", "NT", "domain", "user", "workstation", "key"};
    for (int i = 0; i < 6; i++) {
        // An offset at the last byte makes any field longer than one byte run past the end.
        rows.push_back({names[i], [&, i](bytes &m) { put32_at(m, off_at(i), uint32_t(m.size()) - 1); }, -1});
        rows.push_back({names[i], [&, i](bytes &m) { put32_at(m, off_at(i), 0); }, -1});
        // An offset near 2^32, where a 32-bit offset plus a field of 16 bytes or more would wrap,
        // must be refused as well.
        rows.push_back({names[i], [&, i](bytes &m) { put32_at(m, off_at(i), 0xFFFFFFF0u); }, -1});
        // An empty field is empty whatever its offset.
        rows.push_back({names[i],
                        [&, i](bytes &m) {
                            // Len is 16 bits, so zeroing both of its bytes makes the field empty,
                            // and then even the huge offset is accepted.
                            m[len_at(i)] = m[len_at(i) + 1] = 0;
                            put32_at(m, off_at(i), 0xFFFFFFF0u);
                        },
                        0});
    }
    for (const row &r : rows) {
        bytes m = good;
        r.change(m);
        parsed p = parse(m);
        EXPECT_EQ(p.rc, r.rc) << r.what;
        if (r.rc != 0) {
            // Only refusals are checked for a reason and cleared outputs; a row expected to pass
            // is judged by its return code alone.
            EXPECT_NE(p.why, "") << r.what;
            EXPECT_TRUE(p.a.nt.empty() && p.a.user.empty() && p.a.flags == 0) << r.what << ": outputs reset";
        }
    }
    // Each strict prefix of the good message, from zero bytes up, must be refused.
    for (size_t n = 0; n < good.size(); n++)
        EXPECT_EQ(parse(bytes(good.begin(), good.begin() + long(n))).rc, -1) << "prefix " << n;
    const char *why = nullptr;
    tb1s_ntlm_auth a;
    // A null message with a nonzero length is refused rather than read.
    EXPECT_EQ(tb1s_ntlm_auth_parse(nullptr, 100, &a, &why), -1);
}

TEST(AuthParse, NameFields)
{
    struct row {
        const char *what;
        bytes field;
        uint32_t flags;
        int32_t cap;
        int32_t rc;
        const char *text;
    };
    // cap is the size of out including the terminating NUL, and rc is the count of UTF-8 bytes
    // written: the u-umlaut name gives 7 because its ü takes two bytes. "abcdef" needs 7 bytes
    // with its NUL, so cap 6 refuses it, while five a's fit exactly.
    const row rows[] = {
        {"Unicode", utf16le("J\xc3\xbcrgen"), TB1S_NTLM_FLAG_UNICODE, 129, 7, "J\xc3\xbcrgen"},
        {"Unicode, odd length", bytes{'A', 0, 'B'}, TB1S_NTLM_FLAG_UNICODE, 129, -1, ""},
        {"Unicode NUL unit", bytes{'A', 0, 0, 0}, TB1S_NTLM_FLAG_UNICODE, 129, -1, ""},
        {"Unicode too long", utf16le("abcdef"), TB1S_NTLM_FLAG_UNICODE, 6, -1, ""},
        {"OEM", bytes{'u', 's', 'e', 'r'}, 0, 129, 4, "user"},
        {"OEM taken as UTF-8", bytes{0xC3, 0xBC}, 0, 129, 2, "\xc3\xbc"},
        {"OEM not UTF-8", bytes{0xFC}, 0, 129, -1, ""},
        {"OEM with a NUL", bytes{'a', 0, 'b'}, 0, 129, -1, ""},
        {"OEM filling the area", bytes(5, 'a'), 0, 6, 5, "aaaaa"},
        {"OEM one too long", bytes(6, 'a'), 0, 6, -1, ""},
        {"empty", bytes{}, 0, 129, 0, ""},
    };
    for (const row &r : rows) {
        char out[129];
        // out starts as all 'X', so the string check shows that a refusal still leaves an empty
        // string.
        std::memset(out, 'X', sizeof out);
        EXPECT_EQ(tb1s_ntlm_auth_text(r.field, r.flags, out, r.cap), r.rc) << r.what;
        EXPECT_STREQ(out, r.text) << r.what;
    }
}

TEST(AuthParse, KeyExchange)
{
    const bytes key = from_hex("8de40ccadbc14a82f15cb0ad0de95ca3");  // the published NTLMv2 base key
    const bytes enc = from_hex("c5dad2544fc9799094ce1ce90bc9d03e");
    uint8_t out[16];
    // With the key-exchange flag, enc is decrypted under key by RC4, giving sixteen 0x55 bytes
    // here; without the flag, enc is ignored and key is copied out.
    EXPECT_EQ(tb1s_ntlm_key_exchange(TB1S_NTLM_FLAG_KEY_EXCH, key.data(), enc, out), 0);
    EXPECT_EQ(to_hex(out, 16), std::string(32, '5')) << "the published exported session key";
    EXPECT_EQ(tb1s_ntlm_key_exchange(0, key.data(), enc, out), 0);
    EXPECT_EQ(to_hex(out, 16), to_hex(key)) << "without key exchange the key itself";
    // An encrypted key of any length but 16 is refused, and out is zeroed rather than left holding
    // the 0xEE fill.
    for (size_t n : {size_t(0), size_t(15), size_t(17)}) {
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(tb1s_ntlm_key_exchange(TB1S_NTLM_FLAG_KEY_EXCH, key.data(), bytes(n, 1), out), -1) << n;
        EXPECT_EQ(to_hex(out, 16), std::string(32, '0')) << n;
    }
    bytes in_place = key;
    // The key buffer may also serve as the output buffer.
    EXPECT_EQ(tb1s_ntlm_key_exchange(TB1S_NTLM_FLAG_KEY_EXCH, in_place.data(), enc, in_place.data()), 0);
    EXPECT_EQ(to_hex(in_place), std::string(32, '5')) << "the output may be the key";
}

}  // namespace
