// RAP, the remote administration calls of the LAN Manager era, carried in
// TRANSACTION requests named \PIPE\LANMAN on IPC$: the share list, one
// share, the server and the workstation, as older clients and client
// libraries ask for them instead of srvsvc.
#pragma once

#include <cstdint>

#include "sess/reply.h"
#include "sess/session.h"
#include "sess/trans.h"

namespace tb1s {

// Whether a TRANSACTION's name field is \PIPE\LANMAN (any letter case):
// UTF-16 after the pad byte that puts it on an even offset when the request
// is Unicode, else 8-bit; name_at is the field's offset from the header.
bool rap_named(const tb1s_session *s, const uint8_t *name, uint64_t n, uint64_t name_at);

// Serves the RAP call in the transaction's parameter block. Every call gets
// a well-formed answer: its RAP status (0, or a LAN Manager error such as
// 50 for a call not served, 124 for a level not served, 234 when the
// answer does not fit), the converter 0 and the call's own parameters,
// with data no longer than the client's receive buffer and MaxDataCount.
void rap_call(tb1s_session *s, tb1s_reply *rep, const tb1s_trans *t);

}  // namespace tb1s
