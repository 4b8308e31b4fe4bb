// The logon commands: NEGOTIATE, SESSION_SETUP_ANDX and LOGOFF_ANDX.
#pragma once

#include "sess/dispatch.h"

namespace tb1s {

void cmd_negotiate(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);           // 0x72
void cmd_session_setup(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);       // 0x73
void cmd_logoff(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);              // 0x74

}  // namespace tb1s
