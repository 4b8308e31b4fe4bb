// The reply to one request and the one place that frames, signs and sends
// it. Handlers append their words, ByteCount and bytes to the reply's buffer
// through the buffer's appenders (which grow it or record that they could
// not) and patch fields they wrote earlier only through rep_patch16/32, so
// no handler writes outside the reply.
#pragma once

#include <cstdint>

#include "sess/session.h"
#include "sess/status.h"
#include "util/buf.h"
#include "util/bytes.h"

namespace tb1s {

// The reply to one request: the whole SMB message from its first header byte.
// The size of the SMB header; the WordCount byte follows it.
inline constexpr uint64_t TB1S_HEADER_LEN = 32;

struct tb1s_reply {
    tb1s_buf buf;
    int32_t wc;        // WordCount to announce; -1: counted from the words appended
    int32_t unicode;   // the reply carries UTF-16 strings: FLAGS2 gains 0x8000
    // Where the WordCount byte of the command being answered stands: 32 for
    // the first command, further on for a command chained behind it. Offsets
    // a handler writes into its words (a DataOffset) count from the header
    // start and so include it.
    uint64_t seg = TB1S_HEADER_LEN;
    // Bytes a handler took from the world's memory budget for this reply (a
    // large read's data); the engine gives them back once the reply is sent.
    uint64_t held = 0;
};

// Takes n bytes of the world's memory budget for the reply (rep->held):
// false, taking nothing, when that would pass the budget's limit.
bool rep_hold(const tb1s_session *s, tb1s_reply *rep, uint64_t n);

// Writes the 33-byte header of the reply to the current request, status 0.
void rep_begin(tb1s_session *s, tb1s_reply *rep);
// Completes the reply (WordCount, identifiers, FLAGS2, signature with
// the session's reply_seq when `sign` is 1 and the session is logged on
// with signing active), sends it framed, and frees the buffer. A message
// that does not begin FF 'SMB' (the SMB2 answer to a negotiate) is sent
// exactly as built. A failed write sets the stop flag.
void rep_end(tb1s_session *s, tb1s_reply *rep, int32_t sign);
// Completes the WordCount (and a missing ByteCount) of the part the reply
// is at (rep->seg); rep_end does it for the last part.
void rep_close_part(tb1s_reply *rep);
// Closes the current part and starts the part of the command chained
// behind it: the current part's AndX block names `command` and the new
// part's offset. false, changing nothing of the chain, when the current
// part has no AndX block (fewer than 2 words) or the reply is too long for
// a 16-bit offset.
bool rep_chain(tb1s_reply *rep, uint8_t command);
// The status the reply carries so far.
inline uint32_t rep_status_of(const tb1s_reply *rep) { return rep->buf.len >= 9 ? ld32le(rep->buf.data + 5) : 0; }
// Sends the message the reply holds as one part of a reply in several
// messages (a transaction answer longer than the client's buffer) and
// leaves the header in the buffer, with its status and flags, for the next
// part to be appended after it; rep_end sends the last part. A signed
// session signs every part with the same sequence number, the reply's: a
// client expects every response message to one request under the number
// that follows the request's. false, with nothing sent, when the reply is
// not a message of its own (cut to its header, grown out of memory) or
// the connection has failed.
bool rep_send_part(tb1s_session *s, tb1s_reply *rep);
// Stores a status as it is in header bytes 5..8 (once the header is there).
void rep_status(tb1s_reply *rep, uint32_t status);
// Stores the session's TID, PID, UID and MID in header bytes 24..31.
void rep_mirror_volatile(tb1s_session *s, tb1s_reply *rep);

// Sets an error status in the form the request asked for: the NT status when
// its FLAGS2 has 0x4000, else the DOS pair (class + code * 65536, tb1s_dos).
inline void rep_error(const tb1s_session *s, tb1s_reply *rep, uint32_t nt, uint32_t dos)
{
    rep_status(rep, (s->flags2 & TB1S_FLAGS2_NTSTATUS) ? nt : dos);
}
// The same with the DOS pair the status table gives for the NT status.
inline void rep_error(const tb1s_session *s, tb1s_reply *rep, uint32_t nt) { rep_error(s, rep, nt, tb1s_dos_pair(nt)); }

// Overwrites 2 or 4 bytes the reply already holds at `at` (from the header
// start); nothing when they are not all there (a reply cut short, or one
// whose growth failed).
inline void buf_patch16(tb1s_buf *b, uint64_t at, uint32_t v)
{
    if (!b->oom && b->data && at + 2 <= b->len)
        st16le(b->data + at, v);
}
inline void buf_patch32(tb1s_buf *b, uint64_t at, uint32_t v)
{
    if (!b->oom && b->data && at + 4 <= b->len)
        st32le(b->data + at, v);
}
inline void rep_patch16(tb1s_reply *rep, uint64_t at, uint32_t v) { buf_patch16(&rep->buf, at, v); }
// Shortens the reply to its first len bytes (nothing when it is shorter).
void rep_cut(tb1s_reply *rep, uint64_t len);

// The AndX block of a reply that has nothing else to say: no further
// command, reserved byte, offset 0.
inline void rep_andx_none(tb1s_reply *rep) { w32(&rep->buf, 0x000000FF); }

}  // namespace tb1s
