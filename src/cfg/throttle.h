// The brute-force throttle: failed logons counted per client address (an
// IPv4 address, or the /64 of an IPv6 address, which one host or one
// network usually holds whole), so that an address that fails too often in
// a window is refused without a password check until the window has passed.
//
// A table is a fixed number of slots that its owner provides; it never
// grows. The library keeps one for every connection of the process
// (g_throttle, 1024 slots); a simulation or a test world keeps its own.
// Times are milliseconds of the caller's monotonic clock; windows are at
// least 1 ms long (a call with a shorter one counts nothing).
//
// Locking: `lock` guards the slots. It is held for one walk over them and
// never across any other call.
#pragma once

#include <cstdint>
#include <mutex>

#include "util/ip.h"

namespace tb1s {

struct tb1s_throttle_slot {
    tb1s_ip key;             // the address as tb1s_throttle_key gives it; family 0: the slot is free
    uint64_t first_ms;       // the failure that opened the window
    uint64_t last_ms;        // the latest failure counted
    uint64_t blocked_until;  // the end of the block; 0 while the address is not blocked
    int32_t failures;        // failures counted since first_ms
    int32_t reported;        // the block's first refusal has been handed out for reporting
};

struct tb1s_throttle {
    std::mutex lock;
    tb1s_throttle_slot *slots;  // the owner's storage, zeroed before first use
    int32_t count;              // slots in it
};

inline constexpr int32_t TB1S_THROTTLE_SLOTS = 1024;

// The library's table: TB1S_THROTTLE_SLOTS slots for the life of the process.
extern tb1s_throttle g_throttle;

// The key of an address: an IPv4 address as it is, an IPv6 address with
// every bit past the first 64 cleared.
tb1s_ip tb1s_throttle_key(const tb1s_ip *ip);

// Counts one failed logon from ip at now_ms, under the options of the
// moment. The window opens at an address's first failure and lasts
// window_ms; its max_failures-th failure blocks the address for window_ms
// from then. Failures while blocked are counted but do not lengthen the
// block, and a successful logon resets nothing (else an attacker with one
// account of its own could wipe its count). Once the window, or the block,
// has passed, the next failure opens a new window.
//
// A new address takes a free slot, else the first one of: a slot whose
// window or block has passed; the unblocked slot whose latest failure is
// oldest; when every slot holds a live block, the block that ends first.
// Blocks are thus the last to go: many addresses failing once each cannot
// wash out an address that is blocked.
void tb1s_throttle_fail(tb1s_throttle *t, const tb1s_ip *ip, uint64_t now_ms, int32_t max_failures,
                        int32_t window_ms);

// 1 while logons from ip are blocked at now_ms, else 0. When blocked,
// *report (if given) is 1 for the first call of this block, so that the
// caller reports the block once, and 0 after that.
int tb1s_throttle_blocked(tb1s_throttle *t, const tb1s_ip *ip, uint64_t now_ms, int32_t *report);

}  // namespace tb1s
