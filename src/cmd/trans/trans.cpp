// TRANSACTION: the named-pipe transaction on the srvsvc pipe; and
// NT_TRANSACT, which is refused whole.
#include "cfg/stats.h"
#include "cmd/trans/trans.h"
#include "cmd/trans/pipe.h"
#include "sess/trans.h"

namespace tb1s {

namespace {

constexpr uint32_t k_transact_nmpipe = 0x0026;

}  // namespace

void cmd_trans(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    tb1s_trans t;
    if (trans_parse(req, false, &t) != 0 || t.data.err) {
        rep_error(s, rep, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID);
        return;
    }
    if (t.setup[0] != k_transact_nmpipe) {  // TransactNmPipe is the only transaction served
        rep_error(s, rep, NT_STATUS_NOT_SUPPORTED, TB1S_DOS_SRV_ERROR);
        return;
    }
    tb1s_file *f = file_find(s, t.setup[1]);
    if (!f || !f->pipe) {
        rep_error(s, rep, NT_STATUS_INVALID_HANDLE, TB1S_DOS_NOT_FOUND);
        return;
    }
    sess_stat(s, STAT_SRVSVC_QUERIES, 1);
    auto n = uint32_t(rd_left(&t.data));
    pipe_transact(s, rep, f, t.max_data, rd_take(&t.data, n), n);
}

void cmd_nt_transact(tb1s_session *s, tb1s_req *, tb1s_reply *rep)
{
    sess_stat(s, STAT_NT_TRANSACT_REFUSED, 1);
    rep_error(s, rep, NT_STATUS_NOT_SUPPORTED, TB1S_DOS_SRV_ERROR);
}

}  // namespace tb1s
