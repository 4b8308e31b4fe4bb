// The transactions: TRANSACTION on the pipes, the pipe writes, and
// NT_TRANSACT. (TRANSACTION2 itself is framed by the engine, sess/trans.h;
// its subcommands are served by the groups they belong to.)
#pragma once

#include "sess/dispatch.h"

namespace tb1s {

void cmd_trans(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);               // 0x25
void cmd_write_andx(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);          // 0x2F, the pipe only
void cmd_nt_transact(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);         // 0xA0, 0xA1

}  // namespace tb1s
