// The library's own world beyond its options and events: the throttle is
// one table for the whole process under the live options, and the memory
// budget is the library's.
#include <gtest/gtest.h>

#include "cfg/opts.h"
#include "cfg/throttle.h"
#include "net/server.h"
#include "tbsmb1s.h"
#include "util/ip.h"

using namespace tb1s;

namespace {

TEST(World, ThrottleIsProcessWideUnderTheLiveOptions)
{
    // The shared throttle reads this live option, so three failures from one address block it; the
    // test sets it back to 10 at the end.
    ASSERT_EQ(tbsmb1s_set_option("max_address_failures", "3"), 0);
    tb1s_sess_ctx a, b;
    tb1s_net_world(&a);
    tb1s_net_world(&b);
    ASSERT_NE(a.logon_blocked, nullptr);
    ASSERT_NE(a.logon_failed, nullptr);
    tb1s_ip attacker, other;
    ASSERT_EQ(tb1s_ip_parse("192.0.2.77", &attacker), 0);
    ASSERT_EQ(tb1s_ip_parse("192.0.2.78", &other), 0);
    int32_t report = -1;
    // One failure through each context; both land in one count, so two of three still leave the
    // address open.
    a.logon_failed(a.user, &attacker);
    b.logon_failed(b.user, &attacker);
    EXPECT_EQ(a.logon_blocked(a.user, &attacker, &report), 0) << "two failures of three";
    a.logon_failed(a.user, &attacker);
    // The third failure came through a, yet b sees the block; report is 1 the first time a block
    // is seen and 0 after that.
    EXPECT_EQ(b.logon_blocked(b.user, &attacker, &report), 1) << "connections of one process share the count";
    EXPECT_EQ(report, 1);
    EXPECT_EQ(a.logon_blocked(a.user, &attacker, &report), 1);
    EXPECT_EQ(report, 0) << "reported once per block";
    // Blocks are per address, and the neighbouring address has no failures.
    EXPECT_EQ(a.logon_blocked(a.user, &other, &report), 0);
    tb1s_ip probe = attacker;
    EXPECT_EQ(tb1s_throttle_blocked(&g_throttle, &probe, tb1s_now_ms(), nullptr), 1) << "the table is g_throttle";
    ASSERT_EQ(tbsmb1s_set_option("max_address_failures", "10"), 0);
}

TEST(World, MemoryIsTheLibrarysBudget)
{
    tb1s_sess_ctx w;
    tb1s_net_world(&w);
    EXPECT_EQ(w.memory, &g_memory);
    ASSERT_EQ(tbsmb1s_set_option("max_memory_mb", "16"), 0);
    uint64_t held = tb1s_budget_held(w.memory);
    // 16 << 20 is 16777216 bytes; taking all that the budget does not yet hold fills it exactly,
    // so one more byte fails.
    EXPECT_TRUE(tb1s_budget_take(w.memory, (uint64_t(16) << 20) - held));
    EXPECT_FALSE(tb1s_budget_take(w.memory, 1)) << "the option's 16 MiB are full";
    // Returning what was taken and restoring 256 leave the shared budget as other tests expect.
    tb1s_budget_give(w.memory, (uint64_t(16) << 20) - held);
    ASSERT_EQ(tbsmb1s_set_option("max_memory_mb", "256"), 0);
}

}  // namespace
