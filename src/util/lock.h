// The library lock: one exclusive lock that guards the options, shares,
// users and allow-list. On Windows it is a slim reader/writer lock taken
// exclusively (no kernel object, no initialisation, no teardown); elsewhere
// a standard mutex. Either works with std::lock_guard.
//
// Debug builds (without NDEBUG) also record the thread that holds it, so
// that code which must run under it can assert so with tb1s_lock_held;
// other builds keep no owner and the check is not compiled.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace tb1s {

struct tb1s_lock {
#ifdef _WIN32
    void *srw = nullptr;  // an SRWLOCK: one pointer, all zero when free
#else
    std::mutex m;
#endif
#ifndef NDEBUG
    std::atomic<std::thread::id> owner{};
#endif
    void lock();
    void unlock();
};

#ifndef _WIN32
inline void tb1s_lock::lock()
{
    m.lock();
#ifndef NDEBUG
    owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
}
inline void tb1s_lock::unlock()
{
#ifndef NDEBUG
    owner.store(std::thread::id(), std::memory_order_relaxed);
#endif
    m.unlock();
}
#endif

#ifndef NDEBUG
// Whether the calling thread holds the lock (debug builds only).
inline bool tb1s_lock_held(const tb1s_lock &l)
{
    return l.owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}
#endif

}  // namespace tb1s
