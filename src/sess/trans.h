// TRANSACTION and TRANSACTION2 framing: the request words and the blocks
// they place, and the replies that carry a parameter and a data block.
// Every transaction fits in one message; secondary requests are unknown
// commands.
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

// The TRANSACTION reply carrying a data block only (WordCount 10, the data
// at offset 56). Sets the status to success.
void trans_reply(tb1s_reply *rep, const uint8_t *data, uint32_t n);
// The TRANSACTION2 reply with a parameter block at offset 55 and a data
// block at the next 4-byte boundary (WordCount 10). Keeps the status the
// handler set and copies the request's Unicode flag to the reply.
void trans2_reply(tb1s_session *s, tb1s_reply *rep, const uint8_t *params, uint32_t np, const uint8_t *data,
                  uint32_t nd);

// TRANSACTION2: places the request's blocks, refuses a subcommand that
// would change the disk, and serves the subcommand from its row.
void cmd_trans2(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);

}  // namespace tb1s
