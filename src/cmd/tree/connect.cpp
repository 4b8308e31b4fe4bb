// TREE_CONNECT_ANDX and the core TREE_CONNECT: connect a client to one
// share or to the built-in pipe share "IPC$" and hand out the TID of the
// new tree. TREE_DISCONNECT forgets a tree.
#include <cstring>

#include "cfg/stats.h"
#include "cmd/tree/tree.h"
#include "util/limits.h"
#include "util/text.h"

namespace tb1s {

namespace {

// The server's buffer size announced by the core TREE_CONNECT, the most a
// message may hold in the core dialects, which have no logon to announce one.
constexpr uint32_t k_core_max_buffer = 0xFFFF;
// An unknown share in the DOS form of a tree connect: ERRSRV/ERRinvnetname.
constexpr uint32_t k_dos_bad_share = tb1s_dos(TB1S_ERRSRV, 6);
constexpr uint8_t k_fmt_ascii = 0x04;  // buffer format of the core command's strings

// The strings after the words of the TREE_CONNECT_ANDX answer: Service,
// always OEM, and NativeFileSystem.
struct service {
    const char *name;  // "A:" a disk share, "IPC" the pipe share
    const char *fs;    // the native file system, in the request's encoding
};
constexpr service k_disk = {"A:", "NTFS"};
constexpr service k_ipc = {"IPC", ""};

// Decodes the path field, the rest of r: UTF-16LE up to the first NUL unit
// when the request is Unicode (no alignment byte precedes it), else bytes
// up to the first NUL, cut to fit. 0, or -1 when the UTF-16 cannot be
// converted.
int decode_path(const tb1s_session *s, tb1s_rd r, char *out)
{
    out[0] = 0;
    const uint8_t *p = rd_here(&r);
    uint64_t len = 0;
    if (s->unicode) {
        while (rd_left(&r) >= 2 && rd_u16(&r) != 0)
            len += 2;
        return len == 0 ? 0 : tb1s_utf16_to_utf8(p, len, out, TB1S_TREE_PATH_CAP) < 0 ? -1 : 0;
    }
    while (rd_left(&r) > 0 && len < uint64_t(TB1S_TREE_PATH_CAP - 1) && rd_u8(&r) != 0)
        len++;
    std::memcpy(out, p, size_t(len));  // under TB1S_TREE_PATH_CAP
    out[len] = 0;
    return 0;
}

// The share part of a UNC path: what follows the last separator of either
// kind, or the whole text.
const char *leaf(const char *path)
{
    const char *name = path;
    for (const char *c = path; *c; c++) {
        if (*c == '\\' || *c == '/')
            name = c + 1;
    }
    return name;
}

// Counts and reports a refused tree connect.
void refused(tb1s_session *s, const char *share)
{
    sess_stat(s, STAT_TREE_REFUSED, 1);
    sess_event(s, tb1s_event{.kind = tb1s_event_kind::tree_refused, .share = share});
}

tb1s_tree *free_tree(tb1s_session *s)
{
    for (tb1s_tree &t : s->trees) {
        if (!t.in_use)
            return &t;
    }
    return nullptr;
}

// Connects the share `name` (or IPC$), counts and reports the tree and
// makes it the session's current TID. 0, or the status of the refusal
// (counted and reported as a refused tree).
uint32_t connect(tb1s_session *s, const char *name, const tb1s_tree **out)
{
    uint64_t shares_seen = tb1s_shares_version();
    int ipc = tb1s_casecmp(name, "IPC$") == 0;
    if (!ipc && tb1s_share_find(name, nullptr) != 0) {
        tb1s_trace("[tree] refused: no share '%s'\n", name);
        refused(s, name);
        return NT_STATUS_BAD_NETWORK_NAME;
    }
    tb1s_tree *t = free_tree(s);
    if (!t) {
        refused(s, name);
        return NT_STATUS_INSUFFICIENT_RESOURCES;
    }
    *t = tb1s_tree{};
    t->tid = new_id(s);
    t->shares_seen = shares_seen;
    t->in_use = 1;
    tb1s_strlcpy(t->share, ipc ? "IPC$" : name, sizeof t->share);
    t->ipc = ipc;
    sess_stat(s, STAT_TREES, 1);
    sess_event(s, tb1s_event{.kind = tb1s_event_kind::tree_ok, .share = name});
    s->tid = t->tid;
    *out = t;
    return 0;
}

// Appends a NUL-terminated string in OEM (its bytes) or, when `unicode`,
// in UTF-16LE; the bytes appended.
uint32_t put_string(tb1s_buf *b, const char *text, bool unicode)
{
    if (!unicode) {
        tb1s_buf_put(b, text, std::strlen(text) + 1);
        return uint32_t(std::strlen(text) + 1);
    }
    uint32_t n = 0;
    for (const char *c = text; *c; c++, n += 2)
        w16(b, uint8_t(*c));  // the names above are ASCII
    w16(b, 0);
    return n + 2;
}

// The bytes of the TREE_CONNECT_ANDX answer. The native file system's name
// matters to clients: smbclient takes a server that sends the service
// alone for one too old to query file attributes.
void put_service(tb1s_session *s, tb1s_reply *rep, const service &sv)
{
    tb1s_buf *b = &rep->buf;
    uint64_t bcc_at = b->len;
    w16(b, 0);  // ByteCount, patched below
    uint32_t n = put_string(b, sv.name, false);
    bool unicode = s->unicode != 0;
    if (unicode && b->len % 2 == 1) {  // Unicode strings start at an even offset of the message
        tb1s_buf_byte(b, 0);
        n++;
    }
    n += put_string(b, sv.fs, unicode);
    rep->unicode = s->unicode;
    buf_patch16(b, bcc_at, n);
}

// The tree the last component of a path names, connected; null when it is
// refused, answered here (an unknown share in the DOS form
// ERRSRV/ERRinvnetname, as the clients of both commands read it).
const tb1s_tree *tree_at(tb1s_session *s, tb1s_reply *rep, const char *path)
{
    const char *name = leaf(path);
    if (!*name) {
        rep_error(s, rep, NT_STATUS_OBJECT_NAME_INVALID);
        return nullptr;
    }
    const tb1s_tree *t = nullptr;
    if (uint32_t st = connect(s, name, &t)) {
        rep_error(s, rep, st, st == NT_STATUS_BAD_NETWORK_NAME ? k_dos_bad_share : tb1s_dos_pair(st));
        return nullptr;
    }
    return t;
}

}  // namespace

// Dispatch has checked the WordCount (4) and the logon. The request's
// password, server name and service are ignored: the tree
// is chosen by the last component of the path alone. The reply is always
// the extended form (WordCount 7) and carries the new TID in its header.
void cmd_tree_connect(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    tb1s_rd w = req->words;
    rd_u32(&w);  // AndXCommand, AndXReserved, AndXOffset: the engine follows the chain
    rd_u16(&w);  // Flags: nothing to disconnect or extend
    uint32_t plen = rd_u16(&w);
    if (w.err) {
        rep_error(s, rep, NT_STATUS_INVALID_PARAMETER);
        return;
    }
    // The path follows the password.
    tb1s_rd r = req->rest;
    rd_skip(&r, plen);
    if (r.err || rd_left(&r) < 2) {
        rep_error(s, rep, NT_STATUS_INVALID_PARAMETER);
        return;
    }
    char path[TB1S_TREE_PATH_CAP];
    if (decode_path(s, r, path) != 0) {
        rep_error(s, rep, NT_STATUS_INVALID_PARAMETER);
        return;
    }
    const tb1s_tree *t = tree_at(s, rep, path);
    if (!t)
        return;
    bool ipc = t->ipc != 0;

    rep->wc = 7;
    rep_andx_none(rep);
    w16(&rep->buf, ipc ? 0x0002 : 0x0000);  // OptionalSupport
    w32(&rep->buf, 0);                      // MaximalShareAccessRights
    w32(&rep->buf, ipc ? 0 : 5);            // GuestMaximalShareAccessRights
    put_service(s, rep, ipc ? k_ipc : k_disk);
}

// The core TREE_CONNECT: three strings, each behind its buffer-format byte,
// always OEM: the path, a password and the service. The tree is chosen by
// the last component of the path; password and service play no part. A
// logged-on session gets the tree; in the core dialects, which have no
// logon, a guest tree while guests are allowed, and the session is then a
// guest one. Otherwise the tree is refused as a tree connect before any
// logon is. The answer's words are the server's buffer size and the TID.
void cmd_tree_connect_core(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    bool core = s->dialect_known && s->dialect <= tb1s_dialect::coreplus;
    if (!s->logged_on && !(core && sess_guest_allowed(s))) {
        refused(s, "");
        rep_error(s, rep, NT_STATUS_USER_SESSION_DELETED);
        return;
    }
    tb1s_rd r = req->rest;
    char path[TB1S_TREE_PATH_CAP];
    uint64_t len = 0;
    if (rd_left(&r) < 2 || rd_u8(&r) != k_fmt_ascii) {
        rep_error(s, rep, NT_STATUS_INVALID_PARAMETER);
        return;
    }
    const uint8_t *p = rd_here(&r);
    while (rd_left(&r) > 0 && len < uint64_t(TB1S_TREE_PATH_CAP - 1) && rd_u8(&r) != 0)
        len++;
    std::memcpy(path, p, size_t(len));  // under TB1S_TREE_PATH_CAP
    path[len] = 0;
    const tb1s_tree *t = tree_at(s, rep, path);
    if (!t)
        return;
    if (!s->logged_on) {
        s->logged_on = 1;
        s->guest = 1;
    }
    if (s->client_bufsize == 0)
        s->client_bufsize = k_core_max_buffer;
    rep->wc = 2;
    w16(&rep->buf, k_core_max_buffer);
    w16(&rep->buf, t->tid);
    w16(&rep->buf, 0);  // ByteCount
}

// TREE_DISCONNECT: the tree is forgotten; its files and searches stay open.
// The reply has no words.
void cmd_tree_disconnect(tb1s_session *s, tb1s_req *, tb1s_reply *)
{
    if (tb1s_tree *t = tree_find(s, s->tid))
        t->in_use = 0;
}

}  // namespace tb1s
