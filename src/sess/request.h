// One request as a handler sees it: bounded cursors over its parts, and
// what dispatch found for it (its tree, its open file, its transaction).
// Handlers read request bytes only through these cursors, so no handler
// reads outside the message.
#pragma once

#include <cstdint>

#include "sess/session.h"
#include "util/bytes.h"

namespace tb1s {

struct tb1s_trans;

struct tb1s_req {
    tb1s_rd msg;     // the whole message from its first header byte: field offsets count from here
    uint64_t at;     // where this command's WordCount byte stands in msg (32, or an AndX offset)
    tb1s_rd body;    // from the WordCount byte to the end of the message
    uint32_t wc;     // WordCount (0 when the message ends before it)
    tb1s_rd words;   // the 2 * wc parameter bytes, as far as the message holds them
    int32_t has_bcc; // the message holds the ByteCount field
    uint32_t bcc;    // ByteCount, 0 when absent
    tb1s_rd rest;    // everything after the ByteCount field
    tb1s_rd bytes;   // the ByteCount bytes after it, as far as the message holds them
    int32_t chained; // a command behind another in an AndX chain

    // Filled by dispatch from the command's row before the handler runs.
    tb1s_tree *tree;     // the request's tree, where the row needs one
    tb1s_file *file;     // the open file the row's FID names, where it names one
    tb1s_trans *trans;   // TRANSACTION2 subcommands: the transaction
};

// The views of the command whose WordCount byte stands at `at` of the
// message (32 for the first command; a chained command's AndX offset).
tb1s_req req_make(const uint8_t *msg, uint64_t len, uint64_t at);

// A cursor over count bytes at offset off from the message's first header
// byte; one with `err` set and nothing to read when any of it lies outside.
tb1s_rd req_block(const tb1s_req *req, uint64_t off, uint64_t count);

// Decodes a name field into UTF-8 in out[TB1S_NAME_MAX]: UTF-16LE when the
// request is Unicode, else the bytes as they are; one terminating NUL is
// dropped. 0, or non-zero when it cannot be converted.
int name_to_utf8(const tb1s_session *s, const uint8_t *p, uint64_t n, char *out);
// The same for the rest of a cursor, which it consumes.
int name_to_utf8(const tb1s_session *s, tb1s_rd *r, char *out);

}  // namespace tb1s
