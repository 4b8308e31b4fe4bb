// The tree commands: TREE_CONNECT_ANDX, the core TREE_CONNECT and
// TREE_DISCONNECT.
#pragma once

#include "sess/dispatch.h"

namespace tb1s {

void cmd_tree_connect(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);        // 0x75
void cmd_tree_connect_core(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);   // 0x70
void cmd_tree_disconnect(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);     // 0x71

}  // namespace tb1s
