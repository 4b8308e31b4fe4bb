// The session runner: NetBIOS framing, the frame loop with its deadlines,
// and the life of the session record.
#include "sess/runner.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "cfg/stats.h"
#include "sess/reply.h"
#include "sess/session.h"
#include "util/ip.h"

namespace tb1s {

namespace {

constexpr uint64_t k_message_cap = 4194304;  // largest message whatever max_message says
constexpr uint64_t k_prelogon_cap = 65536;   // largest message before a logon completes
// A 64 KiB message and its NetBIOS header fit the buffer a session starts
// with; it grows for a longer message and returns to this size after it.
constexpr uint64_t k_rbuf_start = 65536 + 64;
constexpr int32_t k_read_timeout_ms = 100;   // granularity of the deadline and stop checks
constexpr int k_eof_limit = 3;               // the third end of stream in one read ends it
constexpr uint64_t k_no_packet = UINT64_MAX;  // no packet under way (message deadline off)

// Sessions started in this process, whatever their world: numbers the
// sessions in their events, so a host can tell apart two connections from
// one address.
std::atomic<uint64_t> g_sessions_started{0};

bool stopping(const tb1s_session *s) { return s->ctx->stop && s->ctx->stop->load(std::memory_order_relaxed); }

// Whether the session holds anything a client may come back for: an open
// file or a search.
bool holds_state(const tb1s_session *s)
{
    if (s->nfiles > 0)
        return true;
    for (const tb1s_search &e : s->searches) {
        if (e.in_use)
            return true;
    }
    return false;
}

// Whether the session may go on waiting for its peer: false when the
// service is stopping, or a deadline has passed (counted in "timeouts"):
// nothing complete for idle_timeout_ms (for a session that holds no open
// file and no search, no SMB request: keep-alives keep the connection but
// are not use of it); no logon within logon_timeout_ms of the start (or of
// a logoff); a packet whose first byte came at `packet_since` (k_no_packet:
// none under way) not complete within io_timeout_ms.
bool may_go_on(tb1s_session *s, uint64_t packet_since)
{
    if (stopping(s))
        return false;
    uint64_t now = sess_now_ms(s);
    uint64_t quiet_since = holds_state(s) ? s->last_active : s->last_request;
    bool late = now - quiet_since > uint64_t(s->opts.idle_timeout_ms) ||
                (!s->logged_on && now - s->unauth_since > uint64_t(s->opts.logon_timeout_ms)) ||
                (packet_since != k_no_packet && now - packet_since > uint64_t(s->opts.io_timeout_ms));
    if (late) {
        sess_stat(s, STAT_TIMEOUTS, 1);
        return false;
    }
    return true;
}

// The bytes received and not yet taken; they are in the receive buffer, so
// their count fits a size_t on every host.
size_t held(const tb1s_session *s) { return size_t(s->rend - s->rpos); }

// One read into the free end of the receive buffer, after moving what is
// held to its front when the tail is too short for `need` bytes in all.
// A grown buffer takes nothing beyond the `need` bytes of the current
// message, so that nothing is held after it and the buffer can shrink.
int32_t read_more(tb1s_session *s, uint64_t need)
{
    if (s->rpos > 0 && s->rcap - s->rpos < need) {
        std::memmove(s->rbuf, s->rbuf + s->rpos, held(s));
        s->rend -= s->rpos;
        s->rpos = 0;
    }
    uint64_t room = s->rcap - s->rend;
    if (s->rcap > k_rbuf_start && room > need - held(s))
        room = need - held(s);
    int32_t ask = room > INT32_MAX ? INT32_MAX : int32_t(room);
    int32_t r = s->transport->read(s->user, s->rbuf + s->rend, ask, k_read_timeout_ms);
    if (r > ask)
        return -1;  // a transport that claims more than it was given room for
    if (r > 0)
        s->rend += uint64_t(r);
    return r;
}

// Reads until the buffer holds `need` bytes of the current packet (the
// rule for its header and for its body alike). *since is the time of the
// packet's first byte, set here when it arrives. false when the session
// must end.
bool fill(tb1s_session *s, uint64_t need, uint64_t *since)
{
    int eofs = 0;
    while (held(s) < need) {
        int32_t r = read_more(s, need);
        if (r > 0) {
            if (*since == k_no_packet)
                *since = sess_now_ms(s);
        } else if (r == 0) {
            if (++eofs >= k_eof_limit)
                return false;
        } else if (r != -2) {
            return false;
        }
        // A peer that trickles bytes is held to the deadlines as one that
        // sends nothing, and a stop is seen after every read.
        if (held(s) < need && !may_go_on(s, *since))
            return false;
    }
    return true;
}

// Discards the called and calling names of a session request (`len`
// bytes after its header, which is consumed) and answers it with a
// positive session response. false when the session must end.
bool session_request(tb1s_session *s, uint32_t len, uint64_t since)
{
    while (len > 0) {
        if (held(s) == 0) {
            s->rpos = s->rend = 0;
            int32_t r = read_more(s, len < s->rcap ? len : s->rcap);
            if ((r <= 0 && r != -2) || !may_go_on(s, since))  // the end of stream ends a drain at once
                return false;
        }
        uint64_t take = held(s) < len ? held(s) : len;
        s->rpos += take;
        len -= uint32_t(take);
    }
    static constexpr uint8_t ok[4] = {0x82, 0, 0, 0};
    if (s->transport->write(s->user, nullptr, 0, ok, 4) != 0)
        return false;
    s->last_active = sess_now_ms(s);
    return true;
}

// Moves what is held into a new receive buffer of cap bytes, taken from the
// world's memory budget (the old one's given back). false, changing
// nothing, when the budget or the allocator refuses.
bool rebuffer(tb1s_session *s, uint64_t cap)
{
    if (!sess_take(s, cap))
        return false;
    auto *p = static_cast<uint8_t *>(std::malloc(size_t(cap)));  // at most a message cap and a header
    if (!p) {
        sess_give(s, cap);
        return false;
    }
    std::memcpy(p, s->rbuf + s->rpos, held(s));
    std::free(s->rbuf);
    sess_give(s, s->rcap);
    s->rend = held(s);
    s->rpos = 0;
    s->rbuf = p;
    s->rcap = cap;
    return true;
}

// Makes room for a packet of `need` bytes, keeping what is held.
bool grow(tb1s_session *s, uint64_t need) { return rebuffer(s, need + 16); }

// Returns a grown buffer to its start size once it holds no more than that
// (after a long message it holds nothing). Kept as it is if memory is short.
void shrink(tb1s_session *s)
{
    if (s->rcap <= k_rbuf_start || held(s) > k_rbuf_start)
        return;
    rebuffer(s, k_rbuf_start);
}

// A message too long for the memory the session may take: its header is
// kept, the rest read and dropped, and the request answered
// INSUFFICIENT_RESOURCES, so that nothing else changes and the client can
// go on. false when the session must end.
bool refuse_message(tb1s_session *s, uint64_t need, uint64_t since)
{
    uint64_t head = 4 + TB1S_HEADER_LEN + 1;
    if (need < head || !fill(s, head, &since))
        return false;
    uint8_t header[TB1S_HEADER_LEN + 1];
    std::memcpy(header, s->rbuf + s->rpos + 4, sizeof header);
    while (need > 0) {
        if (held(s) == 0) {
            s->rpos = s->rend = 0;
            int32_t r = read_more(s, need < s->rcap ? need : s->rcap);
            if ((r <= 0 && r != -2) || !may_go_on(s, since))
                return false;
        }
        uint64_t take = held(s) < need ? held(s) : need;
        s->rpos += take;
        need -= take;
    }
    if (s->rpos == s->rend)
        s->rpos = s->rend = 0;
    s->last_active = s->last_request = sess_now_ms(s);
    tb1s_trace("[memory] a message refused: the server holds what max_memory_mb allows\n");
    sess_refuse_message(s, header, sizeof header, NT_STATUS_INSUFFICIENT_RESOURCES);
    return !s->stop;
}

// The frame loop of a session whose record is ready. Returns at its end.
// One read takes whatever the peer has sent, up to the buffer, and packets
// are taken out of the buffer; a read happens only when the packet at hand
// is incomplete.
void frame_loop(tb1s_session *s)
{
    for (;;) {
        // The stop flag and the deadlines are checked at every packet, so
        // neither a busy peer nor a stream of keep-alives outlasts them.
        if (!may_go_on(s, k_no_packet))
            return;
        uint64_t since = held(s) > 0 ? sess_now_ms(s) : k_no_packet;
        if (!fill(s, 4, &since))
            return;
        const uint8_t *h = s->rbuf + s->rpos;
        uint8_t type = h[0];
        uint32_t len = uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
        if (type == 0x81) {
            s->rpos += 4;
            if (!session_request(s, len, since))
                return;
            continue;
        }
        if ((type == 0x00 || type == 0x85) && len == 0) {  // keep-alive, of either kind
            s->rpos += 4;
            s->last_active = sess_now_ms(s);
            continue;
        }
        uint64_t limit = s->opts.max_message < k_message_cap ? s->opts.max_message : k_message_cap;
        if (!s->logged_on && limit > k_prelogon_cap)
            limit = k_prelogon_cap;
        if (type != 0x00 || len > limit) {
            sess_stat(s, STAT_PROTOCOL_ERRORS, 1);
            return;
        }
        uint64_t need = 4 + uint64_t(len);
        if (s->rcap < need && !grow(s, need)) {
            if (!refuse_message(s, need, since))
                return;
            continue;
        }
        if (!fill(s, need, &since))
            return;
        s->last_active = sess_now_ms(s);
        s->last_request = s->last_active;
        if (!may_go_on(s, k_no_packet))  // a stopping service serves no further message
            return;
        bool was_logged_on = s->logged_on != 0;
        sess_serve(s, s->rbuf + s->rpos + 4, len);
        s->rpos += need;
        if (s->rpos == s->rend)
            s->rpos = s->rend = 0;
        shrink(s);
        if (was_logged_on && !s->logged_on)
            s->unauth_since = sess_now_ms(s);  // a logoff starts the logon deadline again
        sess_refresh_opts(s);
        if (s->stop)
            return;
    }
}

}  // namespace

void tb1s_sess_run(const tb1s_sess_ctx *ctx, const tb1s_transport *t, const tb1s_ip *peer)
{
    auto *s = static_cast<tb1s_session *>(std::calloc(1, sizeof(tb1s_session)));
    if (!s)
        return;
    s->ctx = ctx;
    s->transport = t;
    s->user = t->user;
    s->peer = *peer;
    tb1s_ip_format(peer, s->client_text, sizeof s->client_text);
    s->conn_id = g_sessions_started.fetch_add(1, std::memory_order_relaxed) + 1;
    // A connection for which the world's memory budget holds no receive
    // buffer is not served: it is closed at once and counted as refused.
    if (!sess_take(s, k_rbuf_start)) {
        tb1s_trace("[memory] a connection refused: the server holds what max_memory_mb allows\n");
        sess_stat(s, STAT_REFUSED_FULL, 1);
        std::free(s);
        return;
    }
    s->rbuf = static_cast<uint8_t *>(std::malloc(k_rbuf_start));
    if (!s->rbuf) {
        sess_give(s, k_rbuf_start);
        std::free(s);
        return;
    }
    s->rcap = k_rbuf_start;
    sess_refresh_opts(s);
    s->started = sess_now_ms(s);
    s->last_active = s->started;
    s->last_request = s->started;
    s->unauth_since = s->started;
    sess_stat(s, STAT_CONNECTIONS, 1);
    sess_event(s, tb1s_event{.kind = tb1s_event_kind::conn_accepted});

    frame_loop(s);

    sess_stat(s, STAT_CONNECTIONS, -1);
    drop_all(s);
    sess_event(s, tb1s_event{.kind = tb1s_event_kind::disconnect,
                             .duration_ms = sess_now_ms(s) - s->started,
                             .bytes_sent = s->bytes_sent});
    std::free(s->rbuf);
    sess_give(s, s->rcap);
    std::free(s);
}

}  // namespace tb1s
