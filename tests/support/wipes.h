// Watches tb1s_wipe through the crypto module's test hook: while a
// wipe_recorder lives, every wiped area is recorded (then zeroed), so a test
// can tell whether a secret was wiped and whether it was wiped last.
#pragma once

#include <algorithm>
#include <bit>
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

    // A digest as MD4 and MD5 keep it, in 32-bit little-endian words: on a
    // big-endian host each word's bytes stand reversed in memory.
    static bytes as_host_words(bytes b)
    {
        if constexpr (std::endian::native == std::endian::big)
            for (size_t i = 0; i + 4 <= b.size(); i += 4)
                std::reverse(b.begin() + long(i), b.begin() + long(i) + 4);
        return b;
    }
    static bool holds(const bytes &area, const bytes &secret)
    {
        auto in = [&](const bytes &s) { return std::search(area.begin(), area.end(), s.begin(), s.end()) != area.end(); };
        return in(secret) || in(as_host_words(secret));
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
