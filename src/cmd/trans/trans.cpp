// TRANSACTION: RAP calls on \PIPE\LANMAN and the named-pipe transaction
// on the srvsvc pipe, each answer within the request's limits; and
// NT_TRANSACT, which is refused whole.
#include "cfg/stats.h"
#include "cmd/trans/trans.h"
#include "cmd/trans/pipe.h"
#include "cmd/trans/rap.h"
#include "sess/trans.h"

namespace tb1s {

namespace {

constexpr uint32_t k_transact_nmpipe = 0x0026;
// Where a TRANSACTION reply's data starts when it has no parameters.
constexpr uint32_t k_data_at = 56;

// A RAP call, served on IPC$ only.
void rap(tb1s_session *s, tb1s_trans *t, tb1s_reply *rep)
{
    tb1s_tree *tree = tree_find(s, s->tid);
    if (!tree)
        rep_error(s, rep, NT_STATUS_BAD_NETWORK_NAME);
    else if (!tree->ipc)
        rep_error(s, rep, NT_STATUS_NOT_SUPPORTED, TB1S_DOS_SRV_ERROR);
    else if (t->params.err)
        rep_error(s, rep, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID);
    else
        rap_call(s, rep, t);
}

// TransactNmPipe on the srvsvc pipe. The answer is cut where the client's
// MaxDataCount or one message ends; the rest waits for its reads.
void transact_pipe(tb1s_session *s, tb1s_trans *t, tb1s_reply *rep)
{
    tb1s_file *f = file_find(s, t->setup[1]);
    if (!f || !f->pipe) {
        rep_error(s, rep, NT_STATUS_INVALID_HANDLE, TB1S_DOS_NOT_FOUND);
        return;
    }
    sess_stat(s, STAT_SRVSVC_QUERIES, 1);
    auto n = uint32_t(rd_left(&t->data));
    uint32_t one = trans_msg_limit(s) - k_data_at;
    pipe_transact(s, rep, f, t->max_data < one ? t->max_data : one, rd_take(&t->data, n), n);
}

}  // namespace

void cmd_trans(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    tb1s_trans t;
    if (trans_parse(req, false, &t) != 0 || t.data.err) {
        rep_error(s, rep, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID);
        return;
    }
    if (rap_named(s, t.name, t.name_len, uint64_t(t.name - req->msg.data)))
        rap(s, &t, rep);
    else if (t.setup[0] == k_transact_nmpipe)  // the only other transaction served
        transact_pipe(s, &t, rep);
    else
        rep_error(s, rep, NT_STATUS_NOT_SUPPORTED, TB1S_DOS_SRV_ERROR);
    trans_finish(s, rep, &t);
}

void cmd_nt_transact(tb1s_session *s, tb1s_req *, tb1s_reply *rep)
{
    sess_stat(s, STAT_NT_TRANSACT_REFUSED, 1);
    rep_error(s, rep, NT_STATUS_NOT_SUPPORTED, TB1S_DOS_SRV_ERROR);
}

}  // namespace tb1s
