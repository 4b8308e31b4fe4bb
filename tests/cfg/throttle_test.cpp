// The brute-force throttle table: windows and blocks in time, the keys of
// IPv4 and IPv6 addresses, other addresses left alone, and the fixed bound
// with its eviction order.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cfg/throttle.h"
#include "util/ip.h"

using namespace tb1s;

namespace {

tb1s_ip ip(const char *text)
{
    tb1s_ip out;
    EXPECT_EQ(tb1s_ip_parse(text, &out), 0) << text;
    return out;
}

// A table of n slots of the test's own.
struct table {
    std::vector<tb1s_throttle_slot> slots;
    tb1s_throttle t;
    explicit table(int32_t n) : slots(size_t(n)), t{{}, slots.data(), n} {}
    void fail(const char *a, uint64_t now, int32_t max = 3, int32_t window = 1000)
    {
        tb1s_ip x = ip(a);
        tb1s_throttle_fail(&t, &x, now, max, window);
    }
    bool blocked(const char *a, uint64_t now, int32_t *report = nullptr)
    {
        tb1s_ip x = ip(a);
        return tb1s_throttle_blocked(&t, &x, now, report) == 1;
    }
};

// max 3 failures in a 1000 ms window: the third blocks for 1000 ms from
// then, the block is reported once, and a new window opens after it.
TEST(Throttle, WindowAndBlockInTime)
{
    table tb(8);
    tb.fail("192.0.2.1", 5000);
    tb.fail("192.0.2.1", 5100);
    EXPECT_FALSE(tb.blocked("192.0.2.1", 5150)) << "two failures of three";
    tb.fail("192.0.2.1", 5200);
    int32_t report = -1;
    EXPECT_TRUE(tb.blocked("192.0.2.1", 5200, &report));
    EXPECT_EQ(report, 1) << "the first refusal of a block is reported";
    EXPECT_TRUE(tb.blocked("192.0.2.1", 5800, &report));
    EXPECT_EQ(report, 0) << "and only the first";
    tb.fail("192.0.2.1", 5900);  // counted, but the block keeps its end
    EXPECT_TRUE(tb.blocked("192.0.2.1", 6199, &report));
    EXPECT_EQ(report, 0);
    EXPECT_FALSE(tb.blocked("192.0.2.1", 6200, &report)) << "the block lasts the window from the third failure";
    EXPECT_EQ(report, 0);

    // A new window after the block: three failures again to block, and the
    // new block is reported again.
    tb.fail("192.0.2.1", 6300);
    tb.fail("192.0.2.1", 6400);
    EXPECT_FALSE(tb.blocked("192.0.2.1", 6450));
    tb.fail("192.0.2.1", 6500);
    EXPECT_TRUE(tb.blocked("192.0.2.1", 6500, &report));
    EXPECT_EQ(report, 1);
}

// The window opens at an address's first failure: failures that do not
// fall max_failures into one such window never block.
TEST(Throttle, FailuresSpreadBeyondTheWindowDoNotBlock)
{
    table tight(8);
    for (uint64_t t : {0, 400, 1000, 1400})
        tight.fail("192.0.2.8", t);
    EXPECT_FALSE(tight.blocked("192.0.2.8", 1500)) << "the window of the first failure closed at 1000";
    tight.fail("192.0.2.8", 1900);
    EXPECT_TRUE(tight.blocked("192.0.2.8", 1900)) << "the third failure of the window opened at 1000";

    table sparse(8);
    bool ever = false;
    for (uint64_t t = 0; t < 20000; t += 501) {
        sparse.fail("192.0.2.9", t);
        ever = ever || sparse.blocked("192.0.2.9", t);
    }
    EXPECT_FALSE(ever) << "two failures a window never block";
}

// An IPv6 address counts for its /64; IPv4 addresses, and an IPv4-mapped
// IPv6 address as its IPv4 one, count each for themselves.
TEST(Throttle, KeysGroupAnIpv6Slash64)
{
    struct row {
        const char *first, *second;
        bool same;
    } rows[] = {
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:fffe", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"2001:db8:1:2::1", "2001:db9:1:2::1", false},
        {"fe80::1", "fe80::2", true},
        {"10.0.0.1", "10.0.0.2", false},
        {"10.0.0.1", "::ffff:10.0.0.1", true},
        {"0.0.0.1", "::1", false},  // a family of its own, even where the bytes agree
    };
    for (const row &r : rows) {
        table tb(8);
        for (int i = 0; i < 3; i++)
            tb.fail(r.first, 100);
        EXPECT_TRUE(tb.blocked(r.first, 200)) << r.first;
        EXPECT_EQ(tb.blocked(r.second, 200), r.same) << r.first << " and " << r.second;
        tb1s_ip a = ip(r.first), b = ip(r.second);
        tb1s_ip ka = tb1s_throttle_key(&a), kb = tb1s_throttle_key(&b);
        EXPECT_EQ(tb1s_ip_equal(&ka, &kb) == 1, r.same) << r.first << " and " << r.second;
    }
    tb1s_ip v6 = ip("2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff");
    tb1s_ip k = tb1s_throttle_key(&v6);
    char text[64];
    tb1s_ip_format(&k, text, sizeof text);
    EXPECT_STREQ(text, "2001:db8:aaaa:bbbb::");
}

// An attacker on one address blocks that address only; a client of
// another address logs on as before, and its own failures count apart.
TEST(Throttle, OtherAddressesAreNotSlowed)
{
    table tb(8);
    for (int i = 0; i < 100; i++)
        tb.fail("127.0.0.1", uint64_t(i), 10, 60000);
    EXPECT_TRUE(tb.blocked("127.0.0.1", 200));
    EXPECT_FALSE(tb.blocked("127.0.0.2", 200));
    for (int i = 0; i < 9; i++)
        tb.fail("127.0.0.2", 300, 10, 60000);
    EXPECT_FALSE(tb.blocked("127.0.0.2", 300)) << "nine of its own failures, not the attacker's";
    tb.fail("127.0.0.2", 300, 10, 60000);
    EXPECT_TRUE(tb.blocked("127.0.0.2", 300));
}

// Four slots: a new address takes an expired slot, else the unblocked one
// with the oldest latest failure; blocked addresses go last, the one whose
// block ends first.
TEST(Throttle, BoundedWithBlocksEvictedLast)
{
    table tb(4);
    auto fail = [&](const char *a, uint64_t now) { tb.fail(a, now, 2, 60000); };
    fail("192.0.2.1", 0);
    fail("192.0.2.1", 1);  // A blocked
    fail("192.0.2.2", 2);  // B
    fail("192.0.2.3", 3);  // C
    fail("192.0.2.4", 4);  // D: the table is full
    fail("192.0.2.5", 5);  // E takes B's slot, the oldest
    fail("192.0.2.4", 6);  // D survived: its second failure blocks it
    fail("192.0.2.2", 7);  // B again, a first failure: takes C's slot
    fail("192.0.2.3", 8);  // C again, a first failure: takes E's slot
    EXPECT_TRUE(tb.blocked("192.0.2.1", 10));
    EXPECT_TRUE(tb.blocked("192.0.2.4", 10));
    EXPECT_FALSE(tb.blocked("192.0.2.2", 10)) << "B lost its first failure when it was evicted";
    EXPECT_FALSE(tb.blocked("192.0.2.3", 10));

    // A thousand addresses that fail once each wash out no block.
    for (int i = 0; i < 1000; i++) {
        std::string a = "198.51." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        fail(a.c_str(), uint64_t(100 + i));
    }
    EXPECT_TRUE(tb.blocked("192.0.2.1", 2000));
    EXPECT_TRUE(tb.blocked("192.0.2.4", 2000));
    for (const tb1s_throttle_slot &s : tb.slots)
        EXPECT_NE(s.key.family, 0) << "every slot in use, none beyond the four";

    // Every slot blocked: the block that ends first gives way.
    fail("198.51.0.1", 2001);
    fail("198.51.0.2", 2002);
    fail("198.51.0.2", 2003);  // blocked until 62003
    fail("198.51.0.1", 2004);  // blocked until 62004: four blocks now
    fail("203.0.113.9", 2005);
    EXPECT_FALSE(tb.blocked("192.0.2.1", 2006)) << "A's block ended first (60001)";
    EXPECT_TRUE(tb.blocked("192.0.2.4", 2006));
    EXPECT_TRUE(tb.blocked("198.51.0.2", 2006));
    EXPECT_TRUE(tb.blocked("198.51.0.1", 2006));

    // Once windows have passed, their slots are free again.
    fail("203.0.113.10", 70000);
    EXPECT_FALSE(tb.blocked("192.0.2.4", 70000));
}

// Many threads failing and asking at once (for the thread sanitizer): the
// table stays within its slots and every address is judged on its own.
TEST(Throttle, ConcurrentCallers)
{
    table tb(64);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&tb, t] {
            // Each thread's own address is blocked at once and then stays,
            // while the four floods of other addresses evict each other.
            std::string mine = "10.0.0." + std::to_string(t + 1);
            tb.fail(mine.c_str(), 0, 1, 100000);
            for (int i = 0; i < 2000; i++) {
                std::string other = "10.1." + std::to_string(t) + "." + std::to_string(i % 200);
                tb.fail(other.c_str(), uint64_t(i), 1000000, 100000);
                tb.blocked(mine.c_str(), uint64_t(i));
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < 4; t++) {
        std::string mine = "10.0.0." + std::to_string(t + 1);
        EXPECT_TRUE(tb.blocked(mine.c_str(), 3000)) << mine;
    }
    EXPECT_FALSE(tb.blocked("10.0.0.9", 3000));
}

}  // namespace
