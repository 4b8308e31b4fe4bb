// What the TRANS2 searches and the core searches share: the session's
// search entries, the snapshot a search takes of its folder under both
// memory budgets, search names and their patterns, and the matching of
// 8.3 names.
#pragma once

#include <cstdint>

#include "sess/session.h"
#include "vfs/vfs.h"

namespace tb1s {

// Search attributes (the low byte of a request's SearchAttributes).
inline constexpr uint32_t TB1S_SEARCH_VOLUME = 0x08;  // the volume label (core searches)
inline constexpr uint32_t TB1S_SEARCH_DIR = 0x10;     // folders too

// The session's first free search entry, or null.
tb1s_search *search_slot(tb1s_session *s);

// What the listings of the session's searches hold together.
uint64_t searches_held(const tb1s_session *s);

bool has_wild(const char *pattern);

// Splits a search name ("\folder\pattern", either separator) into the
// share-relative folder (validated, into rel[TB1S_VPATH_CAP]) and the
// pattern ("*" for an empty one). 0, or the status to refuse with:
// INVALID_PARAMETER for a pattern that is no pattern, OBJECT_NAME_INVALID
// for a device or stream name (a Windows host) or a folder that leaves the
// share.
uint32_t split_search_name(const char *name, char *rel, char *pattern, size_t pattern_size);

// Fills a new search (its pattern set) with its snapshot of `dir`: for a
// pattern with wildcards the folder's sorted listing, "." and ".." in front
// when `dots`; for a single name the one entry it designates
// (tb1s_vfs_lookup), or none, and the pattern becomes "*". The listing's
// bytes count against the session's search budget and are taken from the
// world's memory budget (e->memory, given back by cursor_drop). 0, or the
// status to refuse with: INSUFFICIENT_RESOURCES when either budget refuses,
// ACCESS_DENIED when the folder cannot be listed. After a refusal the
// caller drops the search.
uint32_t take_listing(tb1s_session *s, tb1s_search *e, const tb1s_vres &dir, bool dots);

// Whether an entry passes the search's attributes: folders only when the
// search asked for them.
bool attrs_admit(const tb1s_search *e, const tb1s_vent &v);

// DOS matching of an 8.3 name against a pattern, field by field: the 8
// characters of the base and the 3 of the extension, each padded with
// spaces, '?' matching any character (a space too) and '*' standing for '?'
// to the end of its field. "*.*" and "*" match every name, "*." only those
// without an extension. ASCII letters match in either case.
bool match83(const char *pattern, const char *name83);

// The 11 characters of an 8.3 name as a resume key holds it: base and
// extension, each padded with spaces, without the dot.
void fcb_name(const char *name83, uint8_t out[11]);

}  // namespace tb1s
