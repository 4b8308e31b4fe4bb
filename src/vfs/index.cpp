// The case index (vfs/index.h): folder names sorted in byte order, with two
// open-addressing tables over them, one by the hash of the case-folded name
// and one by the hash of the 8.3 alias, kept in a small table of recently
// used folders.
#include "vfs/index.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "cfg/opts.h"
#include "fs/fs.h"
#include "util/lock.h"
#include "util/text.h"
#include "vfs/vfs.h"

namespace tb1s {

namespace {

constexpr uint32_t k_slots = 256;  // the most folders tb1s_index_limits may allow
constexpr uint32_t k_default_folders = 64;
constexpr uint64_t k_default_bytes = uint64_t(32) << 20;
// An index is kept only when the folder's modification time is more than
// this many seconds older than the start of its build (see the header).
constexpr int64_t k_settle_s = 2;
// Estimated bytes of an index per name besides the name itself: its offset
// and hash, and its share of the two tables (kept at most half full).
constexpr uint64_t k_per_name = 4 + 4 + 2 * 2 * 4;
constexpr uint64_t k_budget_share = 8;  // the cache keeps at most 1/8 of the memory budget

// One folder's names. Immutable once built; freed by the last unref.
struct folder_index {
    std::atomic<int32_t> refs;  // the table's reference, if kept, and one per reader
    char *path;                 // host path of the folder, the table's key
    tb1s_fstat st;              // the folder's status when the build began
    char *names;                // every name with its NUL, in the order read
    uint64_t names_len, names_cap;
    uint32_t *at;               // offsets into names, sorted by name bytes
    uint32_t *hash;             // hash of each folded name (by sorted position)
    uint32_t count, at_cap;
    uint32_t *by_fold;          // sorted position + 1 by folded hash; 0 is empty
    uint32_t *by_alias;         // the same for names that have an 8.3 alias, by its hash
    uint32_t mask;              // table size - 1 (a power of two less one)
    uint64_t bytes;             // taken from g_memory, given back when freed
};

const char *name_at(const folder_index *x, uint32_t i) { return x->names + x->at[i]; }

void destroy(folder_index *x)
{
    std::free(x->path);
    std::free(x->names);
    std::free(x->at);
    std::free(x->hash);
    std::free(x->by_fold);
    std::free(x->by_alias);
    tb1s_budget_give(&g_memory, x->bytes);
    x->~folder_index();
    std::free(x);
}

void unref(folder_index *x)
{
    if (x && x->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        destroy(x);
}

// The table of kept indexes and its totals, guarded by g_index_lock.
struct kept {
    folder_index *x;
    uint64_t used;  // g_clock at its last lookup
};
tb1s_lock g_index_lock;
kept g_kept[k_slots];
uint32_t g_max_folders = k_default_folders;
uint64_t g_max_bytes = k_default_bytes;
uint64_t g_held;   // bytes of the kept indexes
uint64_t g_clock;
std::atomic<uint64_t> g_builds{0}, g_scans{0};

// What the kept indexes may hold together: the bound set, and never more
// than an eighth of the memory budget, so that the cache cannot crowd out
// the connections whose budget it shares.
uint64_t bytes_bound()
{
    uint64_t share = tb1s_budget_limit(&g_memory) / k_budget_share;
    std::lock_guard<tb1s_lock> g(g_index_lock);
    return g_max_bytes < share ? g_max_bytes : share;
}

uint32_t fold32(uint64_t h) { return uint32_t(h ^ (h >> 32)); }

// Hash of a name's case-folded code points, equal for two names exactly
// when tb1s_ucasecmp finds them equal (an ill-formed byte stands for itself,
// above every code point, there and here).
uint32_t folded_hash(const char *s)
{
    uint64_t h = TB1S_FNV_BASIS;
    while (*s) {
        uint32_t cp = 0;
        int n = tb1s_utf8_next(s, &cp);
        if (n == 0) {
            cp = 0x110000 + uint8_t(*s);
            n = 1;
        } else {
            cp = tb1s_ufold(cp);
        }
        uint8_t b[4] = {uint8_t(cp), uint8_t(cp >> 8), uint8_t(cp >> 16), uint8_t(cp >> 24)};
        h = tb1s_fnv1a64(b, 4, h);
        s += n;
    }
    return fold32(h);
}

// Hash of an 8.3 name with ASCII letters upper-cased.
uint32_t alias_hash(const char *s)
{
    uint64_t h = TB1S_FNV_BASIS;
    for (; *s; s++) {
        auto c = uint8_t(*s >= 'a' && *s <= 'z' ? *s - 32 : *s);
        h = tb1s_fnv1a64(&c, 1, h);
    }
    return fold32(h);
}

// The 8.3 alias of a name into out[13], or false when the name has the
// 8.3 form itself (and so needs no alias).
bool alias_of(const char *name, char out[13])
{
    tb1s_name83(name, out);
    return tb1s_casecmp(out, name) != 0;
}

// Whether a client's name could be an alias: an 8.3 name with a '~'.
bool alias_like(const char *name) { return std::strlen(name) <= 12 && std::strchr(name, '~'); }

bool same_status(const tb1s_fstat &a, const tb1s_fstat &b)
{
    return a.kind == b.kind && a.dev == b.dev && a.ino == b.ino && a.mtime == b.mtime && a.size == b.size &&
           a.btime == b.btime;
}

int64_t wall_now()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Drops the least recently used kept index; false when none is kept.
// Called with g_index_lock held; the dropped index is handed to *out for
// the caller to unref once the lock is released.
bool drop_oldest(folder_index **out)
{
    kept *old = nullptr;
    for (kept &k : g_kept) {
        if (k.x && (!old || k.used < old->used))
            old = &k;
    }
    if (!old)
        return false;
    g_held -= old->x->bytes;
    *out = old->x;
    *old = kept{};
    return true;
}

// Drops every kept index, so that the memory budget can admit a build.
void drop_all_kept()
{
    folder_index *gone[k_slots] = {};
    uint32_t n = 0;
    {
        std::lock_guard<tb1s_lock> g(g_index_lock);
        while (n < k_slots && drop_oldest(&gone[n]))
            n++;
    }
    for (uint32_t i = 0; i < n; i++)
        unref(gone[i]);
}

// Bytes of the budget held for an index being built.
struct build_hold {
    uint64_t n = 0;
    build_hold() = default;
    build_hold(const build_hold &) = delete;
    build_hold &operator=(const build_hold &) = delete;
    ~build_hold() { tb1s_budget_give(&g_memory, n); }
    // Holds at least want bytes, taking 256 KiB at a time; when the budget
    // refuses, the kept indexes are dropped and the take tried once more.
    bool to(uint64_t want)
    {
        if (want <= n)
            return true;
        uint64_t chunk = std::max(want - n, uint64_t(256) << 10);
        for (int attempt = 0; attempt < 2; attempt++) {
            for (uint64_t more : {chunk, want - n}) {
                if (tb1s_budget_take(&g_memory, more)) {
                    n += more;
                    return true;
                }
            }
            if (attempt == 0)
                drop_all_kept();
        }
        return false;
    }
};

template <typename T> bool grow_array(T **p, uint32_t *cap, uint32_t need)
{
    if (need <= *cap)
        return true;
    uint32_t want = std::max(need, *cap ? *cap * 2 : 256u);
    void *q = std::realloc(*p, sizeof(T) * want);
    if (!q)
        return false;
    *p = static_cast<T *>(q);
    *cap = want;
    return true;
}

bool append_name(folder_index *x, const char *name)
{
    size_t len = std::strlen(name) + 1;
    // The whole area stays below 4 GiB, so every size here fits a size_t.
    if (x->names_len + len > UINT32_MAX || !grow_array(&x->at, &x->at_cap, x->count + 1))
        return false;
    if (x->names_len + len > x->names_cap) {
        uint64_t want = std::max(x->names_len + len, x->names_cap ? x->names_cap * 2 : 4096);
        void *q = std::realloc(x->names, size_t(want));
        if (!q)
            return false;
        x->names = static_cast<char *>(q);
        x->names_cap = want;
    }
    std::memcpy(x->names + x->names_len, name, len);  // names_len < 4 GiB
    x->at[x->count++] = uint32_t(x->names_len);
    x->names_len += len;
    return true;
}

void put_slot(uint32_t *table, uint32_t mask, uint32_t h, uint32_t pos)
{
    uint32_t i = h & mask;
    while (table[i])
        i = (i + 1) & mask;
    table[i] = pos + 1;
}

// Gives back the room the arrays grew by, sorts the names and fills the
// hash tables. False without memory.
bool finish(folder_index *x)
{
    if (x->names_len && x->names_len < x->names_cap) {
        if (void *p = std::realloc(x->names, size_t(x->names_len))) {
            x->names = static_cast<char *>(p);
            x->names_cap = x->names_len;
        }
    }
    if (x->count && x->count < x->at_cap) {
        if (void *p = std::realloc(x->at, sizeof(uint32_t) * x->count)) {
            x->at = static_cast<uint32_t *>(p);
            x->at_cap = x->count;
        }
    }
    const char *base = x->names;
    std::sort(x->at, x->at + x->count,
              [base](uint32_t a, uint32_t b) { return std::strcmp(base + a, base + b) < 0; });
    uint32_t size = 16;
    while (size < 2 * uint64_t(x->count))
        size *= 2;
    x->mask = size - 1;
    x->hash = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t) * std::max(x->count, 1u)));
    x->by_fold = static_cast<uint32_t *>(std::calloc(size, sizeof(uint32_t)));
    x->by_alias = static_cast<uint32_t *>(std::calloc(size, sizeof(uint32_t)));
    if (!x->hash || !x->by_fold || !x->by_alias)
        return false;
    for (uint32_t i = 0; i < x->count; i++) {
        x->hash[i] = folded_hash(name_at(x, i));
        put_slot(x->by_fold, x->mask, x->hash[i], i);
        char alias[13];
        if (alias_of(name_at(x, i), alias))
            put_slot(x->by_alias, x->mask, alias_hash(alias), i);
    }
    return true;
}

