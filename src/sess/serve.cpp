// Serving one message: the checks on its form, its header captured into
// the session, the signing sequence, dispatch, and the reply sent.
#include <cstring>

#include "cfg/stats.h"
#include "sess/dispatch.h"
#include "sess/reply.h"
#include "sess/request.h"
#include "sess/runner.h"
#include "sess/sign.h"
#include "util/bytes.h"

namespace tb1s {

namespace {

constexpr uint8_t k_smb1_magic[4] = {0xFF, 'S', 'M', 'B'};
constexpr uint8_t k_smb2_magic[4] = {0xFE, 'S', 'M', 'B'};
constexpr int32_t k_chain_max = 8;  // commands served from one message at most

// Takes the header fields the reply and the handlers need; the caller has
// checked that the whole header is there.
void capture(tb1s_session *s, const uint8_t *msg)
{
    tb1s_rd h = rd_make(msg, TB1S_HEADER_LEN);
    rd_skip(&h, 4);  // FF 'SMB'
    s->command = uint8_t(rd_u8(&h));
    rd_skip(&h, 4);  // status
    s->flags = rd_u8(&h);
    s->flags2 = rd_u16(&h);
    s->pid_high = rd_u16(&h);
    rd_skip(&h, 10);  // signature, reserved
    s->tid = rd_u16(&h);
    s->pid = rd_u16(&h);
    rd_u16(&h);  // UID: the session has one UID, whatever the request names
    s->mid = rd_u16(&h);
    s->unicode = (s->flags2 & TB1S_FLAGS2_UNICODE) != 0;
}

// Serves the first command and those chained behind it: each command of an
// AndX chain after a success, at the offset its predecessor names (always
// further on, so a chain ends), its answer a part of the one reply. A
// failure stops the chain at that command, whose status the reply carries.
void serve_chain(tb1s_session *s, const uint8_t *msg, uint64_t len, tb1s_reply *rep)
{
    tb1s_req req = req_make(msg, len, TB1S_HEADER_LEN);
    const tb1s_command *row = tb1s_command_row(s->command);
    s->chain_file = nullptr;
    for (int32_t n = 1;; n++) {
        const tb1s_file *newest = s->files;
        dispatch_row(s, row, &req, rep);
        if (!row->andx || n >= k_chain_max || s->stop || s->logoff || rep_status_of(rep) != 0)
            break;
        if (s->files && s->files != newest)
            s->chain_file = s->files;
        tb1s_rd w = req.words;
        uint32_t next = rd_u8(&w);
        rd_u8(&w);  // AndXReserved
        uint32_t off = rd_u16(&w);
        if (w.err || next == 0xFF || off <= req.at || off >= len || !rep_chain(rep, uint8_t(next)))
            break;
        s->command = uint8_t(next);
        req = req_make(msg, len, off);
        req.chained = 1;
        row = tb1s_command_row(uint8_t(next));
    }
    s->chain_file = nullptr;
}

}  // namespace

void sess_serve(tb1s_session *s, const uint8_t *msg, uint64_t len)
{
    if (len <= TB1S_HEADER_LEN || std::memcmp(msg, k_smb1_magic, 4) != 0) {
        sess_stat(s, STAT_PROTOCOL_ERRORS, 1);
        // A client set to SMB2 only opens with an SMB2 NEGOTIATE, which
        // gets no answer; the host hears of it at once, not when the
        // client gives up.
        if (!s->smb2_seen && len >= 4 && std::memcmp(msg, k_smb2_magic, 4) == 0) {
            s->smb2_seen = 1;
            sess_event(s, tb1s_event{.kind = tb1s_event_kind::smb2_turned_away});
        }
        return;
    }
    capture(s, msg);
    if (s->transport->log)
        s->transport->log(s->user, ">>", msg, int32_t(len));
    // Once signing is active every request takes a sequence number for
    // itself and the next for its reply, as the client counts them. The
    // logon that turns signing on was request 0, so its reply is 1. A
    // request whose signature does not verify is not served: the client is
    // not who logged on, or the message was changed on its way.
    bool active = s->signing && s->logged_on;
    if (active) {
        if (!verify_request(s, msg, len, s->sign_seq)) {
            tb1s_trace("[sign] %s: the request's signature does not verify; the connection ends\n",
                       tb1s_cmd_name(s->command));
            sess_stat(s, STAT_BAD_SIGNATURES, 1);
            s->stop = 1;
            return;
        }
        s->reply_seq = s->sign_seq + 1;
        s->sign_seq += 2;
    }
    tb1s_reply rep;
    rep_begin(s, &rep);
    if (account_alive(s)) {
        serve_chain(s, msg, len, &rep);
    } else {
        // The host has removed the account since the logon: the session
        // ends with this answer, and the client may log on again.
        tb1s_trace("[logon] the account of this session has been removed\n");
        rep_error(s, &rep, NT_STATUS_USER_SESSION_DELETED);
        s->uid = 0;
        s->logoff = 1;
    }
    if (!active && s->signing && s->logged_on) {
        s->reply_seq = 1;
        s->sign_seq = 2;
    }
    // Refusals are signed too: a client that counts on a signature rejects
    // any reply without one. So is the answer to a logoff, with the key of
    // the session it ends, which is released only once the answer is sent.
    rep_end(s, &rep, s->signing && s->logged_on ? 1 : 0);
    if (s->logoff) {
        s->logoff = 0;
        drop_all(s);
    }
}

void sess_refuse_message(tb1s_session *s, const uint8_t *msg, uint64_t n, uint32_t nt)
{
    if (n < TB1S_HEADER_LEN || std::memcmp(msg, k_smb1_magic, 4) != 0) {
        sess_stat(s, STAT_PROTOCOL_ERRORS, 1);
        return;
    }
    capture(s, msg);
    bool active = s->signing && s->logged_on;
    if (active) {
        s->reply_seq = s->sign_seq + 1;
        s->sign_seq += 2;
    }
    tb1s_reply rep;
    rep_begin(s, &rep);
    rep_error(s, &rep, nt);
    rep_end(s, &rep, active ? 1 : 0);
}

}  // namespace tb1s
