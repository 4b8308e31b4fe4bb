// TREE_CONNECT_ANDX: connects a logged-on client to one share or to the
// built-in pipe share "IPC$" and hands out the TID of the new tree.
// TREE_DISCONNECT forgets a tree.
#include <cstring>

#include "cfg/stats.h"
#include "cmd/tree/tree.h"
#include "util/limits.h"
#include "util/text.h"

namespace tb1s {

namespace {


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

}  // namespace

// Dispatch has checked the WordCount (4) and the logon. The request's
// password, server name and service are ignored: the tree
// is chosen by the last component of the path alone. The reply is always
// the extended form (WordCount 7) and carries the new TID in its header.
void cmd_tree_connect(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    tb1s_rd w = req->words;
    rd_u32(&w);  // AndXCommand, AndXReserved, AndXOffset: chains are not followed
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
    const char *name = leaf(path);
    if (!*name) {
        rep_error(s, rep, NT_STATUS_OBJECT_NAME_INVALID);
        return;
    }
    uint64_t shares_seen = tb1s_shares_version();
    int ipc = tb1s_casecmp(name, "IPC$") == 0;
    if (!ipc && tb1s_share_find(name, nullptr) != 0) {
        tb1s_trace("[tree] refused: no share '%s'\n", name);
        refused(s, name);
        rep_error(s, rep, NT_STATUS_BAD_NETWORK_NAME);
        return;
    }
    tb1s_tree *t = free_tree(s);
    if (!t) {
        refused(s, name);
        rep_error(s, rep, NT_STATUS_INSUFFICIENT_RESOURCES);
        return;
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

    rep->wc = 7;
    w32(&rep->buf, 0x000000FF);  // no further command
    w16(&rep->buf, ipc ? 0x0002 : 0x0000);  // OptionalSupport
    w32(&rep->buf, 0);                      // MaximalShareAccessRights
    w32(&rep->buf, ipc ? 0 : 5);            // GuestMaximalShareAccessRights
    w16(&rep->buf, 6);
    tb1s_buf_put(&rep->buf, "?????", 6);    // any service, NUL-terminated
}

// TREE_DISCONNECT: the tree is forgotten; its files and searches stay open.
// The reply has no words.
void cmd_tree_disconnect(tb1s_session *s, tb1s_req *, tb1s_reply *)
{
    if (tb1s_tree *t = tree_find(s, s->tid))
        t->in_use = 0;
}

}  // namespace tb1s
