// Encodings the file commands share: the two attribute values the server
// reports, the allocation size, and the DOS date and time and the UTIME of
// the older commands and levels. Everything served is read-only, so no
// other attribute is ever set.
#pragma once

#include <cstdint>

#include "util/dostime.h"  // tb1s_dos_datetime
#include "util/buf.h"

namespace tb1s {

inline constexpr uint32_t TB1S_ATTR_DIR = 0x11;   // folder, read-only
inline constexpr uint32_t TB1S_ATTR_FILE = 0x21;  // archive, read-only

inline constexpr uint32_t tb1s_attr(bool dir) { return dir ? TB1S_ATTR_DIR : TB1S_ATTR_FILE; }

// The size rounded up to whole 64 KiB allocation units.
inline constexpr uint64_t tb1s_alloc_size(uint64_t size)
{
    return size > UINT64_MAX - 0xFFFF ? UINT64_MAX & ~uint64_t(0xFFFF) : (size + 0xFFFF) & ~uint64_t(0xFFFF);
}

// A 32-bit size field: the size, or the field's largest value for a size
// it cannot hold.
inline constexpr uint32_t tb1s_size32(uint64_t size) { return size > UINT32_MAX ? UINT32_MAX : uint32_t(size); }

// Appends the DOS date and then the time of t (as tb1s_dos_datetime
// takes it), the order of the two-word fields of QUERY_INFORMATION2 and
// the SMB_INFO_STANDARD levels.
inline void tb1s_put_dos_stamp(tb1s_buf *b, int64_t t)
{
    uint32_t v = tb1s_dos_datetime(t);
    w16(b, v >> 16);
    w16(b, v & 0xFFFF);
}
// The UTIME of t (seconds since 1970, as the local clock shows them, for
// the older commands' single-field times): 0 for a time of 0 or less, the
// field's largest value for one beyond it.
inline constexpr uint32_t tb1s_utime(int64_t t) { return t <= 0 ? 0 : t > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(t); }

// The short name of a name, as the directory search and the alternate-name
// query both report it: its 8.3 name (tb1s_name83: the name itself
// upper-cased when it has the 8.3 form, else its stable alias). Bytes
// written into out (UTF-16LE when `unicode`, else the 8.3 characters), 0
// for "." and "..", which have none.
uint32_t tb1s_short_name(const char *name, bool unicode, uint8_t out[24]);

}  // namespace tb1s
