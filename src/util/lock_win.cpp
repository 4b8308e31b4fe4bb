// The library lock on Windows: an SRW lock taken exclusively.
#include "util/lock.h"

#include <windows.h>

namespace tb1s {

static_assert(sizeof(SRWLOCK) == sizeof(void *), "an SRWLOCK is one pointer");

void tb1s_lock::lock()
{
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw));
#ifndef NDEBUG
    owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
}

void tb1s_lock::unlock()
{
#ifndef NDEBUG
    owner.store(std::thread::id(), std::memory_order_relaxed);
#endif
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw));
}

}  // namespace tb1s
