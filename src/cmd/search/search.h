// The directory searches: TRANSACTION2 FIND_FIRST2 and FIND_NEXT2, and
// FIND_CLOSE2; the core SEARCH and the LANMAN 1.0 FIND, FIND_UNIQUE and
// FIND_CLOSE.
#pragma once

#include "sess/dispatch.h"

namespace tb1s {

void cmd_find_first(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);          // TRANS2 0x0001
void cmd_find_next(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);           // TRANS2 0x0002
void cmd_find_close2(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);         // 0x34
void cmd_search(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);              // 0x81
void cmd_find(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);                // 0x82
void cmd_find_unique(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);         // 0x83
void cmd_find_close(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);          // 0x84

}  // namespace tb1s
