// The "srvsvc" pipe of IPC$: DCE/RPC packets carried in TRANSACTION
// requests or written with WRITE_ANDX, and the answers waiting for
// READ_ANDX.
#pragma once

#include <cstdint>

#include "sess/reply.h"
#include "sess/session.h"
#include "util/buf.h"

namespace tb1s {

// The named-pipe transaction on the pipe, with the open pipe record, the
// most data bytes the reply may carry (the request's MaxDataCount, or less
// when one message holds less) and its data block (a DCE/RPC packet).
// Answers with trans_reply or sets an error status. An answer longer than
// max_data is cut there with the status BUFFER_OVERFLOW (all of it waits
// when max_data is 0); the rest waits in the pipe record for READ_ANDX.
void pipe_transact(tb1s_session *s, tb1s_reply *rep, tb1s_file *pipe, uint32_t max_data, const uint8_t *data,
                   uint32_t n);
// Moves the next bytes a READ_ANDX of at most max bytes takes from the
// pipe's waiting answers to the end of `to`: up to the end of the current
// DCE/RPC fragment, each fragment being one message of the message-mode
// pipe. *more is set when the fragment goes on after them (the read gets
// BUFFER_OVERFLOW). The count, 0 when nothing waits. Once the whole answer
// is read its storage is freed and given back to the memory budget.
uint32_t pipe_take(tb1s_file *pipe, uint32_t max, tb1s_buf *to, bool *more);
// Appends text as an NDR conformant varying string of UTF-16 characters
// (counts include the terminator), padded to a 4-byte boundary.
void ndr_w_str(tb1s_buf *b, const char *text);

}  // namespace tb1s
