// The logon commands: NEGOTIATE, SESSION_SETUP_ANDX and LOGOFF_ANDX, and
// the logon of the core dialects, which a tree connect makes.
#pragma once

#include <cstdint>
#include <span>

#include "sess/dispatch.h"

namespace tb1s {

void cmd_negotiate(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);           // 0x72
void cmd_session_setup(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);       // 0x73
void cmd_logoff(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);              // 0x74

// The logon of a TREE_CONNECT (0x70) in the core dialects, which have no
// session setup: the password field as sent (OEM, in clear: those dialects
// have no challenge), with or without its NUL. true when the session is
// logged on: already, or now as the declared user whose password it is
// (checked exactly, and only under legacy_auth=plaintext), or as guest
// while guests are allowed (no password, or one that is no account's or
// is not checked). false once the refusal is set in the reply
// (LOGON_FAILURE, or ERRSRV/ERRbadpw when the request asked for no NT
// statuses), counted and reported like any failed logon (the connection
// ends at max_login_failures); the caller then appends nothing. A client
// whose address is blocked by the throttle is refused unchecked.
bool logon_core_tree(tb1s_session *s, tb1s_reply *rep, std::span<const uint8_t> password);

}  // namespace tb1s
