// A session for the benchmarks that drive search handlers directly: a
// Unicode client with one tree on the share "bench", in a world that counts
// nothing, sends nothing and holds no memory budget.
#pragma once

#include <cstdlib>

#include "sess/ctx.h"
#include "sess/session.h"

namespace tb1s_bench {

inline void no_stat(void *, int32_t, int64_t) {}
inline int32_t discard(void *, const uint8_t *, int32_t, const uint8_t *, int32_t) { return 0; }

// Freed with drop_all and std::free.
inline tb1s::tb1s_session *bench_session()
{
    using namespace tb1s;
    static tb1s_transport tr{nullptr, discard, nullptr, nullptr};
    static tb1s_sess_ctx ctx = [] {
        tb1s_sess_ctx c{};
        c.stat = no_stat;
        return c;
    }();
    auto *s = static_cast<tb1s_session *>(std::calloc(1, sizeof(tb1s_session)));
    s->ctx = &ctx;
    s->transport = &tr;
    s->unicode = 1;
    s->flags2 = 0xC001;
    s->command = 0x32;
    s->trees[0] = tb1s_tree{1, 1, "bench", 0};
    s->tid = 1;
    return s;
}

}  // namespace tb1s_bench
