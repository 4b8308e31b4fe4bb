#include "sess/trans.h"

#include "cfg/stats.h"
#include "sess/dispatch.h"

namespace tb1s {

namespace {

constexpr uint32_t k_trans_min_words = 14;
constexpr uint32_t k_trans2_min_words = 15;

// Places a block given by its offset and count. Offsets above 32 count from
// the header start, as clients send them; smaller ones are taken as counting
// from the WordCount byte.
tb1s_rd block(const tb1s_req *req, uint32_t off, uint32_t count)
{
    uint64_t from = off > TB1S_HEADER_LEN ? off : req->at + off;
    return req_block(req, from, count);
}

// The counts, offsets and displacements of a reply's two blocks, as its
// ten words carry them.
struct block_words {
    uint32_t ptotal, dtotal;
    uint32_t pcount, poff, pdisp;
    uint32_t dcount, doff, ddisp;
};

// The ten reply words shared by both transaction replies: the two blocks,
// no setup words.
void trans_words(tb1s_buf *b, const block_words &w)
{
    w16(b, w.ptotal);  // TotalParameterCount
    w16(b, w.dtotal);  // TotalDataCount
    w16(b, 0);         // Reserved
    w16(b, w.pcount);  // ParameterCount
    w16(b, w.poff);    // ParameterOffset
    w16(b, w.pdisp);   // ParameterDisplacement
    w16(b, w.dcount);  // DataCount
    w16(b, w.doff);    // DataOffset
    w16(b, w.ddisp);   // DataDisplacement
    tb1s_buf_byte(b, 0);  // SetupCount
    tb1s_buf_byte(b, 0);  // Reserved
}

// Offsets count from the start of the SMB header: 32 header bytes, the
// WordCount byte, 20 word bytes and the ByteCount put the first byte after
// the ByteCount at 55.
constexpr uint32_t k_after_bytecount = 55;
constexpr uint64_t k_words_at = TB1S_HEADER_LEN + 1;
// The message size taken for a client that has not given its buffer size
// (the size clients announce most often), and the least taken from one
// that gives a smaller size.
constexpr uint32_t k_default_msg = 4356;
constexpr uint32_t k_least_msg = 1024;

block_words read_words(const tb1s_buf *b)
{
    const uint8_t *p = b->data + k_words_at;
    return block_words{ld16le(p), ld16le(p + 2), ld16le(p + 6), ld16le(p + 8), ld16le(p + 10),
                       ld16le(p + 12), ld16le(p + 14), ld16le(p + 16)};
}

// Rewrites the counts and offsets and the ByteCount of a one-message reply
// in place.
void write_words(tb1s_buf *b, const block_words &w)
{
    const uint32_t v[] = {w.ptotal, w.dtotal, 0, w.pcount, w.poff, w.pdisp, w.dcount, w.doff, w.ddisp};
    for (uint64_t i = 0; i < sizeof v / sizeof v[0]; i++)
        buf_patch16(b, k_words_at + 2 * i, v[i]);
    uint64_t end = w.dcount ? w.doff + w.dcount : w.pcount ? w.poff + w.pcount : k_after_bytecount;
    buf_patch16(b, k_words_at + 20, uint32_t(end - k_after_bytecount));
}

// Sends a one-message reply of the blocks `w` places as messages of at most
// `limit` bytes: each carries as much of the parameters as is left and fits,
// then as much of the data, at its displacement; every one but the last is
// sent, the last is left in the reply.
void send_in_parts(tb1s_session *s, tb1s_reply *rep, const block_words &w, uint32_t limit)
{
    tb1s_buf whole = rep->buf;
    rep->buf = tb1s_buf{};
    tb1s_buf_put(&rep->buf, whole.data, k_words_at);
    const uint32_t room = limit - k_after_bytecount;
    uint32_t pdone = 0, ddone = 0;
    for (;;) {
        block_words part{w.ptotal, w.dtotal, 0, 0, pdone, 0, 0, ddone};
        part.pcount = w.ptotal - pdone < room ? w.ptotal - pdone : room;
        part.poff = part.pcount ? k_after_bytecount : 0;
        uint32_t doff = (k_after_bytecount + part.pcount + 3) & ~3u;
        uint32_t fits = limit > doff ? limit - doff : 0;
        part.dcount = w.dtotal - ddone < fits ? w.dtotal - ddone : fits;
        part.doff = part.dcount ? doff : 0;
        rep->wc = 10;
        trans_words(&rep->buf, part);
        uint32_t end = part.dcount ? doff + part.dcount : k_after_bytecount + part.pcount;
        w16(&rep->buf, end - k_after_bytecount);
        tb1s_buf_put(&rep->buf, whole.data + w.poff + pdone, part.pcount);
        static const uint8_t zeros[4] = {};
        if (part.dcount) {
            tb1s_buf_put(&rep->buf, zeros, doff - k_after_bytecount - part.pcount);
            tb1s_buf_put(&rep->buf, whole.data + w.doff + ddone, part.dcount);
        }
        pdone += part.pcount;
        ddone += part.dcount;
        if (pdone == w.ptotal && ddone == w.dtotal)
            break;
        if (!rep_send_part(s, rep)) {  // out of memory, or the connection failed
            rep_cut(rep, TB1S_HEADER_LEN + 1);
            rep_error(s, rep, NT_STATUS_INSUFFICIENT_RESOURCES);
            break;
        }
    }
    tb1s_buf_free(&whole);
}

}  // namespace

uint32_t trans_parse(const tb1s_req *req, bool trans2, tb1s_trans *t)
{
    *t = tb1s_trans{};
    if (req->wc < (trans2 ? k_trans2_min_words : k_trans_min_words))
        return NT_STATUS_INVALID_PARAMETER;
    tb1s_rd w = req->words;
    rd_skip(&w, 4);  // TotalParameterCount, TotalDataCount: one message carries them all
    t->max_params = rd_u16(&w);
    t->max_data = rd_u16(&w);
    rd_skip(&w, 10);  // MaxSetupCount, reserved, flags, timeout, reserved
    uint32_t pcount = rd_u16(&w);
    uint32_t poff = rd_u16(&w);
    uint32_t dcount = rd_u16(&w);
    uint32_t doff = rd_u16(&w);
    t->nsetup = rd_u8(&w);
    rd_u8(&w);  // reserved
    if (w.err)
        return NT_STATUS_INVALID_PARAMETER;
    // Setup words the WordCount does not cover read as 0.
    for (uint32_t i = 0; i < t->nsetup && i < 4; i++)
        t->setup[i] = rd_u16(&w);
    t->params = block(req, poff, pcount);
    t->data = block(req, doff, dcount);
    if (!trans2) {
        tb1s_rd r = req->rest;
        t->name = rd_here(&r);
        t->name_len = rd_left(&r);
    }
    return 0;
}

uint32_t trans_msg_limit(const tb1s_session *s)
{
    uint32_t v = s->client_bufsize ? s->client_bufsize : k_default_msg;
    return v < k_least_msg ? k_least_msg : v;
}

void trans_reply(tb1s_reply *rep, const uint8_t *data, uint32_t n)
{
    rep_status(rep, 0);
    rep->wc = 10;
    trans_words(&rep->buf, {0, n, 0, 0, 0, n, k_after_bytecount + 1, 0});
    w16(&rep->buf, n + 1);
    tb1s_buf_byte(&rep->buf, 0);  // pad: the data starts at 56
    tb1s_buf_put(&rep->buf, data, n);
}

void trans_blocks_reply(tb1s_reply *rep, const uint8_t *params, uint32_t np, const uint8_t *data, uint32_t nd)
{
    uint32_t doff = np ? (k_after_bytecount + np + 3) & ~3u : k_after_bytecount + 1;
    rep->wc = 10;
    trans_words(&rep->buf, {np, nd, np, np ? k_after_bytecount : 0, 0, nd, nd ? doff : 0, 0});
    w16(&rep->buf, doff + nd - k_after_bytecount);
    tb1s_buf_put(&rep->buf, params, np);
    static const uint8_t zeros[4] = {};
    tb1s_buf_put(&rep->buf, zeros, doff - k_after_bytecount - np);
    tb1s_buf_put(&rep->buf, data, nd);
}

void trans2_reply(tb1s_session *s, tb1s_reply *rep, const uint8_t *params, uint32_t np, const uint8_t *data,
                  uint32_t nd)
{
    rep->unicode = s->unicode;
    trans_blocks_reply(rep, params, np, data, nd);
}

void trans_finish(tb1s_session *s, tb1s_reply *rep, const tb1s_trans *t)
{
    tb1s_buf *b = &rep->buf;
    if (rep->seg != TB1S_HEADER_LEN || rep->wc != 10 || b->oom || b->len < k_after_bytecount)
        return;
    block_words w = read_words(b);
    if (w.pcount != w.ptotal || w.dcount != w.dtotal || w.pdisp || w.ddisp ||
        (w.pcount && w.poff + uint64_t(w.pcount) > b->len) || (w.dcount && w.doff + uint64_t(w.dcount) > b->len))
        return;  // not the one-message form trans_blocks_reply builds
    if (w.ptotal > t->max_params) {
        tb1s_trace("[trans] fault: an answer of %u parameter bytes for MaxParameterCount %u\n", unsigned(w.ptotal),
                   unsigned(t->max_params));
        rep_cut(rep, TB1S_HEADER_LEN + 1);
        rep_error(s, rep, NT_STATUS_INVALID_PARAMETER);
        return;
    }
    if (w.dtotal > t->max_data) {
        tb1s_trace("[trans] %u data bytes cut to MaxDataCount %u\n", unsigned(w.dtotal), unsigned(t->max_data));
        w.dtotal = w.dcount = t->max_data;
        if (ld32le(b->data + 5) == 0)
            rep_error(s, rep, NT_STATUS_BUFFER_OVERFLOW, TB1S_DOS_MORE_DATA);
        if (!w.dcount)
            w.doff = 0;
        rep_cut(rep, w.dcount ? w.doff + w.dcount : w.pcount ? w.poff + w.pcount : k_after_bytecount);
        write_words(b, w);
    }
    uint32_t limit = trans_msg_limit(s);
    if (b->len > limit)
        send_in_parts(s, rep, w, limit);
}

void cmd_trans2(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    tb1s_trans t;
    uint32_t st = trans_parse(req, true, &t);
    if (st != 0) {
        rep_error(s, rep, st, TB1S_DOS_INVALID);
        return;
    }
    // A subcommand that would change the disk is refused before its blocks
    // are looked at.
    const tb1s_command *row = tb1s_trans2_row(t.setup[0]);
    if (row && row->writes == tb1s_writes::always) {
        tb1s_trace("[trans2] refused: subcommand %04x would change the disk\n", unsigned(t.setup[0]));
        refuse_change(s, rep, nullptr);
        return;
    }
    if (t.params.err) {
        rep_error(s, rep, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID);
        return;
    }
    tb1s_tree *tree = tree_find(s, s->tid);
    if (!tree) {
        rep_error(s, rep, NT_STATUS_BAD_NETWORK_NAME, TB1S_DOS_BAD_NAME);
        return;
    }
    if (!row || !row->fn) {
        rep_error(s, rep, NT_STATUS_INVALID_INFO_CLASS, TB1S_DOS_INVALID);
        return;
    }
    req->trans = &t;
    req->tree = tree;
    dispatch_row(s, row, req, rep);
    trans_finish(s, rep, &t);
}

}  // namespace tb1s
