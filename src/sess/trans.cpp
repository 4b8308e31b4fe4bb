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

// The ten reply words shared by both transaction replies: counts, offsets
// and displacements of one parameter and one data block, no setup words.
void trans_words(tb1s_buf *b, uint32_t np, uint32_t poff, uint32_t nd, uint32_t doff)
{
    w16(b, np);    // TotalParameterCount
    w16(b, nd);    // TotalDataCount
    w16(b, 0);     // Reserved
    w16(b, np);    // ParameterCount
    w16(b, poff);  // ParameterOffset
    w16(b, 0);     // ParameterDisplacement
    w16(b, nd);    // DataCount
    w16(b, doff);  // DataOffset
    w16(b, 0);     // DataDisplacement
    tb1s_buf_byte(b, 0);  // SetupCount
    tb1s_buf_byte(b, 0);  // Reserved
}

// Offsets count from the start of the SMB header: 32 header bytes, the
// WordCount byte, 20 word bytes and the ByteCount put the first byte after
// the ByteCount at 55.
constexpr uint32_t k_after_bytecount = 55;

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

void trans_reply(tb1s_reply *rep, const uint8_t *data, uint32_t n)
{
    rep_status(rep, 0);
    rep->wc = 10;
    trans_words(&rep->buf, 0, 0, n, k_after_bytecount + 1);
    w16(&rep->buf, n + 1);
    tb1s_buf_byte(&rep->buf, 0);  // pad: the data starts at 56
    tb1s_buf_put(&rep->buf, data, n);
}

void trans2_reply(tb1s_session *s, tb1s_reply *rep, const uint8_t *params, uint32_t np, const uint8_t *data,
                  uint32_t nd)
{
    uint32_t doff = np ? (k_after_bytecount + np + 3) & ~3u : k_after_bytecount + 1;
    rep->wc = 10;
    rep->unicode = s->unicode;
    trans_words(&rep->buf, np, np ? k_after_bytecount : 0, nd, nd ? doff : 0);
    w16(&rep->buf, doff + nd - k_after_bytecount);
    tb1s_buf_put(&rep->buf, params, np);
    static const uint8_t zeros[4] = {};
    tb1s_buf_put(&rep->buf, zeros, doff - k_after_bytecount - np);
    tb1s_buf_put(&rep->buf, data, nd);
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
}

}  // namespace tb1s
