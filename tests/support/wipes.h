// Watches tb1s_wipe through the crypto module's test hook: while a
// wipe_recorder lives, every wiped area is recorded (then zeroed), so a test
// can tell whether a secret was wiped and whether it was wiped last.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "support.h"

namespace tb1s {
// When set, tb1s_wipe calls it instead of zeroing.
extern void (*volatile wipe_hook)(void *, uint64_t);
}  // namespace tb1s

namespace tb1s_test {

struct wipe_recorder {
    static inline std::vector<bytes> areas;
    static void record(void *p, uint64_t n)
    {
        auto *b = static_cast<uint8_t *>(p);
        areas.emplace_back(b, b + n);
        std::memset(p, 0, n);
    }
    wipe_recorder()
    {
        areas.clear();
        tb1s::wipe_hook = record;
    }
    ~wipe_recorder() { tb1s::wipe_hook = nullptr; }
    wipe_recorder(const wipe_recorder &) = delete;
    wipe_recorder &operator=(const wipe_recorder &) = delete;

    static bool holds(const bytes &area, const bytes &secret)
    {
        return std::search(area.begin(), area.end(), secret.begin(), secret.end()) != area.end();
    }
    // Some wiped area held the secret.
    static bool wiped(const bytes &secret)
    {
        return std::any_of(areas.begin(), areas.end(), [&](const bytes &a) { return holds(a, secret); });
    }
    // The last area wiped held it. The crypto primitives wipe their own key
    // blocks and states, which hold the same values for a while; a
    // verifier's own keys are wiped as its last act, after the last
    // primitive returned.
    static bool wiped_last(const bytes &secret) { return !areas.empty() && holds(areas.back(), secret); }
};

}  // namespace tb1s_test
