// Reply framing: the header every reply starts from, and the completion,
// signing and sending of each.
#include "sess/reply.h"

#include "cfg/stats.h"
#include "sess/sign.h"
#include "util/budget.h"
#include "util/bytes.h"

namespace tb1s {

namespace {

constexpr uint8_t k_smb1_magic[4] = {0xFF, 'S', 'M', 'B'};

bool is_smb1(const tb1s_buf *b)
{
    return b->len >= 4 && b->data[0] == k_smb1_magic[0] && b->data[1] == k_smb1_magic[1] &&
           b->data[2] == k_smb1_magic[2] && b->data[3] == k_smb1_magic[3];
}

}  // namespace

// Every SMB1 message is its header, WordCount, the words, ByteCount and the
// bytes, and so is every command's part of a chained reply; this is the
// one place that makes them so. A part with nothing after its WordCount
// byte is the error form, WordCount 0 and ByteCount 0. A WordCount left to
// compute counts the words the handler appended. A part that ends right
// after its words (a handler that has no bytes to send) gets its ByteCount
// 0 here; one with bytes carries the ByteCount its handler wrote.
void rep_close_part(tb1s_reply *rep)
{
    tb1s_buf *b = &rep->buf;
    uint64_t at = rep->seg;
    if (b->oom || b->len < at + 1)
        return;
    if (b->len == at + 1)
        rep->wc = 0;  // also a part cut back to its WordCount after a failure
    else if (rep->wc < 0)
        rep->wc = int32_t((b->len - at - 1) / 2);
    if (b->len == at + 1 + 2 * uint64_t(rep->wc))
        w16(b, 0);
    b->data[at] = uint8_t(rep->wc);
}

bool rep_chain(tb1s_reply *rep, uint8_t command)
{
    rep_close_part(rep);
    tb1s_buf *b = &rep->buf;
    uint64_t prev = rep->seg;
    uint64_t at = b->len;
    if (b->oom || at <= prev || b->data[prev] < 2 || at > 0xFFFF)
        return false;  // no AndX block to link from, or an offset its 16 bits cannot hold
    b->data[prev + 1] = command;  // AndXCommand
    b->data[prev + 2] = 0;        // AndXReserved
    buf_patch16(b, prev + 3, uint32_t(at));
    tb1s_buf_byte(b, 0);  // the next part's WordCount, completed when it closes
    rep->seg = at;
    rep->wc = -1;
    return !b->oom;
}

namespace {

// The FLAGS2 of a reply: only bits the client's conversation uses. Long
// names, extended attributes and NT statuses as the request asks for them;
// extended security while the conversation uses it (the NEGOTIATE answer
// and the logon decide, so the word is written again once the handler has
// run); Unicode where the reply carries UTF-16 strings. Signing adds its
// own bit when it signs.
uint32_t reply_flags2(const tb1s_session *s, const tb1s_reply *rep)
{
    uint32_t f = s->flags2 & (TB1S_FLAGS2_LONG_NAMES | TB1S_FLAGS2_EAS | TB1S_FLAGS2_NTSTATUS);
    if (s->ext_sec)
        f |= TB1S_FLAGS2_EXT_SEC;
    if (rep->unicode)
        f |= TB1S_FLAGS2_UNICODE;
    return f;
}

}  // namespace

bool rep_hold(const tb1s_session *s, tb1s_reply *rep, uint64_t n)
{
    if (s->ctx->memory && !tb1s_budget_take(s->ctx->memory, n))
        return false;
    rep->held += n;
    return true;
}

void rep_status(tb1s_reply *rep, uint32_t status) { buf_patch32(&rep->buf, 5, status); }

void rep_mirror_volatile(tb1s_session *s, tb1s_reply *rep)
{
    rep_patch16(rep, 24, s->tid);
    rep_patch16(rep, 26, s->pid);
    rep_patch16(rep, 28, s->uid);
    rep_patch16(rep, 30, s->mid);
}

void rep_cut(tb1s_reply *rep, uint64_t len)
{
    tb1s_buf *b = &rep->buf;
    if (b->data && b->len > len) {
        b->len = len;
        b->data[len] = 0;
    }
}

void rep_begin(tb1s_session *s, tb1s_reply *rep)
{
    uint8_t h[TB1S_HEADER_LEN + 1] = {k_smb1_magic[0], k_smb1_magic[1], k_smb1_magic[2], k_smb1_magic[3]};
    h[4] = s->command;
    h[9] = uint8_t(0x90 | (s->flags & 0x08));
    st16le(h + 12, s->pid_high);
    rep->buf = tb1s_buf{};
    rep->wc = -1;
    rep->unicode = 0;
    st16le(h + 10, reply_flags2(s, rep));
    rep->seg = TB1S_HEADER_LEN;
    rep->held = 0;
    tb1s_buf_put(&rep->buf, h, sizeof h);
    rep_mirror_volatile(s, rep);
}

namespace {

// Completes, signs and sends the message the reply holds; keeps its buffer.
void send_message(tb1s_session *s, tb1s_reply *rep, int32_t sign)
{
    tb1s_buf *b = &rep->buf;
    if (is_smb1(b)) {
        rep_close_part(rep);
        rep_mirror_volatile(s, rep);
        buf_patch16(b, 10, reply_flags2(s, rep));
        if (sign == 1 && s->logged_on && s->signing)
            sign_reply(s, b, s->reply_seq);
    }
    if (b->len == 0)
        return;
    uint8_t nb[4] = {0x00, uint8_t(b->len >> 16), uint8_t(b->len >> 8), uint8_t(b->len)};
    const tb1s_transport *t = s->transport;
    // One write for the frame: the header need not travel alone.
    if (t->write(s->user, nb, 4, b->data, int32_t(b->len)) != 0) {
        s->stop = 1;
        return;
    }
    if (t->log)
        t->log(s->user, "<<", b->data, int32_t(b->len));
    s->bytes_sent += b->len;
    sess_stat(s, STAT_BYTES_SENT, int64_t(b->len));
}

}  // namespace

void rep_end(tb1s_session *s, tb1s_reply *rep, int32_t sign)
{
    send_message(s, rep, sign);
    tb1s_buf_free(&rep->buf);
    if (rep->held && s->ctx->memory)
        tb1s_budget_give(s->ctx->memory, rep->held);
    rep->held = 0;
}

bool rep_send_part(tb1s_session *s, tb1s_reply *rep)
{
    tb1s_buf *b = &rep->buf;
    if (!is_smb1(b) || b->len <= TB1S_HEADER_LEN || b->oom || s->stop)
        return false;
    send_message(s, rep, s->signing && s->logged_on ? 1 : 0);
    if (s->stop)
        return false;
    b->len = TB1S_HEADER_LEN + 1;
    b->data[b->len] = 0;
    rep->wc = -1;
    return true;
}

}  // namespace tb1s
