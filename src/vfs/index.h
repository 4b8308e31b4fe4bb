// The case index: a process-wide cache of the names of host folders, so
// that a name a client spells in another letter case, or by its 8.3 alias,
// is found without reading the whole folder at every request. Share
// resolution (map_names) and the single-name searches ask it; a folder is
// read once, and again only when it has changed.
//
// Locking: g_index_lock (index.cpp), a lock of the cache's own, guards the
// table of cached folders, their use clock and the totals below. It is held
// only to find, insert or drop a table entry: never across a file system
// call, a build or a lookup. A built index never changes; lookups read it
// through a shared reference taken under the lock, so a folder dropped
// from the table meanwhile stays whole until its last reader is done, and
// that reader frees it.
//
// Freshness: every lookup first takes the status of the folder (one call)
// and uses the cached index only while the folder's volume, file id,
// modification time, size and change (or birth) time are those recorded
// when it was built. Adding, removing or renaming an entry sets the
// folder's modification time to the current time, so any such change after
// the build shows, provided the recorded time lies in an earlier second
// than any later change can carry: an index is kept only when the folder's
// modification time was more than 2 seconds older than the build's start
// (times are seen in whole seconds; FAT keeps them to 2 s). A folder changed
// more recently is indexed for the one lookup and not kept, so a folder that
// changes all the time costs what reading it costs, never a stale answer.
// Limits: a program that sets a folder's modification time back to the
// recorded value after changing it, a host clock behind the file system's
// clock by more than those 2 seconds, or a file system that does not update
// folder times at once (some network file systems cache them for a few
// seconds) can leave an index stale for as long as that lasts. It then
// misses a name added in another case or by its alias (the exact spelling
// is always looked up on disk first), or finds a removed one, which the
// caller's own status call then fails. An index only ever chooses a name
// of the folder; the caller opens and checks what it names.
//
// Bounds: at most 64 folders and 32 MiB of indexes are kept, and never more
// than an eighth of the process's memory budget (g_memory, the option
// max_memory_mb), the least recently used dropped first; the bytes of every
// index, kept or not, are taken from that budget for as long as it exists.
// The kept indexes outlive the connections that asked for them: the budget
// holds their bytes (tb1s_index_stats_now().bytes) while no connection is
// open. A folder whose index would not
// fit, or that the budget refuses, is read through once for the lookup
// without an index, holding no more than one name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tb1s {

// The child of the host folder `dir` (a host path) that `name` designates:
// the child spelled exactly so; else the first in byte order equal to it
// under Unicode simple case folding; else the first in byte order whose
// 8.3 alias (tb1s_name83) equals it in ASCII letter case. Its name goes to
// out[cap]. 1 when found, 0 when no child matches (or the folder cannot be
// read, or the name and its NUL do not fit cap).
int tb1s_index_find(const char *dir, const char *name, char *out, size_t cap);

struct tb1s_index_stats {
    uint64_t folders;  // indexes kept now
    uint64_t bytes;    // what they hold
    uint64_t builds;   // indexes built since the process started
    uint64_t scans;    // lookups that read a folder through without keeping an index
};
tb1s_index_stats tb1s_index_stats_now();
// Replaces the bounds (tests): at most max_folders indexes and max_bytes
// together; an index larger than max_bytes is never built. Drops what
// exceeds them.
void tb1s_index_limits(uint32_t max_folders, uint64_t max_bytes);
// Drops every kept index (tests, and a host that wants the memory back).
void tb1s_index_clear();

}  // namespace tb1s
