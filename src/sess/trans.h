// TRANSACTION and TRANSACTION2 framing: the request words and the blocks
// they place, and the replies that carry a parameter and a data block.
// A request comes in one message (secondary requests are unknown commands);
// a reply longer than the client's buffer goes out in several, each with
// the totals, its counts, offsets and displacements.
#pragma once

#include <cstdint>

#include "sess/reply.h"
#include "sess/request.h"
#include "sess/session.h"

namespace tb1s {

struct tb1s_trans {
    uint32_t max_params;    // MaxParameterCount
    uint32_t max_data;      // MaxDataCount
    uint32_t nsetup;        // setup words present (up to 4 kept)
    uint32_t setup[4];
    tb1s_rd params;         // the parameter block
    tb1s_rd data;           // the data block
    const uint8_t *name;    // TRANSACTION: the name field (ASCII or UTF-16, with its NUL), else null
    uint64_t name_len;
};

// Reads the words of a TRANSACTION (trans2 false) or TRANSACTION2 request
// and places its blocks. 0, or INVALID_PARAMETER when the words are short.
// A block that lies outside the message is a cursor with `err` set, for the
// caller to refuse when it needs that block.
uint32_t trans_parse(const tb1s_req *req, bool trans2, tb1s_trans *t);

// The most bytes of one message to this client: the MaxBufferSize of its
// logon, 4356 before it has given one, and never less than 1024 (no reply
// part could carry much in less).
uint32_t trans_msg_limit(const tb1s_session *s);

// The TRANSACTION reply carrying a data block only (WordCount 10, the data
// at offset 56). Sets the status to success.
void trans_reply(tb1s_reply *rep, const uint8_t *data, uint32_t n);
// The TRANSACTION2 reply: trans_blocks_reply with the request's Unicode
// flag copied to the reply.
void trans2_reply(tb1s_session *s, tb1s_reply *rep, const uint8_t *params, uint32_t np, const uint8_t *data,
                  uint32_t nd);

// The reply with a parameter block at offset 55 and a data block at the
// next 4-byte boundary (WordCount 10), as both transactions answer, in one
// message whatever its length (trans_finish divides it). Keeps the status.
void trans_blocks_reply(tb1s_reply *rep, const uint8_t *params, uint32_t np, const uint8_t *data, uint32_t nd);

// Brings the reply a transaction handler built in one message within the
// request's limits and sends it. Parameters beyond MaxParameterCount cannot
// be cut without breaking them: that answer is a fault of its handler, and
// the client gets INVALID_PARAMETER. Data beyond MaxDataCount is cut there
// with BUFFER_OVERFLOW, the partial answer of a query whose data does not
// fit (a handler that owes the client another answer gives it itself). A
// reply longer than trans_msg_limit goes out as several messages, the
// parameters first, every one but the last sent here; the last stays in
// the reply for the engine to send. Error replies and replies that are not
// of the transaction form pass unchanged.
void trans_finish(tb1s_session *s, tb1s_reply *rep, const tb1s_trans *t);

// TRANSACTION2: places the request's blocks, refuses a subcommand that
// would change the disk, serves the subcommand from its row, and sends its
// answer within the request's limits (trans_finish).
void cmd_trans2(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);

}  // namespace tb1s
