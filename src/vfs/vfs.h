// Share resolution and folder listing: turns a share name and a validated
// share-relative path into a host object inside the share's root, lists
// folders into sorted snapshots, looks single names up, and gives names
// their 8.3 form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cfg/shares.h"
#include "fs/fs.h"
#include "util/budget.h"
#include "util/limits.h"

namespace tb1s {

enum : int32_t { VFS_NONE = 0, VFS_DIR = 1, VFS_FILE = 2, VFS_IPC = 3 };

struct tb1s_vres {
    int32_t kind;      // VFS_*
    char path[TB1S_HOST_PATH_CAP];  // canonical host path of the object; empty for VFS_IPC
    tb1s_share share;  // private copy of the share record used
    tb1s_fstat st;     // status of the object, following links (not for VFS_IPC)
};

struct tb1s_vent {
    char *name;           // owned, 1..255 bytes of UTF-8
    int32_t kind;         // 0 file, 1 folder, 2 link to an object inside the share
    int32_t target_kind;  // for a link, the target's kind (0 or 1); else equal to kind
    uint64_t size;        // of the target, for a link
    int64_t mtime, atime, btime;
    uint64_t dev, ino;    // identity of what the child names (for a link, of its target, as a query
                          // of the link's name reports it: searches and queries give one file id)
};

// Everything here runs on connection threads on what a client asked for:
// results say what happened (with a trace line for a refused escape or
// listing), and the host's error slot is never written.

// 0, or -1 when there is no such object in the share (or it lies outside).
int tb1s_vfs_resolve(const char *share, const char *rel, tb1s_vres *out);
// Opens for reading the regular file at `path`, the canonical host path a
// resolution in `share` gave, as it is on disk now. It is kept only when the
// object actually opened lies inside the share: a folder on the way swapped
// for a link that leads out of the share since the resolution is refused
// and counted in path_refused. *st (when given) is the status of the opened
// file. Null on any failure; no message.
tb1s_fs_file *tb1s_vfs_open(const tb1s_share *share, const char *path, tb1s_fstat *st);
// Lists a VFS_DIR into a malloc'ed array sorted by name bytes (at most
// 100,000 entries), enumerating the folder actually opened, which must lie
// inside the share (an escape since the resolution is counted in
// path_refused). The array holds no spare room. 0; -1 when `dir` is no
// folder or cannot be listed (any more) inside the share; -2, and nothing
// kept, as soon as the names read would hold
// more than max_bytes (as tb1s_vfs_bytes counts), before any child is
// looked at, so a refusal costs little more than reading the names.
// With a budget, those bytes are also taken from it as the names are read
// (-2 as soon as it refuses, everything given back); after a success it
// holds exactly tb1s_vfs_bytes of the listing for the caller, who gives
// them back when the listing is freed.
int tb1s_vfs_list(const tb1s_vres *dir, tb1s_vent **out, int32_t *count, uint64_t max_bytes,
                  tb1s_budget *memory = nullptr);
// Describes the one child of a VFS_DIR that a single name (no wildcard)
// designates, as the folder's listing would show it: the name spelled
// exactly so, else the first in byte order equal to it under case folding,
// else the first whose 8.3 alias it is (the case index, vfs/index.h), so
// that the folder is not read at all for an exact name and once for the
// others until it changes. Checked like a listing: the folder opened must
// lie inside the share, and a child that a listing leaves out is not found.
// 0 with *out filled (its name owned, freed with std::free), -1 when there
// is no such child, -2 when the folder cannot be opened (any more) inside
// the share.
int tb1s_vfs_lookup(const tb1s_vres *dir, const char *name, tb1s_vent *out);
void tb1s_vfs_free(tb1s_vent *v, int32_t count);
// The heap memory a listing holds: the array and every name, with an
// allowance for the allocator's own bookkeeping of each name.
uint64_t tb1s_vfs_bytes(const tb1s_vent *v, int32_t count);
// The same for one entry whose name has name_len bytes.
uint64_t tb1s_vfs_entry_bytes(size_t name_len);

// The 8.3 name of a name, as searches show it to clients without long
// names and as such clients send it back: the name itself with ASCII
// letters upper-cased when it already has that form (1 to 8 characters, or
// 1 to 8, a dot and 1 to 3, each printable ASCII other than space and
// "*+,./:;<=>?[\]|); else an alias made from the name alone: up to 2 8.3
// characters of its base, '~', base-36 digits of the name's FNV-1a hash to
// 8 characters in all, and up to 3 8.3 characters of its extension after a
// dot ("a long name.text" -> "AL~?????.TEX"). A name always gets the same
// alias, in every folder, listing and process; two names of one folder
// share one about once in 60 million pairs with the same first letters,
// and then the alias designates the first of them in byte order. "." and
// ".." stay as they are. The length written to out[13] (NUL-terminated);
// 0 for an empty name.
uint32_t tb1s_name83(const char *name, char out[13]);

// The parts below are shared by the resolution and listing files (and tests).

// 1 if the canonical host path lies within the share: equal to its root, or
// (for a folder share) below it at a separator boundary. Byte for byte.
int inside(const char *path, const tb1s_share *share);
// Describes the child `name` of the open folder `d` (whose host path is
// `dir`) of the share, looked up in the folder the handle opened. 0, or -1
// when the child is not listed (odd name, device or pipe, link leaving the
// share).
int make_entry(const tb1s_share *share, tb1s_fs_dir *d, const char *dir, const char *name, tb1s_vent *out);
// Joins a host folder path and a '/'-separated relative path with the
// platform separator (none added after a root that already ends in one).
// False when the result and its NUL do not fit cap bytes.
bool join_path(const char *dir, const char *rel, char *out, size_t cap);
// Byte order of the names, as strcmp.
int vent_cmp(const tb1s_vent *a, const tb1s_vent *b);

// Maps a share-relative path of a folder share to the host path of what it
// names, component by component, the way a Windows server finds names: a
// component that exists under its exact spelling (in any case where the
// host ignores case) is taken as it is; otherwise the child of that folder
// equal to it under Unicode simple case folding, the first in byte order
// when several are, else the child whose 8.3 alias it is (the case index,
// vfs/index.h, so the folder is read once until it changes). A
// component that matches nothing is kept as given, and so is the rest. Only
// names are chosen here: links are followed, and containment checked, by the
// caller on the result. False when the host path and its NUL exceed cap.
bool map_names(const char *root, const char *rel, char *out, size_t cap);
// The entry of a sorted listing that a single name (no wildcard) designates
// in the same way: the exact name, else the first equal under case folding.
// Its index, or -1.
int32_t pick_name(const tb1s_vent *v, int32_t count, const char *name);

}  // namespace tb1s
