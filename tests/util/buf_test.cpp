/*
 * Tests the growable byte buffer, its little-endian writers, the error slot, trace output and the
 * byte reader. Buffers come from owned_buf, which the tests use as the holder of each tb1s_buf
 * they write to; the trace tests set the environment and then call tb1s_trace_reload, since only a
 * reload reads it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "util/buf.h"
#include "util/bytes.h"
#include "support.h"

using namespace tb1s;

namespace {

using tb1s_test::owned_buf;

TEST(Buf, GrowsInPowersOfTwoFrom256)
{
    struct row {
        uint64_t n, cap;
    };
    // Capacity starts at 256 and doubles, and one byte is kept for the NUL: 255 bytes fit in 256,
    // but 256 bytes need 257 and so get 512.
    for (row r : {row{1, 256}, {255, 256}, {256, 512}, {300, 512}, {1000, 1024}}) {
        owned_buf o;
        std::string s(r.n, 'x');
        tb1s_buf_put(&o.b, s.data(), s.size());
        EXPECT_EQ(o.b.cap, r.cap) << "after appending " << r.n << " bytes";
        EXPECT_EQ(o.b.len, r.n);
        EXPECT_EQ(o.b.data[r.n], 0) << "content must stay NUL-terminated";
    }
}

TEST(Buf, GrowthKeepsContent)
{
    owned_buf o;
    std::string first(200, 'a'), more(100, 'b');
    tb1s_buf_put(&o.b, first.data(), first.size());
    ASSERT_EQ(o.b.cap, 256u);
    tb1s_buf_put(&o.b, more.data(), more.size());
    EXPECT_EQ(o.b.cap, 512u);
    // Reading data as a C string only works because the grown block kept both parts and the
    // terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(o.b.data)), first + more);
}

TEST(Buf, EmptyPutGivesPresentEmptyText)
{
    owned_buf o;
    // A put of zero bytes still allocates, so data is never null once anything has been put.
    tb1s_buf_put(&o.b, nullptr, 0);
    ASSERT_NE(o.b.data, nullptr);
    EXPECT_EQ(o.b.len, 0u);
    EXPECT_EQ(o.b.cap, 256u);
    EXPECT_EQ(o.b.data[0], 0);
}

TEST(Buf, OomIsStickyUntilFree)
{
    owned_buf o;
    tb1s_buf_str(&o.b, "abc");
    // Setting oom by hand makes every later write a no-op, and the length stays 3; only free
    // clears the flag.
    o.b.oom = 1;
    tb1s_buf_byte(&o.b, 'x');
    tb1s_buf_str(&o.b, "more");
    EXPECT_EQ(o.b.len, 3u);
    tb1s_buf_free(&o.b);
    EXPECT_EQ(o.b.oom, 0);
    tb1s_buf_byte(&o.b, 'y');
    EXPECT_EQ(o.b.len, 1u);
    EXPECT_EQ(o.b.data[0], 'y');
}

TEST(Buf, PrintfShortAndLong)
{
    // Lengths on either side of 512 are tried, and each must come out whole after the one-byte
    // prefix, giving n + 1.
    for (size_t n : {size_t(10), size_t(511), size_t(512), size_t(600), size_t(5000)}) {
        owned_buf o;
        tb1s_buf_str(&o.b, "<");
        std::string s(n, 'q');
        tb1s_buf_printf(&o.b, "%s", s.c_str());
        EXPECT_EQ(o.b.len, n + 1) << n;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(o.b.data)), "<" + s) << n;
    }
}

TEST(Buf, WritersAreLittleEndian)
{
    owned_buf o;
    w16(&o.b, 0x0102);
    w32(&o.b, 0x03040506);
    w64(&o.b, 0x0708090a0b0c0d0eULL);
    wtime(&o.b, 0);
    wtime(&o.b, 1);
    // The first 14 bytes come from w16, w32 and w64, low byte first; wtime(0) adds eight zero
    // bytes.
    const uint8_t want[] = {0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0e, 0x0d, 0x0c, 0x0b, 0x0a, 0x09, 0x08, 0x07,
                            0,    0,    0,    0,    0,    0,    0,    0};
    ASSERT_EQ(o.b.len, sizeof want + 8);
    EXPECT_EQ(std::memcmp(o.b.data, want, sizeof want), 0);
    EXPECT_EQ(ld64le(o.b.data + sizeof want), (1 + 11644473600ULL) * 10000000ULL);
}

TEST(ErrorSlot, FailRecordsAndReturnsCode)
{
    EXPECT_EQ(tb1s_fail(-6, "table %d", 7), -6);
    EXPECT_STREQ(tb1s_error(), "table 7");
    std::string long_msg(600, 'm');
    tb1s_set_error("%s", long_msg.c_str());
    // A 600-byte message is kept as its first 511 bytes.
    EXPECT_EQ(std::string(tb1s_error()), long_msg.substr(0, 511));
}

// The switch is read once and again at a reload (each server start), not at
// every trace point.
TEST(Trace, ReadsTheEnvironmentAtAReload)
{
    tb1s_test::unset_env("TBSMB1S_TRACE");
    tb1s_trace_reload();
    EXPECT_FALSE(tb1s_trace_on());
    ASSERT_TRUE(tb1s_test::set_env("TBSMB1S_TRACE", "1"));
    EXPECT_FALSE(tb1s_trace_on()) << "no getenv per call";
    tb1s_trace_reload();
    EXPECT_TRUE(tb1s_trace_on());
    tb1s_test::unset_env("TBSMB1S_TRACE");
    tb1s_trace_reload();
    EXPECT_FALSE(tb1s_trace_on());
    // Some systems cannot hold an empty variable, so the empty-value case is skipped there.
    if (!tb1s_test::set_env("TBSMB1S_TRACE", ""))
        GTEST_SKIP() << "this system keeps no empty environment variable";
    tb1s_trace_reload();
    EXPECT_TRUE(tb1s_trace_on()) << "an empty value turns tracing on";
    tb1s_test::unset_env("TBSMB1S_TRACE");
    tb1s_trace_reload();
    EXPECT_FALSE(tb1s_trace_on());
}

// A trace line is written whole, with what a client may have put in it
// escaped: it stays one line, and sends no control sequence to a terminal.
TEST(Trace, LinesAreEscapedAndWholeLines)
{
    ASSERT_TRUE(tb1s_test::set_env("TBSMB1S_TRACE", "1"));
    tb1s_trace_reload();
    testing::internal::CaptureStderr();
    // The line feed and ESC in the value become \x0a and \x1b, the lone 0xff becomes \xff, and the
    // well-formed é passes unchanged.
    tb1s_trace("[tree] refused: no share '%s'\n", "evil\nX\x1b[31m\xff\xc3\xa9");
    tb1s_trace("no line feed %d", 7);
    std::string long_name(2000, 'n');
    tb1s_trace("[path] '%s'\n", long_name.c_str());
    std::string out = testing::internal::GetCapturedStderr();
    tb1s_test::unset_env("TBSMB1S_TRACE");
    tb1s_trace_reload();
    // The 8-byte prefix plus 1015 name bytes fill 1023 bytes before " [cut]"; the format's closing
    // quote and line feed are lost.
    std::string cut = "[path] '" + std::string(1024 - 1 - 8, 'n') + " [cut]\n";
    EXPECT_EQ(out, "[tree] refused: no share 'evil\\x0aX\\x1b[31m\\xff\xc3\xa9'\n"
                   "no line feed 7\n" +
                       cut);
}

TEST(Reader, StickyErrorAndPartialValues)
{
    const uint8_t b[] = {0x34, 0x12, 0x78};
    tb1s_rd r = rd_make(b, sizeof b);
    EXPECT_EQ(rd_u16(&r), 0x1234u);
    EXPECT_EQ(r.err, 0);
    // With one byte left, the read returns that byte as the low half and sets err.
    EXPECT_EQ(rd_u16(&r), 0x78u) << "missing high bytes read as zero";
    EXPECT_EQ(r.err, 1);
    r.pos = 0;
    EXPECT_EQ(rd_take(&r, 3), b);
    EXPECT_EQ(r.err, 1) << "the error is never cleared by a read";
    tb1s_rd s = rd_make(b, sizeof b);
    // A take longer than the input returns null and leaves pos at 0.
    EXPECT_EQ(rd_take(&s, 4), nullptr);
    EXPECT_EQ(s.err, 1);
    EXPECT_EQ(s.pos, 0u);
}

}  // namespace
