#include "cfg/throttle.h"

#include <cstring>

namespace tb1s {

namespace {

tb1s_throttle_slot g_slots[TB1S_THROTTLE_SLOTS];

bool same(const tb1s_ip &a, const tb1s_ip &b)
{
    return a.family == b.family && std::memcmp(a.addr, b.addr, sizeof a.addr) == 0;
}

// Whether a slot's window (or block) has passed. window_ms is the option
// of the moment: a window is as long as the option says when it is looked at.
bool expired(const tb1s_throttle_slot &s, uint64_t now, int32_t window_ms)
{
    if (s.blocked_until != 0)
        return now >= s.blocked_until;
    return now - s.first_ms >= uint64_t(window_ms);
}

// The live slot of the key, or null. A slot whose time has passed is freed
// on the way, so a stale count is never read as a live one.
tb1s_throttle_slot *find(tb1s_throttle *t, const tb1s_ip &key, uint64_t now, int32_t window_ms)
{
    for (int32_t i = 0; i < t->count; i++) {
        tb1s_throttle_slot &s = t->slots[i];
        if (s.key.family == 0 || !same(s.key, key))
            continue;
        if (expired(s, now, window_ms)) {
            s = tb1s_throttle_slot{};
            return nullptr;
        }
        return &s;
    }
    return nullptr;
}

// The slot a new key takes, by the rule in the header.
tb1s_throttle_slot *victim(tb1s_throttle *t, uint64_t now, int32_t window_ms)
{
    tb1s_throttle_slot *oldest = nullptr, *ending = nullptr;
    for (int32_t i = 0; i < t->count; i++) {
        tb1s_throttle_slot &s = t->slots[i];
        if (s.key.family == 0 || expired(s, now, window_ms))
            return &s;
        if (s.blocked_until == 0) {
            if (!oldest || s.last_ms < oldest->last_ms)
                oldest = &s;
        } else if (!ending || s.blocked_until < ending->blocked_until) {
            ending = &s;
        }
    }
    return oldest ? oldest : ending;
}

}  // namespace

tb1s_throttle g_throttle{{}, g_slots, TB1S_THROTTLE_SLOTS};

tb1s_ip tb1s_throttle_key(const tb1s_ip *ip)
{
    tb1s_ip k = *ip;
    if (k.family == 6)
        std::memset(k.addr + 8, 0, 8);
    else
        std::memset(k.addr + 4, 0, 12);
    return k;
}

void tb1s_throttle_fail(tb1s_throttle *t, const tb1s_ip *ip, uint64_t now_ms, int32_t max_failures,
                        int32_t window_ms)
{
    if (!t || !ip || t->count <= 0 || window_ms <= 0)
        return;
    tb1s_ip key = tb1s_throttle_key(ip);
    std::lock_guard<std::mutex> g(t->lock);
    tb1s_throttle_slot *s = find(t, key, now_ms, window_ms);
    if (!s) {
        s = victim(t, now_ms, window_ms);
        *s = tb1s_throttle_slot{};
        s->key = key;
        s->first_ms = now_ms;
    }
    s->failures++;
    s->last_ms = now_ms;
    if (s->blocked_until == 0 && s->failures >= max_failures) {
        s->blocked_until = now_ms + uint64_t(window_ms);
        s->reported = 0;
    }
}

int tb1s_throttle_blocked(tb1s_throttle *t, const tb1s_ip *ip, uint64_t now_ms, int32_t *report)
{
    if (report)
        *report = 0;
    if (!t || !ip || t->count <= 0)
        return 0;
    tb1s_ip key = tb1s_throttle_key(ip);
    std::lock_guard<std::mutex> g(t->lock);
    // The window length does not matter here: a blocked slot expires by
    // its own end, and an unblocked one is not blocked either way.
    for (int32_t i = 0; i < t->count; i++) {
        tb1s_throttle_slot &s = t->slots[i];
        if (s.key.family == 0 || s.blocked_until == 0 || !same(s.key, key))
            continue;
        if (now_ms >= s.blocked_until) {
            s = tb1s_throttle_slot{};
            return 0;
        }
        if (report)
            *report = s.reported ? 0 : 1;
        s.reported = 1;
        return 1;
    }
    return 0;
}

}  // namespace tb1s
