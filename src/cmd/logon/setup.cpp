// SESSION_SETUP_ANDX: each of its forms is read by its own file (12 words
// setup_ext.cpp, 13 and 10 words setup_nonext.cpp), which all decide and
// answer through logon.cpp; and LOGOFF_ANDX.
#include "cfg/stats.h"
#include "cmd/logon/decide.h"
#include "cmd/logon/logon.h"

namespace tb1s {

namespace {

constexpr uint64_t k_word_max_buffer = 4;  // MaxBufferSize, from the first word byte, in every form

}  // namespace

void cmd_session_setup(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    // The core dialects have no logon: a password comes with TREE_CONNECT.
    if (s->dialect_known && s->dialect <= tb1s_dialect::coreplus) {
        sess_stat(s, STAT_PROTOCOL_ERRORS, 1);
        rep_error(s, rep, NT_STATUS_NOT_SUPPORTED);
        return;
    }
    uint32_t wc = req->wc;
    if (req->body.len == 0 || (wc != 10 && wc != 12 && wc != 13)) {
        logon_fail(s, rep, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID);
        logon_short_reply(rep, 0);
        return;
    }
    s->ext_sec = wc == 12 ? 1 : 0;
    tb1s_rd w = req->words;
    rd_skip(&w, k_word_max_buffer);
    uint32_t max_buffer = rd_u16(&w);
    if (!w.err)
        s->client_bufsize = max_buffer;
    if (wc == 12)
        setup_extended(s, rep, req);
    else if (wc == 13)
        setup_nt(s, rep, req);
    else
        setup_lanman(s, rep, req);
}

// LOGOFF_ANDX: back to the state before logon, UID 0.
void cmd_logoff(tb1s_session *s, tb1s_req *, tb1s_reply *rep)
{
    s->logoff = 1;
    s->uid = 0;
    rep_andx_none(rep);
}

}  // namespace tb1s
