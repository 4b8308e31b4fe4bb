/*
 * Supplies the callbacks of a session context backed by one test_world. ctx() packs free functions
 * that each receive the world as their user pointer. Options, accounts and recorded events are
 * read or written under the world's lock at each call, so a test's later changes reach running
 * sessions. Statistics and clocks go straight to the library, and randomness to the world's
 * generator when one is set. set() applies an option and then resizes the memory budget to match.
 */
#include "world.h"

#include <cstdio>
#include <cstdlib>

#include "cfg/stats.h"
#include "net/sys.h"
#include "util/buf.h"

namespace tb1s_test {

namespace {

// Every callback relies on ctx() having put this world in the context's user field.
test_world *of(void *user) { return static_cast<test_world *>(user); }

void w_opts(void *user, tb1s_opts *out)
{
    std::lock_guard<std::mutex> g(of(user)->lock);
    *out = of(user)->opts;
}

// The keys are made at every call, as the library makes them when a user
// is declared, so a test may change `accounts` while sessions run.
// The accounts as they are now, folded into one number.
uint64_t w_accounts_version(void *user)
{
    auto *w = static_cast<test_world *>(user);
    std::lock_guard<std::mutex> g(w->lock);
    // FNV-1a over every name and password, each followed by a NUL, so ("ab","c") and ("a","bc")
    // fold to different numbers.
    uint64_t h = 1469598103934665603ULL;
    for (const auto &a : w->accounts)
        for (char c : a.first + '\0' + a.second + '\0')
            h = (h ^ uint8_t(c)) * 1099511628211ULL;
    return h;
}

int w_account(void *user, int32_t idx, char *name, uint64_t name_size, tb1s_pw_keys *keys)
{
    test_world *w = of(user);
    std::lock_guard<std::mutex> g(w->lock);
    // Returns 1 for an index outside 0..size-1, e.g. idx 2 when two accounts exist.
    if (idx < 0 || size_t(idx) >= w->accounts.size())
        return 1;
    const auto &a = w->accounts[size_t(idx)];
    // tb1s_strlcpy is given name_size as the buffer's limit.
    tb1s_strlcpy(name, a.first.c_str(), size_t(name_size));
    // A password the library cannot turn into keys is a mistake in the test, so the program stops.
    if (tb1s_pw_keys_make(a.first.c_str(), a.second.c_str(), keys) != 0) {
        std::fprintf(stderr, "test_world: account %s has no keys\n", a.first.c_str());
        std::abort();
    }
    return 0;
}

void w_stat(void *, int32_t idx, int64_t amount) { tb1s_stat_add(idx, amount); }
uint64_t w_now_ms(void *) { return tb1s_now_ms(); }
int64_t w_unix_now(void *) { return tb1s_unix_now(); }
int32_t w_utc_offset(void *user, int64_t) { return static_cast<test_world *>(user)->utc_offset; }

int w_random(void *user, uint8_t *out, uint32_t n)
{
    test_world *w = of(user);
    return w->random ? w->random(out, n) : tb1s_os_random(out, n);
}

void w_event(void *user, const tb1s_event *e)
{
    test_world *w = of(user);
    std::lock_guard<std::mutex> g(w->lock);
    w->recorded.push_back(event_rec{e->kind, e->peer, e->reason, e->user, e->guest, e->share, e->command, e->path,
                                    e->hash, e->legacy_auth, e->conn, e->duration_ms, e->bytes_sent});
}

int32_t w_logon_blocked(void *user, const tb1s_ip *peer, int32_t *report)
{
    return tb1s_throttle_blocked(&of(user)->throttle, peer, tb1s_now_ms(), report);
}

void w_logon_failed(void *user, const tb1s_ip *peer)
{
    test_world *w = of(user);
    tb1s_opts o;
    // w_opts takes the lock itself; the throttle call then runs on this copy without holding it.
    w_opts(user, &o);
    tb1s_throttle_fail(&w->throttle, peer, tb1s_now_ms(), o.max_address_failures, o.address_failure_window_ms);
}

}  // namespace

tb1s_sess_ctx test_world::ctx()
{
    return tb1s_sess_ctx{
        .user = this,
        .opts = w_opts,
        .account = w_account,
        .accounts_version = w_accounts_version,
        .stat = w_stat,
        .now_ms = w_now_ms,
        .unix_now = w_unix_now,
        .utc_offset = w_utc_offset,
        .random = w_random,
        .stop = &stop,
        .event = record_events ? w_event : nullptr,
        .event_user = this,
        .logon_blocked = w_logon_blocked,
        .logon_failed = w_logon_failed,
        .memory = &memory,
    };
}

void test_world::set(const char *key, const std::string &value)
{
    std::lock_guard<std::mutex> g(lock);
    if (tb1s_opts_apply(&opts, key, value.c_str()) != 0) {
        std::fprintf(stderr, "test_world: option %s=%s refused: %s\n", key, value.c_str(), tb1s_error());
        std::abort();
    }
    // The option is in megabytes, so 256 becomes a limit of 268435456 bytes.
    tb1s_budget_set_limit(&memory, uint64_t(opts.max_memory_mb) << 20);
}

std::vector<event_rec> test_world::events() const
{
    std::lock_guard<std::mutex> g(lock);
    return recorded;
}

std::vector<event_rec> test_world::events_of(tb1s_event_kind kind) const
{
    std::vector<event_rec> out;
    // Filters a copy taken by events(), so the lock is not held while filtering.
    for (const event_rec &e : events())
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

}  // namespace tb1s_test
