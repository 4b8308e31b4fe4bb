// OPEN_ANDX and the core OPEN: the opens of the clients before NT LM 0.12,
// for reading an existing file of a share. An access mode that writes, and
// an open function that creates or truncates, are refused before the name
// is looked up. Folders are not opened by these commands (their clients
// search or check a folder instead). The open-file record is the one
// NT_CREATE_ANDX makes, so reads, queries and CLOSE serve both alike.
#include "cmd/files/files.h"
#include "cmd/files/info.h"
#include "cmd/files/shared.h"
#include "util/limits.h"

namespace tb1s {

namespace {

// AccessMode: the low 3 bits say what the open may do.
constexpr uint32_t k_access_mask = 0x0007;
constexpr uint32_t k_access_read = 0;
constexpr uint32_t k_access_execute = 3;  // reading to run the file
// The bits granted back: the access and the sharing mode (never enforced:
// other openers are not blocked).
constexpr uint32_t k_granted_mask = 0x0077;
// OpenMode (OPEN_ANDX): the low 2 bits say what to do with a file that
// exists (0 fail, 1 open, 2 truncate), bit 4 whether to create a missing one.
constexpr uint32_t k_exists_mask = 0x0003;
constexpr uint32_t k_exists_open = 1;
constexpr uint32_t k_exists_truncate = 2;
constexpr uint32_t k_create = 0x0010;
// OPEN_ANDX Flags.
constexpr uint32_t k_flag_additional_info = 0x0001;
constexpr uint32_t k_flag_extended_response = 0x0010;
constexpr uint32_t k_action_opened = 1;              // OpenResults: the file existed and was opened
constexpr uint32_t k_read_rights = 0x001200A9;       // the rights of a read-only open

bool reads_only(uint32_t access)
{
    uint32_t a = access & k_access_mask;
    return a == k_access_read || a == k_access_execute;
}

// Resolves the name and records the open, refusing folders. The new
// record, or null after the refusal.
tb1s_file *open_file(tb1s_session *s, tb1s_req *req, tb1s_reply *rep, const char *name)
{
    tb1s_vres res{};
    uint32_t dos = 0;
    uint64_t shares_seen = tb1s_shares_version();
    if (uint32_t st = open_resolve(s, req->tree, name, &res, &dos)) {
        open_refuse(s, rep, st, dos ? dos : tb1s_dos_pair(st));
        return nullptr;
    }
    if (res.kind == VFS_DIR) {
        open_refuse(s, rep, NT_STATUS_FILE_IS_A_DIRECTORY);
        return nullptr;
    }
    tb1s_file *f = open_add(s, req->tree, res, shares_seen);
    if (!f)
        open_refuse(s, rep, NT_STATUS_INSUFFICIENT_RESOURCES);
    return f;
}

// The fields of an OPEN_ANDX request that decide the open.
struct open_andx_req {
    uint32_t flags;
    uint32_t access;
    uint32_t open_mode;
};

void read_open_andx(tb1s_rd w, open_andx_req *o)
{
    rd_u32(&w);  // AndX: the engine follows the chain
    o->flags = rd_u16(&w);
    o->access = rd_u16(&w);
    rd_u16(&w);  // SearchAttributes: hidden and system files are opened alike
    rd_u16(&w);  // FileAttributes: only for a file created
    rd_u32(&w);  // CreationTime: the same
    o->open_mode = rd_u16(&w);
    // AllocationSize, Timeout and Reserved follow; none plays a part.
}

// The 15 words of the answer (19 with the extended response), the
// file's attributes, time, size, rights and type only when the request
// asked for the additional information.
void reply_open_andx(tb1s_session *s, tb1s_reply *rep, const tb1s_file *f, const open_andx_req &o)
{
    bool info = (o.flags & k_flag_additional_info) != 0;
    bool extended = (o.flags & k_flag_extended_response) != 0;
    rep->wc = extended ? 19 : 15;
    tb1s_buf *b = &rep->buf;
    rep_andx_none(rep);
    w16(b, f->fid);
    w16(b, info ? tb1s_attr(false) : 0);                        // FileAttrs
    w32(b, info ? tb1s_utime(sess_local(s, f->st.mtime)) : 0);  // LastWriteTime, UTIME
    w32(b, info ? tb1s_size32(f->st.size) : 0);                 // FileDataSize
    w16(b, info ? o.access & k_granted_mask : 0);               // AccessRights granted
    w16(b, 0);                                                  // ResourceType: disk file
    w16(b, 0);                                                  // NMPipeStatus
    w16(b, k_action_opened);                                    // OpenResults: no oplock granted
    w32(b, 0);                                                  // ServerFid
    w16(b, 0);                                                  // Reserved
    if (extended) {
        w32(b, k_read_rights);  // MaximalAccessRights
        w32(b, k_read_rights);  // GuestMaximalAccessRights
    }
    w16(b, 0);  // ByteCount
}

}  // namespace

// Dispatch has checked the 15 words and the tree of a share. The name is
// read within the ByteCount, so that a command chained behind is not taken
// for part of it.
void cmd_open_andx(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    open_andx_req o{};
    read_open_andx(req->words, &o);
    char name[TB1S_NAME_MAX];
    bool name_ok = andx_name(s, req, req->bytes, name) == 0;
    if (!reads_only(o.access) || (o.open_mode & k_create) || (o.open_mode & k_exists_mask) == k_exists_truncate) {
        tb1s_trace("[open] refused: OPEN_ANDX access %04x, open mode %04x would change the disk\n", o.access,
                   o.open_mode);
        open_refuse_change(s, rep, name_ok ? name : "");
        return;
    }
    if ((o.open_mode & k_exists_mask) != k_exists_open || !name_ok) {
        open_refuse(s, rep, NT_STATUS_INVALID_PARAMETER);
        return;
    }
    if (tb1s_file *f = open_file(s, req, rep, name))
        reply_open_andx(s, rep, f, o);
}

// Dispatch has checked the 2 words and the tree of a share. The answer is
// 7 words: FID, attributes, the UTIME of the last write, the size and the
// access granted.
void cmd_open(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    tb1s_rd w = req->words;
    uint32_t access = rd_u16(&w);
    char name[TB1S_NAME_MAX];
    uint32_t st = core_name(s, req, name);
    if (!reads_only(access)) {
        tb1s_trace("[open] refused: OPEN access %04x would write\n", access);
        open_refuse_change(s, rep, st == 0 ? name : "");
        return;
    }
    if (st) {
        open_refuse(s, rep, st, TB1S_DOS_BAD_NAME);
        return;
    }
    tb1s_file *f = open_file(s, req, rep, name);
    if (!f)
        return;
    rep->wc = 7;
    tb1s_buf *b = &rep->buf;
    w16(b, f->fid);
    w16(b, tb1s_attr(false));
    w32(b, tb1s_utime(sess_local(s, f->st.mtime)));
    w32(b, tb1s_size32(f->st.size));
    w16(b, access & k_granted_mask);
    w16(b, 0);  // ByteCount
}

}  // namespace tb1s
