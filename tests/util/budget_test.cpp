// The byte budget: takes up to the limit and not one byte more, gives,
// limits moved under what is held, and many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "util/budget.h"

using namespace tb1s;

namespace {

TEST(Budget, TakesUpToTheLimit)
{
    tb1s_budget b{{0}, {1000}};
    EXPECT_TRUE(tb1s_budget_take(&b, 600));
    EXPECT_FALSE(tb1s_budget_take(&b, 401)) << "one byte past the limit";
    EXPECT_EQ(tb1s_budget_held(&b), 600u) << "a refused take changes nothing";
    EXPECT_TRUE(tb1s_budget_take(&b, 400)) << "exactly the limit";
    EXPECT_FALSE(tb1s_budget_take(&b, 1));
    EXPECT_TRUE(tb1s_budget_take(&b, 0));
    tb1s_budget_give(&b, 1000);
    EXPECT_EQ(tb1s_budget_held(&b), 0u);
    EXPECT_FALSE(tb1s_budget_take(&b, 1001)) << "more than the limit at once";
    EXPECT_EQ(tb1s_budget_held(&b), 0u);

    // Near the top of the range nothing wraps.
    tb1s_budget big{{0}, {UINT64_MAX}};
    EXPECT_TRUE(tb1s_budget_take(&big, UINT64_MAX - 1));
    EXPECT_FALSE(tb1s_budget_take(&big, 2));
    EXPECT_TRUE(tb1s_budget_take(&big, 1));
    EXPECT_FALSE(tb1s_budget_take(&big, UINT64_MAX));

    tb1s_budget zero{};
    EXPECT_FALSE(tb1s_budget_take(&zero, 1)) << "a zeroed budget admits nothing";
    EXPECT_TRUE(tb1s_budget_take(nullptr, UINT64_MAX)) << "no budget, no bound";
    tb1s_budget_give(nullptr, 5);
    EXPECT_EQ(tb1s_budget_held(nullptr), 0u);
}

// A limit lowered below what is held refuses until enough is given back.
TEST(Budget, LimitMovedUnderWhatIsHeld)
{
    tb1s_budget b{{0}, {1 << 20}};
    ASSERT_TRUE(tb1s_budget_take(&b, 800 << 10));
    tb1s_budget_set_limit(&b, 512 << 10);
    EXPECT_EQ(tb1s_budget_limit(&b), uint64_t(512) << 10);
    EXPECT_FALSE(tb1s_budget_take(&b, 1));
    tb1s_budget_give(&b, 400 << 10);
    EXPECT_TRUE(tb1s_budget_take(&b, 112 << 10)) << "400 + 112 KiB fill the new limit";
    EXPECT_FALSE(tb1s_budget_take(&b, 1));
}

// Threads that only take: exactly limit / n takes succeed in all, whatever
// the interleaving; threads that take and give: none ever sees more held
// than the limit, and everything comes back.
TEST(Budget, ConcurrentTakesNeverPassTheLimit)
{
    constexpr int k_threads = 8;
    tb1s_budget b{{0}, {10000}};
    std::atomic<int64_t> won{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < k_threads; t++)
        ts.emplace_back([&] {
            for (int i = 0; i < 5000; i++)
                if (tb1s_budget_take(&b, 3))
                    won++;
        });
    for (std::thread &t : ts)
        t.join();
    EXPECT_EQ(won.load(), 3333);
    EXPECT_EQ(tb1s_budget_held(&b), 9999u);

    tb1s_budget c{{0}, {1 << 16}};
    std::atomic<int64_t> over{0}, refused{0};
    ts.clear();
    for (int t = 0; t < k_threads; t++)
        ts.emplace_back([&, t] {
            uint64_t n = 4096 + uint64_t(t) * 1000;  // 9 to 12 such takes fill the limit
            for (int i = 0; i < 20000; i++) {
                if (!tb1s_budget_take(&c, n)) {
                    refused++;
                    continue;
                }
                if (tb1s_budget_held(&c) > tb1s_budget_limit(&c))
                    over++;
                tb1s_budget_give(&c, n);
            }
        });
    for (std::thread &t : ts)
        t.join();
    EXPECT_EQ(over.load(), 0);
    EXPECT_EQ(tb1s_budget_held(&c), 0u) << "every take was given back";
}

}  // namespace
