// The information levels of TRANS2 FIND_FIRST2 and FIND_NEXT2: one entry of
// a listing in the form of each level served.
#pragma once

#include <cstdint>

#include "sess/session.h"
#include "util/buf.h"
#include "vfs/vfs.h"

namespace tb1s {

// How the entries of one reply are written.
struct tb1s_find_form {
    uint32_t level;
    bool unicode;      // names in UTF-16LE, else their bytes as they are
    bool short_names;  // levels 1 and 2 for a client without long names: 8.3 names
    bool keys;         // levels 1 and 2: each entry begins with its resume key
};

// Whether a level is served.
bool find_level_known(uint32_t level);
// Levels 1 and 2 are packed one entry after another; the others are
// chained by NextEntryOffset.
inline bool find_level_packed(uint32_t level) { return level < 0x100; }

// The name an entry carries at this form: its own, or its 8.3 name, into
// out[256]. Its byte length.
uint32_t find_entry_name(const tb1s_vent &v, const tb1s_find_form &f, char out[256]);

enum class tb1s_put : uint8_t {
    ok,       // written, padded for the next entry
    last,     // written without its padding, which did not fit: nothing can follow it
    skip,     // the name cannot be carried at this level: the entry is left out
    no_room,  // the entry is longer than room: nothing written
};

// Appends one entry whose FileIndex (and resume key) is `index`, within
// room bytes. A chained entry is written with NextEntryOffset 0, for the
// caller to patch when another follows. DOS dates and times (levels 1 and
// 2) are the host's local time as the session sees it.
tb1s_put put_find_entry(const tb1s_session *s, tb1s_buf *b, const tb1s_vent &v, uint32_t index,
                        const tb1s_find_form &f, uint64_t room);

}  // namespace tb1s
