// What the handlers of the file commands share among themselves: finding
// and recording an open, the name fields of the older commands, the space
// of a tree's volume and the share-relative name of a host object.
#pragma once

#include <cstdint>

#include "sess/dispatch.h"
#include "util/limits.h"

namespace tb1s {

// An open refused for any reason: the status in the request's form, counted
// in open_refused.
void open_refuse(tb1s_session *s, tb1s_reply *rep, uint32_t nt, uint32_t dos);
void open_refuse(tb1s_session *s, tb1s_reply *rep, uint32_t nt);
// An open refused because it asked to write, create or truncate: ACCESS_DENIED
// through refuse_change (a write_refused event naming `name`), counted in
// mutating_refused and in open_refused. Nothing has been looked up.
void open_refuse_change(tb1s_session *s, tb1s_reply *rep, const char *name);

// Resolves a client's name on a tree of a share: validated (tb1s_vpath; a
// refusal counts in path_refused) and looked up (tb1s_vfs_resolve). 0, or
// the status to refuse with and its DOS pair in *dos (0: the table's).
uint32_t open_resolve(tb1s_session *s, const tb1s_tree *tree, const char *name, tb1s_vres *res, uint32_t *dos);
// A new open-file record of what open_resolve found (or of the pipe, on
// IPC$), at the head of the session's list, counted in opens, stamped with
// the share table's version read before the name was resolved; null when
// the session holds max_handles already or memory is short.
tb1s_file *open_add(tb1s_session *s, const tb1s_tree *tree, const tb1s_vres &res, uint64_t shares_seen);

// A name field of an AndX command: the bytes of r up to the name's NUL
// (a 16-bit unit of 0 in Unicode), behind the pad byte that aligns a
// Unicode name to an even offset of the message when the field starts at
// an odd one. Decoded into out[TB1S_NAME_MAX]; 0, or -1 when it does not
// convert.
int andx_name(const tb1s_session *s, const tb1s_req *req, tb1s_rd r, char *out);
// The name of a core command (QUERY_INFORMATION, OPEN, CHECK_DIRECTORY,
// ...): a buffer-format byte after the ByteCount, then the name to the end
// of the message (its terminator dropped), behind the pad byte of a
// Unicode name at an odd offset; decoded into out[TB1S_NAME_MAX]. 0, or
// INVALID_PARAMETER for a request that ends before its ByteCount or a name
// that does not convert.
uint32_t core_name(const tb1s_session *s, const tb1s_req *req, char *out);
// The same name validated into rel[TB1S_VPATH_CAP]. false after setting
// the error: INVALID_PARAMETER as above, OBJECT_NAME_INVALID for a name
// the validator refuses, both with the DOS pair 1/6 of these commands.
bool core_path(tb1s_session *s, const tb1s_req *req, tb1s_reply *rep, char *rel);

// Space of the tree's share in 1 MiB units: total and free. A share that is
// gone, a root whose space cannot be read and the pipe share get a fixed
// 1 TiB volume with 512 GiB free.
void share_space(const tb1s_tree *tree, uint64_t *total, uint64_t *avail);

// Appends the name of the host object at `path` (a canonical path inside
// `share`) as the share's clients see it: "\" and the components below the
// share's root joined with "\" ("\" alone for the root, and for the file of
// a single-file share), UTF-16LE without terminator when `unicode`, else
// the UTF-8 bytes. The bytes appended.
uint32_t put_share_name(tb1s_buf *b, const tb1s_share &share, const char *path, bool unicode);

}  // namespace tb1s