uint64_t index_bytes(const folder_index *x)
{
    return sizeof *x + std::strlen(x->path) + 1 + x->names_cap + uint64_t(x->at_cap) * 4 + uint64_t(x->count) * 4 +
           2 * (uint64_t(x->mask) + 1) * 4;
}

// Reads the folder into a new index with one reference. Null when it
// cannot be read, would pass the size bound, or the budget refuses it.
folder_index *build(const char *dir, const tb1s_fstat &st)
{
    void *mem = std::malloc(sizeof(folder_index));
    if (!mem)
        return nullptr;
    auto *x = new (mem) folder_index{};
    x->refs.store(1, std::memory_order_relaxed);
    x->st = st;
    size_t plen = std::strlen(dir) + 1;
    x->path = static_cast<char *>(std::malloc(plen));
    tb1s_fs_dir *d = x->path ? tb1s_fs_opendir(dir, nullptr, 0) : nullptr;
    if (!d) {
        destroy(x);
        return nullptr;
    }
    std::memcpy(x->path, dir, plen);
    uint64_t max_bytes = bytes_bound();
    build_hold hold;
    bool ok = true;
    while (const char *name = tb1s_fs_readdir(d)) {
        uint64_t need = sizeof *x + plen + x->names_len + std::strlen(name) + 1 + (uint64_t(x->count) + 1) * k_per_name;
        if (need > max_bytes || !hold.to(need) || !append_name(x, name)) {
            ok = false;
            break;
        }
    }
    ok = ok && !tb1s_fs_dir_failed(d);
    tb1s_fs_closedir(d);
    if (!ok || !finish(x) || !hold.to(index_bytes(x))) {
        destroy(x);
        return nullptr;
    }
    // The index holds exactly its own bytes from here on.
    x->bytes = index_bytes(x);
    tb1s_budget_give(&g_memory, hold.n - x->bytes);
    hold.n = 0;
    g_builds.fetch_add(1, std::memory_order_relaxed);
    return x;
}

