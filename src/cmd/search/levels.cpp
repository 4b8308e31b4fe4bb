// The entries of the FIND levels. The NT levels (0x101 and up) share one
// head (NextEntryOffset, FileIndex, four times, sizes, attributes, the
// name's length) and differ in what follows it; levels 1 and 2 carry DOS
// dates and 32-bit sizes and a counted, terminated name.
#include "cmd/search/levels.h"

#include <cstring>

#include "cmd/files/info.h"
#include "util/text.h"

namespace tb1s {

namespace {

constexpr uint32_t k_standard = 0x0001;  // SMB_INFO_STANDARD
constexpr uint32_t k_ea_size = 0x0002;   // SMB_INFO_QUERY_EA_SIZE
constexpr uint32_t k_dir = 0x0101;       // FILE_DIRECTORY_INFO
constexpr uint32_t k_full = 0x0102;      // FILE_FULL_DIRECTORY_INFO
constexpr uint32_t k_both = 0x0104;      // FILE_BOTH_DIRECTORY_INFO
constexpr uint32_t k_id_full = 0x0105;   // FILE_ID_FULL_DIRECTORY_INFO
constexpr uint32_t k_id_both = 0x0106;   // FILE_ID_BOTH_DIRECTORY_INFO

struct nt_level {
    uint32_t level;
    uint32_t fixed;  // bytes before the name
    bool ea;         // EaSize after the name length
    bool short_name; // ShortNameLength, a reserved byte and 24 bytes of short name
    bool id;         // a reserved field and the 64-bit FileId
};

constexpr nt_level k_nt_levels[] = {
    {k_dir, 64, false, false, false},  {k_full, 68, true, false, false}, {k_both, 94, true, true, false},
    {k_id_full, 80, true, false, true}, {k_id_both, 104, true, true, true},
};

const nt_level *nt_of(uint32_t level)
{
    for (const nt_level &l : k_nt_levels) {
        if (l.level == level)
            return &l;
    }
    return nullptr;
}

constexpr uint8_t k_zeros[24] = {};

// The entry's name in the reply's encoding into wide[512]: its bytes, or -1
// when it cannot be encoded.
int32_t encode_name(const tb1s_vent &v, const tb1s_find_form &f, uint8_t wide[512])
{
    char text[256];
    uint32_t n = find_entry_name(v, f, text);
    if (!f.unicode) {
        std::memcpy(wide, text, n);
        return int32_t(n);
    }
    int32_t w = 0;
    return tb1s_utf8_to_utf16le(text, wide, 512, &w) == 0 ? w : -1;
}

tb1s_put put_nt(tb1s_buf *b, const tb1s_vent &v, uint32_t index, const tb1s_find_form &f, const nt_level &l,
                uint64_t room)
{
    uint8_t name[512];
    int32_t n = encode_name(v, f, name);
    if (n < 0)
        return tb1s_put::skip;
    auto nlen = uint32_t(n);
    // Zero bytes up to a multiple of 4 of the name. An 8-bit name always
    // gets at least one, its terminator: clients that read such names up
    // to the NUL (rather than by FileNameLength) find it. The padding of
    // the last entry of a reply may be left out where it would not fit.
    uint32_t pad = f.unicode ? (4 - nlen % 4) % 4 : 4 - nlen % 4;
    uint64_t least = l.fixed + uint64_t(nlen) + (f.unicode ? 0 : 1);
    if (least > room)
        return tb1s_put::no_room;
    bool whole = l.fixed + uint64_t(nlen) + pad <= room;
    w32(b, 0);  // NextEntryOffset, patched when another entry follows
    w32(b, index);
    wtime(b, v.btime);
    wtime(b, v.atime);
    wtime(b, v.mtime);
    wtime(b, v.btime);  // the change time is not kept apart from creation
    w64(b, v.size);
    w64(b, tb1s_alloc_size(v.size));
    w32(b, tb1s_attr(v.target_kind == FS_KIND_DIR));
    w32(b, nlen);
    if (l.ea)
        w32(b, 0);  // EaSize
    if (l.short_name) {
        uint8_t sn[24] = {};
        uint32_t snlen = tb1s_short_name(v.name, f.unicode, sn);
        tb1s_buf_byte(b, int(snlen));
        tb1s_buf_byte(b, 0);
        tb1s_buf_put(b, sn, sizeof sn);
    }
    if (l.id) {
        tb1s_buf_put(b, k_zeros, l.short_name ? 2 : 4);  // reserved
        w64(b, v.ino);
    }
    tb1s_buf_put(b, name, nlen);
    tb1s_buf_put(b, k_zeros, whole ? pad : least - l.fixed - nlen);
    return whole ? tb1s_put::ok : tb1s_put::last;
}

// A DOS date and time pair, date first, of a Unix time as the session's
// local clock shows it.
void dos_pair(tb1s_buf *b, const tb1s_session *s, int64_t t)
{
    uint32_t dt = tb1s_dos_datetime(sess_local(s, t));
    w16(b, dt >> 16);
    w16(b, dt & 0xFFFF);
}

tb1s_put put_standard(const tb1s_session *s, tb1s_buf *b, const tb1s_vent &v, uint32_t index,
                      const tb1s_find_form &f, uint64_t room)
{
    uint8_t name[512];
    int32_t n = encode_name(v, f, name);
    if (n < 0 || n > 255)
        return tb1s_put::skip;  // FileNameLength is one byte
    uint32_t term = f.unicode ? 2 : 1;
    uint64_t size = (f.keys ? 4 : 0) + (f.level == k_ea_size ? 27 : 23) + uint64_t(n) + term;
    if (size > room)
        return tb1s_put::no_room;
    if (f.keys)
        w32(b, index);
    dos_pair(b, s, v.btime);
    dos_pair(b, s, v.atime);
    dos_pair(b, s, v.mtime);
    w32(b, v.size > UINT32_MAX ? UINT32_MAX : uint32_t(v.size));
    uint64_t alloc = tb1s_alloc_size(v.size);
    w32(b, alloc > UINT32_MAX ? UINT32_MAX : uint32_t(alloc));
    w16(b, tb1s_attr(v.target_kind == FS_KIND_DIR));
    if (f.level == k_ea_size)
        w32(b, 0);  // EaSize
    tb1s_buf_byte(b, n);
    tb1s_buf_put(b, name, uint64_t(n));
    tb1s_buf_put(b, k_zeros, term);
    return tb1s_put::ok;
}

}  // namespace

bool find_level_known(uint32_t level) { return level == k_standard || level == k_ea_size || nt_of(level); }

uint32_t find_entry_name(const tb1s_vent &v, const tb1s_find_form &f, char out[256])
{
    if (f.short_names) {
        char n83[13];
        uint32_t n = tb1s_name83(v.name, n83);
        std::memcpy(out, n83, n + 1);
        return n;
    }
    tb1s_strlcpy(out, v.name, 256);
    return uint32_t(std::strlen(out));
}

tb1s_put put_find_entry(const tb1s_session *s, tb1s_buf *b, const tb1s_vent &v, uint32_t index,
                        const tb1s_find_form &f, uint64_t room)
{
    if (const nt_level *l = nt_of(f.level))
        return put_nt(b, v, index, f, *l, room);
    return put_standard(s, b, v, index, f, room);
}

}  // namespace tb1s
