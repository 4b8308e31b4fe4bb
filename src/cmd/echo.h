// ECHO: the command of the connection itself.
#pragma once

#include "sess/dispatch.h"

namespace tb1s {

void cmd_echo(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);                // 0x2B

}  // namespace tb1s
