// Dispatch: the checks every command row asks for, in one place, and the
// refusals that follow from them.
#include "sess/dispatch.h"

#include "cfg/stats.h"
#include "sess/trans.h"

namespace tb1s {

namespace {

// The FID the row names, read from its words (or a subcommand's parameters).
// false when they are too short to hold it.
bool read_fid(const tb1s_command *row, const tb1s_req *req, uint32_t *fid)
{
    tb1s_rd r = req->trans ? req->trans->params : req->words;
    rd_skip(&r, uint64_t(row->fid_at));
    *fid = rd_u16(&r);
    return !r.err;
}

void count_refusal(tb1s_session *s, const tb1s_command *row)
{
    if (row->counts == tb1s_refusal_count::open) {
        sess_stat(s, STAT_OPEN_REFUSED, 1);
    } else if (row->counts == tb1s_refusal_count::tree) {
        sess_stat(s, STAT_TREE_REFUSED, 1);
        sess_event(s, tb1s_event{.kind = tb1s_event_kind::tree_refused});
    }
}

// Checks the row's needs and fills what they found into the request. false
// after answering the refusal.
bool needs_met(tb1s_session *s, const tb1s_command *row, tb1s_req *req, tb1s_reply *rep)
{
    switch (row->need) {
    case tb1s_need::none:
        break;
    case tb1s_need::session:
        if (!s->logged_on) {
            count_refusal(s, row);
            rep_error(s, rep, NT_STATUS_USER_SESSION_DELETED);
            return false;
        }
        break;
    case tb1s_need::tree:
    case tb1s_need::disk:
        if (!req->tree)
            req->tree = tree_find(s, s->tid);
        if (!req->tree) {
            count_refusal(s, row);
            rep_error(s, rep, NT_STATUS_BAD_NETWORK_NAME, TB1S_DOS_BAD_NAME);
            return false;
        }
        if (row->need == tb1s_need::disk && req->tree->ipc) {
            count_refusal(s, row);
            rep_error(s, rep, row->ipc_status);
            return false;
        }
        if (!tree_alive(req->tree)) {
            rep_error(s, rep, NT_STATUS_NETWORK_NAME_DELETED);
            return false;
        }
        break;
    }
    if (row->fid_at >= 0) {
        uint32_t fid = 0;
        if (!read_fid(row, req, &fid)) {
            rep_error(s, rep, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID);
            return false;
        }
        req->file = file_find(s, fid);
        // A command chained behind an open reads the file the open made,
        // whose FID the client could not know when it sent the chain.
        if (!req->file && req->chained)
            req->file = s->chain_file;
        if (!req->file) {
            rep_error(s, rep, NT_STATUS_INVALID_HANDLE, TB1S_DOS_NOT_FOUND);
            return false;
        }
        if (!file_alive(req->file)) {
            rep_error(s, rep, NT_STATUS_NETWORK_NAME_DELETED);
            return false;
        }
    }
    return true;
}

// A write the row refuses: any for `always`; for `unless_pipe`, one whose
// FID does not name an open pipe (a request too short to name one included).
bool refused_write(tb1s_session *s, const tb1s_command *row, const tb1s_req *req)
{
    if (row->writes == tb1s_writes::always)
        return true;
    if (row->writes != tb1s_writes::unless_pipe)
        return false;
    uint32_t fid = 0;
    const tb1s_file *f = row->fid_at >= 0 && read_fid(row, req, &fid) ? file_find(s, fid) : nullptr;
    return !f || !f->pipe;
}

}  // namespace

void refuse_change(tb1s_session *s, tb1s_reply *rep, const char *path, bool count)
{
    if (count)
        sess_stat(s, STAT_MUTATING_REFUSED, 1);
    const tb1s_tree *t = tree_find(s, s->tid);
    sess_event(s, tb1s_event{.kind = tb1s_event_kind::write_refused,
                             .share = t ? t->share : "",
                             .command = tb1s_cmd_name(s->command),
                             .path = path ? path : ""});
    rep_error(s, rep, NT_STATUS_ACCESS_DENIED);
}

void refuse_unknown(tb1s_session *s, tb1s_reply *rep)
{
    sess_stat(s, STAT_PROTOCOL_ERRORS, 1);
    rep_error(s, rep, NT_STATUS_NOT_SUPPORTED, TB1S_DOS_SRV_ERROR);
}

// A command newer than the dialect negotiated is refused only when it is
// one of NT LM 0.12's own, whose answers rest on that negotiation
// (capabilities, 64-bit sizes, NT times). The LANMAN commands are served in
// every dialect: clients send them whatever they negotiated (smbclient at
// -m CORE opens with OPEN_ANDX once NT_CREATE_ANDX is refused, and has no
// other way to open a file), and they answer in forms every dialect reads.
namespace {

bool too_new(const tb1s_session *s, const tb1s_command *row)
{
    return s->dialect_known && row->since == tb1s_dialect::nt && s->dialect < tb1s_dialect::nt;
}

}  // namespace

void dispatch_row(tb1s_session *s, const tb1s_command *row, tb1s_req *req, tb1s_reply *rep)
{
    if (refused_write(s, row, req)) {
        refuse_change(s, rep, nullptr);
        return;
    }
    if (!row->fn || too_new(s, row)) {
        refuse_unknown(s, rep);
        return;
    }
    if (row->wc >= 0 && (req->body.len == 0 || req->wc != uint32_t(row->wc))) {
        rep_error(s, rep, NT_STATUS_INVALID_PARAMETER);
        if (row->andx_error) {
            static constexpr uint8_t empty_andx[6] = {0xFF, 0, 0, 0, 0, 0};
            tb1s_buf_put(&rep->buf, empty_andx, sizeof empty_andx);
        }
        return;
    }
    if (row->wc >= 0 && req->words.err) {  // the message ends inside the words
        rep_error(s, rep, NT_STATUS_INVALID_PARAMETER);
        return;
    }
    if (!needs_met(s, row, req, rep))
        return;
    row->fn(s, req, rep);
}

const char *tb1s_cmd_name(uint8_t cmd) { return tb1s_command_row(cmd)->name; }

const char *tb1s_frame_name(const uint8_t *p, uint64_t n)
{
    if (!p || n < 4)
        return "?";
    if (p[0] == 0xFE && p[1] == 'S' && p[2] == 'M' && p[3] == 'B')
        return "SMB2_NEGOTIATE";
    if (n == 4)
        return "?";
    if (p[0] == 0xFF && p[1] == 'S' && p[2] == 'M' && p[3] == 'B')
        return tb1s_cmd_name(p[4]);
    return "?";
}

}  // namespace tb1s
