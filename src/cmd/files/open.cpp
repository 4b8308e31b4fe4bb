// NT_CREATE_ANDX: opens an existing file or folder of a share for reading,
// or the "srvsvc" pipe of IPC$. Anything that could create, write or delete
// is refused before the name is looked up. No host file stays open: the
// record keeps the canonical path and a status snapshot.
#include "cmd/files/info.h"
#include "cmd/files/files.h"
#include "cmd/files/shared.h"
#include "util/limits.h"
#include "util/text.h"

namespace tb1s {

namespace {

constexpr uint32_t k_generic_read = 0x80000000;
constexpr uint32_t k_generic_write = 0x40000000;
constexpr uint32_t k_read_rights = 0x001200A9;   // what GENERIC_READ stands for
constexpr uint32_t k_write_rights = 0x00120116;  // what GENERIC_WRITE stands for
constexpr uint32_t k_open_existing = 1;
constexpr uint32_t k_opt_directory = 0x0001;
constexpr uint32_t k_opt_write_through = 0x0002;
constexpr uint32_t k_opt_delete_on_close = 0x1000;

// What RPC clients ask for when they open a pipe: supersede (0), open (1)
// or open-if (3). The pipe exists already, so each of them opens it and
// none creates anything.
bool pipe_disposition(uint32_t d) { return d == 0 || d == k_open_existing || d == 3; }

// The generic rights replaced by the specific rights they stand for.
uint32_t map_generic(uint32_t access)
{
    if (access & k_generic_read)
        access = (access & ~k_generic_read) | k_read_rights;
    if (access & k_generic_write)
        access = (access & ~k_generic_write) | k_write_rights;
    return access;
}

// The fields of the request that decide the open.
struct create_req {
    uint32_t name_len;
    uint32_t access;
    uint32_t disposition;
    uint32_t options;
};

// Reads the 24 request words. false when they are not all there.
bool read_words(tb1s_rd w, create_req *c)
{
    tb1s_rd *req = &w;
    rd_u32(req);        // AndX: chains are not followed
    rd_u8(req);         // Reserved
    c->name_len = rd_u16(req);
    rd_u32(req);        // Flags: no oplocks are granted
    rd_u32(req);        // RootDirectoryFID
    c->access = rd_u32(req);
    rd_u64(req);        // AllocationSize
    rd_u32(req);        // ExtFileAttributes
    rd_u32(req);        // ShareAccess: the server never blocks other openers
    c->disposition = rd_u32(req);
    c->options = rd_u32(req);
    rd_u32(req);        // ImpersonationLevel
    rd_u8(req);         // SecurityFlags
    return !req->err;
}

// An empty name: a first character of 0. In a Unicode name that is a whole
// 16-bit unit, so a name that begins with a character such as U+4E00 (low
// byte 0) is not mistaken for an empty one.
bool empty_name(const tb1s_session *s, const uint8_t *p, uint64_t n)
{
    if (p[0] != 0)
        return false;
    return !s->unicode || n < 2 || p[1] == 0;
}

void reply_open(tb1s_reply *rep, const tb1s_file *f)
{
    const tb1s_fstat &st = f->st;
    rep->wc = 34;
    tb1s_buf *b = &rep->buf;
    rep_andx_none(rep);
    tb1s_buf_byte(b, 0);     // OplockLevel: none
    w16(b, f->fid);
    w32(b, 1);               // CreateAction: opened
    wtime(b, st.btime);      // CreationTime
    wtime(b, st.atime);      // LastAccessTime
    wtime(b, st.mtime);      // LastWriteTime
    wtime(b, st.btime);      // ChangeTime: the creation time again
    w32(b, tb1s_attr(f->dir != 0));
    if (f->pipe) {
        w64(b, 0);           // AllocationSize
        w64(b, 0x1C00);      // EndOfFile
        w16(b, 2);           // ResourceType: message-mode pipe
    } else {
        w64(b, tb1s_alloc_size(st.size));
        w64(b, st.size);
        w16(b, 0);           // ResourceType: disk file or folder
    }
    w16(b, 0);               // NMPipeStatus
    tb1s_buf_byte(b, 0);     // Directory: a folder shows in the attributes
    w16(b, 0);               // ByteCount
}

// The name field: the first NameLength bytes of the block after the words
// and ByteCount, behind the alignment byte of a Unicode name. 0, or the
// status to refuse with.
uint32_t name_field(const tb1s_session *s, const tb1s_req *req, const create_req &c, tb1s_rd *field)
{
    tb1s_rd r = req->rest;
    if (c.name_len == 0 || rd_left(&r) < c.name_len)
        return NT_STATUS_INVALID_PARAMETER;
    // Unicode names are aligned to an even offset of the message; the
    // alignment byte comes in front of the name field.
    if (s->unicode && c.name_len > 2 && rd_peek(&r) == 0) {
        rd_skip(&r, 1);
        if (rd_left(&r) < c.name_len)
            return NT_STATUS_INVALID_PARAMETER;
    }
    const uint8_t *p = rd_take(&r, c.name_len);
    *field = rd_make(p, c.name_len);
    return empty_name(s, p, c.name_len) ? NT_STATUS_OBJECT_NAME_NOT_FOUND : 0;
}

// Whether the open could change the disk; each reason is traced.
bool asks_for_change(const tb1s_tree *tree, const create_req &c)
{
    uint32_t access = map_generic(c.access);
    if (c.disposition != k_open_existing && !(tree->ipc && pipe_disposition(c.disposition)))
        tb1s_trace("[open] refused: disposition %u would create or replace\n", c.disposition);
    else if (!tree->ipc && (access & ~k_read_rights) != 0)
        tb1s_trace("[open] refused: access mask %08x asks for more than reading\n", unsigned(access));
    else if (c.options & k_opt_write_through)
        tb1s_trace("[open] refused: create options %08x ask for write-through\n", c.options);
    else if (c.options & k_opt_delete_on_close)
        tb1s_trace("[open] refused: create options %08x ask for delete-on-close\n", c.options);
    else
        return false;
    return true;
}

// Finds what the name opens: the pipe on IPC$, else an object of the
// share. 0, or the status to refuse with (and its DOS pair in *dos).
uint32_t find_object(tb1s_session *s, const tb1s_tree *tree, const create_req &c, const char *name,
                     tb1s_vres *res, uint32_t *dos)
{
    *dos = 0;
    if (tree->ipc) {
        // Windows clients and smbclient name the pipe with a leading backslash.
        const char *pipe = name[0] == '\\' ? name + 1 : name;
        return tb1s_casecmp(pipe, "srvsvc") == 0 ? 0 : NT_STATUS_OBJECT_NAME_NOT_FOUND;
    }
    if (uint32_t st = open_resolve(s, tree, name, res, dos))
        return st;
    if ((c.options & k_opt_directory) && res->kind != VFS_DIR)
        return NT_STATUS_NOT_A_DIRECTORY;
    return 0;
}

}  // namespace

void cmd_nt_create(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    create_req c{};
    if (req->wc < 24 || !read_words(req->words, &c)) {
        open_refuse(s, rep, NT_STATUS_INVALID_PARAMETER);
        return;
    }
    tb1s_rd field{};
    if (uint32_t st = name_field(s, req, c, &field)) {
        open_refuse(s, rep, st);
        return;
    }
    tb1s_tree *tree = req->tree;
    // An open that could change the disk is refused before the name is
    // looked up; the name is decoded first only to report the refusal.
    char name[TB1S_NAME_MAX];
    bool name_ok = name_to_utf8(s, &field, name) == 0;
    if (asks_for_change(tree, c)) {
        open_refuse_change(s, rep, name_ok ? name : "");
        return;
    }
    if (!name_ok) {
        tb1s_trace("[open] refused: a %u-byte name that does not convert to UTF-8\n", c.name_len);
        open_refuse(s, rep, NT_STATUS_INVALID_PARAMETER);
        return;
    }
    tb1s_vres res{};
    uint32_t dos = 0;
    uint64_t shares_seen = tb1s_shares_version();
    if (uint32_t st = find_object(s, tree, c, name, &res, &dos)) {
        open_refuse(s, rep, st, dos ? dos : tb1s_dos_pair(st));
        return;
    }
    tb1s_file *f = open_add(s, tree, res, shares_seen);
    if (!f) {
        open_refuse(s, rep, NT_STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    reply_open(rep, f);
}

}  // namespace tb1s