// The kept index of `dir` with a new reference while the folder's status is
// still st; null when there is none (one that is stale is dropped).
folder_index *acquire(const char *dir, const tb1s_fstat &st)
{
    folder_index *found = nullptr, *stale = nullptr;
    {
        std::lock_guard<tb1s_lock> g(g_index_lock);
        for (kept &k : g_kept) {
            if (!k.x || std::strcmp(k.x->path, dir) != 0)
                continue;
            if (same_status(k.x->st, st)) {
                found = k.x;
                found->refs.fetch_add(1, std::memory_order_relaxed);
                k.used = ++g_clock;
            } else {
                stale = k.x;
                g_held -= k.x->bytes;
                k = kept{};
            }
            break;
        }
    }
    unref(stale);
    return found;
}

// Keeps x in the table (it gains the table's reference), dropping the
// least recently used indexes while the bounds require it, and an older
// index of the same folder.
void keep(folder_index *x)
{
    folder_index *gone[k_slots + 1] = {};
    uint32_t n = 0;
    uint64_t bound = bytes_bound();
    {
        std::lock_guard<tb1s_lock> g(g_index_lock);
        if (x->bytes > bound || g_max_folders == 0)
            return;
        for (kept &k : g_kept) {
            if (k.x && std::strcmp(k.x->path, x->path) == 0) {
                g_held -= k.x->bytes;
                gone[n++] = k.x;
                k = kept{};
            }
        }
        auto in_use = [] {
            uint32_t c = 0;
            for (const kept &k : g_kept)
                c += k.x ? 1 : 0;
            return c;
        };
        while ((in_use() >= g_max_folders || g_held + x->bytes > bound) && n <= k_slots &&
               drop_oldest(&gone[n]))
            n++;
        for (kept &k : g_kept) {
            if (!k.x) {
                x->refs.fetch_add(1, std::memory_order_relaxed);
                k = kept{x, ++g_clock};
                g_held += x->bytes;
                break;
            }
        }
    }
    for (uint32_t i = 0; i < n; i++)
        unref(gone[i]);
}

