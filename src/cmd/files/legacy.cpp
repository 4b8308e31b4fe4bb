// The information commands of the clients before NT LM 0.12:
// QUERY_INFORMATION (by path), QUERY_INFORMATION2 (by handle),
// QUERY_INFORMATION_DISK and CHECK_DIRECTORY. Their times are the host's
// local time, as those clients show them. None of them opens anything on
// disk or changes the session.
#include "cmd/files/files.h"
#include "cmd/files/info.h"
#include "cmd/files/shared.h"
#include "util/limits.h"

namespace tb1s {

namespace {

// CHECK_DIRECTORY of a folder that is not there, in the DOS form its
// clients test for: ERRDOS/ERRbadpath.
constexpr uint32_t k_dos_bad_path = tb1s_dos(TB1S_ERRDOS, 3);

// QUERY_INFORMATION_DISK reports 16-bit counts of allocation units. Units
// grow by powers of two from 1 MiB until the total fits; a volume larger
// than 65535 units of the largest size (1 GiB: 32768 blocks of 32768
// bytes, the most the 16-bit fields hold) is reported as that many.
constexpr uint64_t k_mib = uint64_t(1) << 20;
constexpr uint32_t k_max_units = 0xFFFF;
constexpr uint64_t k_max_unit_mib = 1024;
constexpr uint32_t k_block_size = 512;      // bytes per block while a unit has at most 32768 blocks
constexpr uint32_t k_max_blocks = 32768;    // blocks per unit at most; the block size grows beyond

struct disk_units {
    uint32_t total, blocks_per_unit, block_size, free;
};

disk_units units_of(uint64_t total_mib, uint64_t free_mib)
{
    uint64_t unit = 1;  // MiB per unit
    while (total_mib / unit > k_max_units && unit < k_max_unit_mib)
        unit *= 2;
    uint64_t blocks = unit * (k_mib / k_block_size);
    uint64_t size = k_block_size;
    while (blocks > k_max_blocks) {
        blocks /= 2;
        size *= 2;
    }
    auto count = [&](uint64_t mib) { return uint32_t(mib / unit > k_max_units ? k_max_units : mib / unit); };
    uint32_t total = count(total_mib), avail = count(free_mib);
    return disk_units{total, uint32_t(blocks), uint32_t(size), avail < total ? avail : total};
}

}  // namespace

// Attributes, the UTIME of the last write (seconds since 1970 as the host's
// local clock shows them) and the 32-bit size.
void cmd_query_information(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    char rel[TB1S_VPATH_CAP];
    if (!core_path(s, req, rep, rel))
        return;
    tb1s_vres r;
    if (tb1s_vfs_resolve(req->tree->share, rel, &r) != 0) {
        rep_error(s, rep, NT_STATUS_OBJECT_NAME_NOT_FOUND, TB1S_DOS_NOT_FOUND);
        return;
    }
    rep->wc = 10;
    w16(&rep->buf, tb1s_attr(r.kind == VFS_DIR));
    w32(&rep->buf, tb1s_utime(sess_local(s, r.st.mtime)));
    w32(&rep->buf, tb1s_size32(r.st.size));
    static constexpr uint8_t reserved[10] = {};
    tb1s_buf_put(&rep->buf, reserved, sizeof reserved);
    w16(&rep->buf, 0);  // ByteCount
}

// By handle, from the status snapshot of the open: the DOS dates and times
// of creation, last access and last write in local time, the 32-bit size
// and allocation, the attributes.
void cmd_query_information2(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    const tb1s_file *f = req->file;
    if (f->pipe) {
        rep_error(s, rep, NT_STATUS_NOT_SUPPORTED, TB1S_DOS_SRV_ERROR);
        return;
    }
    const tb1s_fstat &st = f->st;
    tb1s_buf *b = &rep->buf;
    rep->wc = 11;
    tb1s_put_dos_stamp(b, sess_local(s, st.btime));
    tb1s_put_dos_stamp(b, sess_local(s, st.atime));
    tb1s_put_dos_stamp(b, sess_local(s, st.mtime));
    w32(b, tb1s_size32(st.size));
    w32(b, tb1s_size32(tb1s_alloc_size(st.size)));
    w16(b, tb1s_attr(f->dir != 0));
    w16(b, 0);  // ByteCount
}

// The size and free space of the tree's volume in units that fit the
// 16-bit counts.
void cmd_query_information_disk(tb1s_session *, tb1s_req *req, tb1s_reply *rep)
{
    uint64_t total = 0, avail = 0;
    share_space(req->tree, &total, &avail);
    disk_units u = units_of(total, avail);
    tb1s_buf *b = &rep->buf;
    rep->wc = 5;
    w16(b, u.total);
    w16(b, u.blocks_per_unit);
    w16(b, u.block_size);
    w16(b, u.free);
    w16(b, 0);  // Reserved
    w16(b, 0);  // ByteCount
}

void cmd_check_directory(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    char rel[TB1S_VPATH_CAP];
    if (!core_path(s, req, rep, rel))
        return;
    tb1s_vres r;
    if (tb1s_vfs_resolve(req->tree->share, rel, &r) != 0 || r.kind != VFS_DIR) {
        rep_error(s, rep, NT_STATUS_OBJECT_PATH_NOT_FOUND, k_dos_bad_path);
        return;
    }
    // Success has no words: WordCount 0, ByteCount 0.
}

}  // namespace tb1s
