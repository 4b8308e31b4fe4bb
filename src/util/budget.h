// A byte budget shared by many threads: what they hold together never
// exceeds its limit. Lock-free (one atomic word and a compare-and-swap
// loop), so it can be asked on every message of every connection without
// a lock that all of them would queue on.
#pragma once

#include <atomic>
#include <cstdint>

namespace tb1s {

// A zeroed record holds nothing and admits nothing; set its limit first.
// The counters are plain tallies that publish no other data, so relaxed
// ordering is enough for them.
struct tb1s_budget {
    std::atomic<uint64_t> held;   // bytes taken and not given back
    std::atomic<uint64_t> limit;  // bytes that may be held at once
};

// Reserves n bytes: true when held + n stays within the limit (held grows
// by n), false when it would not (nothing changes). A null budget admits
// everything. A limit lowered below what is held refuses every take until
// enough is given back.
bool tb1s_budget_take(tb1s_budget *b, uint64_t n);
// Gives back n bytes of an earlier take (null: nothing happens).
void tb1s_budget_give(tb1s_budget *b, uint64_t n);
// What is held now, and the limit (0 and UINT64_MAX for a null budget).
uint64_t tb1s_budget_held(const tb1s_budget *b);
uint64_t tb1s_budget_limit(const tb1s_budget *b);
void tb1s_budget_set_limit(tb1s_budget *b, uint64_t limit);

}  // namespace tb1s
