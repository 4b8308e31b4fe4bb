// Serving one message: the checks on its form, its header captured into
// the session, the signing sequence, dispatch, and the reply sent.
#include <cstring>

#include "cfg/stats.h"
#include "sess/dispatch.h"
#include "sess/reply.h"
#include "sess/request.h"
#include "sess/runner.h"
#include "util/bytes.h"

namespace tb1s {

namespace {

constexpr uint8_t k_smb1_magic[4] = {0xFF, 'S', 'M', 'B'};
constexpr uint8_t k_smb2_magic[4] = {0xFE, 'S', 'M', 'B'};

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
    tb1s_reply rep;
    rep_begin(s, &rep);
    tb1s_req req = req_make(msg, len, TB1S_HEADER_LEN);
    // Once signing is active every request takes a sequence number for
    // itself and the next for its reply, as the client counts them. The
    // logon that turns signing on was request 0, so its reply is 1.
    bool active = s->signing && s->logged_on;
    if (active) {
        s->reply_seq = s->sign_seq + 1;
        s->sign_seq += 2;
    }
    dispatch(s, &req, &rep);
    if (!active && s->signing && s->logged_on) {
        s->reply_seq = 1;
        s->sign_seq = 2;
    }
    // Refusals are signed too: a client that counts on a signature rejects
    // any reply without one.
    rep_end(s, &rep, s->signing && s->logged_on ? 1 : 0);
}

}  // namespace tb1s
