// The file commands: opens, reads, the file pointer, closes and the
// information queries (also those TRANSACTION2 carries).
#pragma once

#include "sess/dispatch.h"

namespace tb1s {

void cmd_nt_create(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);           // 0xA2
void cmd_open_andx(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);           // 0x2D
void cmd_open(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);                // 0x02
void cmd_read_andx(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);           // 0x2E
void cmd_read(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);                // 0x0A
void cmd_seek(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);                // 0x12
void cmd_close(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);               // 0x04
void cmd_flush(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);               // 0x05
void cmd_query_information(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);   // 0x08
void cmd_query_information2(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);  // 0x23
void cmd_query_information_disk(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);  // 0x80
void cmd_check_directory(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);     // 0x10
void cmd_query_fs(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);            // TRANS2 0x0003
void cmd_query_path(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);          // TRANS2 0x0005
void cmd_query_file(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);          // TRANS2 0x0007

}  // namespace tb1s
