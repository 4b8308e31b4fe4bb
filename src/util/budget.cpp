/*
 * Reserves and returns bytes against a limit shared across threads, each take retrying a
 * compare-and-swap until its test holds on the current count; a null budget admits everything.
 */
#include "util/budget.h"

namespace tb1s {

bool tb1s_budget_take(tb1s_budget *b, uint64_t n)
{
    if (!b)
        return true;
    uint64_t limit = b->limit.load(std::memory_order_relaxed);
    uint64_t cur = b->held.load(std::memory_order_relaxed);
    // A failed exchange reloads cur, and the test is made again on it.
    do {
        // Testing n against the limit first keeps limit - n from wrapping: with limit 100, held 90
        // and n 20, 90 > 80 refuses.
        if (n > limit || cur > limit - n)
            return false;
    } while (!b->held.compare_exchange_weak(cur, cur + n, std::memory_order_relaxed));
    return true;
}

void tb1s_budget_give(tb1s_budget *b, uint64_t n)
{
    if (b)
        b->held.fetch_sub(n, std::memory_order_relaxed);
}

uint64_t tb1s_budget_held(const tb1s_budget *b) { return b ? b->held.load(std::memory_order_relaxed) : 0; }

uint64_t tb1s_budget_limit(const tb1s_budget *b) { return b ? b->limit.load(std::memory_order_relaxed) : UINT64_MAX; }

void tb1s_budget_set_limit(tb1s_budget *b, uint64_t limit)
{
    if (b)
        b->limit.store(limit, std::memory_order_relaxed);
}

}  // namespace tb1s
