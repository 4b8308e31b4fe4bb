// The information queries of TRANSACTION2: QUERY_PATH_INFORMATION,
// QUERY_FILE_INFORMATION and QUERY_FS_INFORMATION. None of them opens
// anything on disk or changes the session.
#include <cstring>

#include "cmd/files/info.h"
#include "cmd/files/files.h"
#include "cmd/files/shared.h"
#include "sess/trans.h"
#include "util/limits.h"
#include "util/text.h"
#include "util/vpath.h"

namespace tb1s {

namespace {

constexpr int32_t k_rel_cap = TB1S_VPATH_CAP;

// The data block of one answer, built through the buffer's appenders.
struct out {
    tb1s_buf b{};
    out() = default;
    out(const out &) = delete;
    out &operator=(const out &) = delete;
    ~out() { tb1s_buf_free(&b); }
    void u16(uint32_t v) { w16(&b, v); }
    void u32(uint32_t v) { w32(&b, v); }
    void u64(uint64_t v) { w64(&b, v); }
    void time(int64_t t) { wtime(&b, t); }
    void dos(int64_t t) { tb1s_put_dos_stamp(&b, t); }
    void zeros(uint32_t k)
    {
        for (uint32_t i = 0; i < k; i++)
            tb1s_buf_byte(&b, 0);
    }
    void raw(const void *p, uint32_t k) { tb1s_buf_put(&b, p, k); }
    // The answer as the reply's data block; INSUFFICIENT_RESOURCES when the
    // block could not be built.
    void send(tb1s_session *s, tb1s_reply *rep) const
    {
        if (b.oom) {
            rep_error(s, rep, NT_STATUS_INSUFFICIENT_RESOURCES);
            return;
        }
        trans2_reply(s, rep, nullptr, 0, b.data, uint32_t(b.len));
    }
};

// The name of a file's unnamed data stream, "::$DATA" in UTF-16LE.
constexpr uint8_t k_data_stream[14] = {':', 0, ':', 0, '$', 0, 'D', 0, 'A', 0, 'T', 0, 'A', 0};

// What the file levels report, from a resolution or an open-file snapshot.
struct info {
    bool dir;
    uint64_t size;
    int64_t mtime, atime, btime;
    uint64_t ino;                // the host file's identity (inode, file index)
    const char *leaf;            // last component of the name ("" for a share's root); null when unknown
    const tb1s_share *share;     // the share of the object and
    const char *path;            // its canonical host path
};

info from_stat(const tb1s_fstat &st, bool dir, const char *leaf, const tb1s_share &share, const char *path)
{
    return info{dir, st.size, st.mtime, st.atime, st.btime, st.ino, leaf, &share, path};
}

// The last component of a share-relative path ('/'-separated).
const char *leaf_of(const char *rel)
{
    const char *slash = std::strrchr(rel, '/');
    return slash ? slash + 1 : rel;
}

// The creation, access, write and change times; the creation time stands
// in for the change time, which the host does not keep apart.
void times(out *o, const info &x)
{
    o->time(x.btime);
    o->time(x.atime);
    o->time(x.mtime);
    o->time(x.btime);
}

// The levels of the LANMAN clients: DOS dates and times in the host's
// local time, 32-bit sizes; the EA size of level 2 follows.
void standard(const tb1s_session *s, const info &x, bool ea_size, out *o)
{
    o->dos(sess_local(s, x.btime));
    o->dos(sess_local(s, x.atime));
    o->dos(sess_local(s, x.mtime));
    o->u32(tb1s_size32(x.size));
    o->u32(tb1s_size32(tb1s_alloc_size(x.size)));
    o->u16(tb1s_attr(x.dir));
    if (ea_size)
        o->u32(0);  // no extended attributes
}

// Lays out a file information level; false for a level not served. The
// request's encoding picks that of the names.
bool file_level(const tb1s_session *s, uint32_t level, const info &x, out *o)
{
    bool unicode = s->unicode != 0;
    switch (level) {
    case 0x0001:  // SMB_INFO_STANDARD, 22 bytes
    case 0x0002:  // SMB_INFO_QUERY_EA_SIZE, 26 bytes
        standard(s, x, level == 0x0002, o);
        return true;
    case 0x0101:  // basic
        times(o, x);
        o->u32(tb1s_attr(x.dir));
        o->u32(0);
        return true;
    case 0x0102:  // standard
        o->u64(tb1s_alloc_size(x.size));
        o->u64(x.size);
        o->u32(1);  // links
        o->raw("\0", 1);  // delete pending
        o->raw(x.dir ? "\1" : "\0", 1);
        // Two reserved bytes close the record at 24 bytes: smbclient
        // refuses a shorter answer as an invalid network response.
        o->zeros(2);
        return true;
    case 0x0107: {  // all: basic, standard with its 2 reserved bytes, the EA size, the name
        times(o, x);
        o->u32(tb1s_attr(x.dir));
        o->u32(0);
        o->u64(tb1s_alloc_size(x.size));
        o->u64(x.size);
        o->u32(1);
        o->raw("\0", 1);
        o->raw(x.dir ? "\1" : "\0", 1);
        o->zeros(2);
        o->u32(0);  // EA size
        uint64_t at = o->b.len;
        o->u32(0);  // FileNameLength, patched below
        uint32_t n = put_share_name(&o->b, *x.share, x.path, unicode);
        buf_patch32(&o->b, at, n);
        return true;
    }
    case 0x0108: {  // alternate name: the short name a search reports, or none
        if (!x.leaf)
            return false;
        uint8_t sn[24];
        uint32_t k = tb1s_short_name(x.leaf, unicode, sn);
        o->u32(k);
        o->raw(sn, k);
        return true;
    }
    case 0x03EE:  // internal (pass-through): the index number the ID search levels report too
        o->u64(x.ino);
        return true;
    case 0x03FE:  // streams: a file has its one unnamed data stream, a folder none
        if (x.dir)
            return true;
        o->u32(0);  // no next entry
        o->u32(sizeof k_data_stream);
        o->u64(x.size);
        o->u64(tb1s_alloc_size(x.size));
        o->raw(k_data_stream, sizeof k_data_stream);
        return true;
    case 0x0200:  // Unix-style: raw seconds and a file type mode
        o->u64(x.size);
        o->u64(tb1s_alloc_size(x.size));
        o->u64(uint64_t(x.mtime));
        o->u64(uint64_t(x.atime));
        o->u64(uint64_t(x.btime));
        o->zeros(40);
        o->u32(x.dir ? 0x4000 : 0x8000);
        o->zeros(20);
        return true;
    default:
        return false;
    }
}

// Decodes and validates a path name. 0, or the status to answer with
// (the caller picks the DOS pair).
uint32_t path_of(const tb1s_session *s, tb1s_rd r, char *rel)
{
    char name[TB1S_NAME_MAX];
    if (name_to_utf8(s, &r, name) != 0)
        return NT_STATUS_INVALID_PARAMETER;
    if (tb1s_vpath(name, rel, k_rel_cap) != 0)
        return NT_STATUS_OBJECT_NAME_INVALID;
    return 0;
}

// Volume label and file system name, in UTF-16LE.
constexpr uint8_t k_label[14] = {'T', 0, 'A', 0, 'L', 0, 'V', 0, 'E', 0, 'R', 0, 'N', 0};
constexpr uint8_t k_fs_name[10] = {'N', 0, 'T', 0, 'F', 0, 'S', 0, 0, 0};
// Device information: the device types and characteristics reported.
constexpr uint32_t k_device_disk = 0x07;        // FILE_DEVICE_DISK
constexpr uint32_t k_device_named_pipe = 0x11;  // FILE_DEVICE_NAMED_PIPE
constexpr uint32_t k_device_read_only = 0x02;   // FILE_READ_ONLY_DEVICE: nothing served is ever written
constexpr uint32_t k_device_mounted = 0x20;     // FILE_DEVICE_IS_MOUNTED

}  // namespace

void cmd_query_path(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    tb1s_rd p = req->trans->params;
    uint32_t level = rd_u16(&p);
    rd_skip(&p, 4);  // reserved
    if (p.err) {
        rep_error(s, rep, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID);
        return;
    }
    char rel[k_rel_cap];
    if (uint32_t st = path_of(s, p, rel)) {
        rep_error(s, rep, st, st == NT_STATUS_INVALID_PARAMETER ? TB1S_DOS_INVALID : TB1S_DOS_BAD_NAME);
        return;
    }
    tb1s_vres r;
    if (tb1s_vfs_resolve(req->tree->share, rel, &r) != 0) {
        rep_error(s, rep, NT_STATUS_OBJECT_NAME_NOT_FOUND, TB1S_DOS_NOT_FOUND);
        return;
    }
    out o;
    if (!file_level(s, level, from_stat(r.st, r.kind == VFS_DIR, leaf_of(rel), r.share, r.path), &o)) {
        rep_error(s, rep, NT_STATUS_INVALID_INFO_CLASS, TB1S_DOS_INVALID);
        return;
    }
    o.send(s, rep);
}

void cmd_query_file(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    tb1s_rd p = req->trans->params;
    rd_u16(&p);  // FID: dispatch has found the file
    uint32_t level = rd_u16(&p);
    if (p.err) {
        rep_error(s, rep, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID);
        return;
    }
    const tb1s_file *f = req->file;
    if (f->pipe) {
        rep_error(s, rep, NT_STATUS_NOT_SUPPORTED, TB1S_DOS_SRV_ERROR);
        return;
    }
    out o;
    // An open file keeps its host path only, not the name the client opened,
    // so it has no alternate name to report.
    if (!file_level(s, level, from_stat(f->st, f->dir != 0, nullptr, f->share, f->path), &o)) {
        rep_error(s, rep, NT_STATUS_INVALID_INFO_CLASS, TB1S_DOS_INVALID);
        return;
    }
    o.send(s, rep);
}

void cmd_query_fs(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    tb1s_rd p = req->trans->params;
    uint32_t level = rd_u16(&p);
    if (p.err) {
        rep_error(s, rep, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID);
        return;
    }
    const tb1s_tree *tree = req->tree;
    out o;
    switch (level) {
    case 0x0102: {  // volume: the serial number follows the share name as the client wrote it
        uint64_t h = tb1s_fnv1a64(tree->share, std::strlen(tree->share), TB1S_FNV_BASIS);
        o.u64(0);
        o.u32(uint32_t(h));
        o.u32(sizeof k_label);
        o.u16(0);
        o.raw(k_label, sizeof k_label);
        break;
    }
    case 0x0103:  // size: nothing is ever reported as allocated
        o.u64(0);
        o.u64(0);
        o.u32(1);
        o.u32(512);
        break;
    case 0x0104:  // device: a disk, read-only and mounted; IPC$ a named pipe
        o.u32(tree->ipc ? k_device_named_pipe : k_device_disk);
        o.u32(tree->ipc ? 0 : k_device_read_only | k_device_mounted);
        break;
    case 0x0105:  // attribute
        o.u32(0x00040007);
        o.u32(255);
        o.u32(sizeof k_fs_name);
        o.raw(k_fs_name, sizeof k_fs_name);
        break;
    case 0x03EF: {  // full size, in 1 MiB units of 2048 sectors
        uint64_t total, avail;
        share_space(tree, &total, &avail);
        o.u64(total);
        o.u64(avail);
        o.u64(avail);
        o.u32(2048);
        o.u32(512);
        break;
    }
    default:
        rep_error(s, rep, NT_STATUS_INVALID_INFO_CLASS, TB1S_DOS_INVALID);
        return;
    }
    o.send(s, rep);
}

}  // namespace tb1s