bool copy_out(const char *name, char *out, size_t cap)
{
    size_t n = std::strlen(name);
    if (n + 1 > cap)
        return false;
    std::memcpy(out, name, n + 1);
    return true;
}

int find_in(const folder_index *x, const char *name, char *out, size_t cap)
{
    uint32_t h = folded_hash(name);
    int64_t best = -1;
    for (uint32_t i = h & x->mask; x->by_fold[i]; i = (i + 1) & x->mask) {
        uint32_t pos = x->by_fold[i] - 1;
        if (x->hash[pos] != h || tb1s_ucasecmp(name_at(x, pos), name) != 0)
            continue;
        if (std::strcmp(name_at(x, pos), name) == 0)
            return copy_out(name, out, cap) ? 1 : 0;
        if (best < 0 || pos < best)
            best = pos;
    }
    if (best < 0 && alias_like(name)) {
        char alias[13];
        for (uint32_t i = alias_hash(name) & x->mask; x->by_alias[i]; i = (i + 1) & x->mask) {
            uint32_t pos = x->by_alias[i] - 1;
            if (alias_of(name_at(x, pos), alias) && tb1s_casecmp(alias, name) == 0 && (best < 0 || pos < best))
                best = pos;
        }
    }
    return best >= 0 && copy_out(name_at(x, uint32_t(best)), out, cap) ? 1 : 0;
}

// The same choice in one pass over the folder, without an index.
int scan(const char *dir, const char *name, char *out, size_t cap)
{
    g_scans.fetch_add(1, std::memory_order_relaxed);
    tb1s_fs_dir *d = tb1s_fs_opendir(dir, nullptr, 0);
    if (!d)
        return 0;
    bool may_alias = alias_like(name);
    int rank = 3;  // of out: 0 exact, 1 folded, 2 alias, 3 nothing yet
    while (const char *n = tb1s_fs_readdir(d)) {
        int r = 3;
        char alias[13];
        if (std::strcmp(n, name) == 0)
            r = 0;
        else if (tb1s_ucasecmp(n, name) == 0)
            r = 1;
        else if (may_alias && alias_of(n, alias) && tb1s_casecmp(alias, name) == 0)
            r = 2;
        if (r < rank || (r == rank && r < 3 && std::strcmp(n, out) < 0)) {
            if (copy_out(n, out, cap))
                rank = r;
        }
        if (rank == 0)
            break;
    }
    tb1s_fs_closedir(d);
    return rank < 3 ? 1 : 0;
}

}  // namespace

int tb1s_index_find(const char *dir, const char *name, char *out, size_t cap)
{
    if (cap == 0)
        return 0;
    out[0] = 0;
    tb1s_fstat st{};
    if (!*name || tb1s_fs_stat(dir, &st) != 0 || st.kind != FS_KIND_DIR)
        return 0;
    folder_index *x = acquire(dir, st);
    if (!x) {
        int64_t started = wall_now();
        x = build(dir, st);
        if (!x)
            return scan(dir, name, out, cap);
        tb1s_fstat now{};
        if (st.mtime + k_settle_s < started && tb1s_fs_stat(dir, &now) == 0 && same_status(now, st))
            keep(x);
    }
    int rc = find_in(x, name, out, cap);
    unref(x);
    return rc;
}

tb1s_index_stats tb1s_index_stats_now()
{
    tb1s_index_stats s{};
    std::lock_guard<tb1s_lock> g(g_index_lock);
    for (const kept &k : g_kept)
        s.folders += k.x ? 1 : 0;
    s.bytes = g_held;
    s.builds = g_builds.load(std::memory_order_relaxed);
    s.scans = g_scans.load(std::memory_order_relaxed);
    return s;
}

void tb1s_index_limits(uint32_t max_folders, uint64_t max_bytes)
{
    folder_index *gone[k_slots] = {};
    uint32_t n = 0;
    {
        std::lock_guard<tb1s_lock> g(g_index_lock);
        g_max_folders = std::min(max_folders, k_slots);
        g_max_bytes = max_bytes;
        auto count = [] {
            uint32_t c = 0;
            for (const kept &k : g_kept)
                c += k.x ? 1 : 0;
            return c;
        };
        while ((count() > g_max_folders || g_held > g_max_bytes) && n < k_slots && drop_oldest(&gone[n]))
            n++;
    }
    for (uint32_t i = 0; i < n; i++)
        unref(gone[i]);
}

void tb1s_index_clear() { drop_all_kept(); }

}  // namespace tb1s
