#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "cmd/trans/pipe.h"
#include "conn.h"
#include "sess/trans.h"
#include "util/bytes.h"

using namespace tb1s;

namespace {

struct fixture {
    tb1s_session *s = static_cast<tb1s_session *>(std::calloc(1, sizeof(tb1s_session)));
    tb1s_reply rep{{}, -1, 0};
    fixture()
    {
        uint8_t header[33] = {0xFF, 'S', 'M', 'B'};
        tb1s_buf_put(&rep.buf, header, sizeof header);
    }
    ~fixture()
    {
        tb1s_buf_free(&rep.buf);
        std::free(s);
    }
    const uint8_t *at(size_t off) const { return rep.buf.data + off; }
};

// Word offsets (from the header start) of the fields checked below.
constexpr size_t k_param_count = 33 + 6, k_param_off = 33 + 8, k_data_count = 33 + 12, k_data_off = 33 + 14,
                 k_byte_count = 53;

TEST(TransReply, Trans2PadsTheDataToFourBytes)
{
    fixture f;
    f.s->unicode = 1;
    const uint8_t params[2] = {0xAA, 0xBB};
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    trans2_reply(f.s, &f.rep, params, 2, data, 10);
    EXPECT_EQ(f.rep.wc, 10);
    EXPECT_EQ(f.rep.unicode, 1);
    EXPECT_EQ(ld16le(f.at(k_param_count)), 2);
    EXPECT_EQ(ld16le(f.at(k_param_off)), 55);
    EXPECT_EQ(ld16le(f.at(k_data_count)), 10);
    EXPECT_EQ(ld16le(f.at(k_data_off)), 60);
    EXPECT_EQ(ld16le(f.at(k_byte_count)), 15);
    ASSERT_EQ(f.rep.buf.len, 70u);
    EXPECT_EQ(f.at(55)[0], 0xAA);
    EXPECT_EQ(f.at(57)[0] | f.at(58)[0] | f.at(59)[0], 0) << "three zero pad bytes";
    EXPECT_EQ(f.at(60)[0], 1);
    EXPECT_EQ(f.at(69)[0], 10);
}

TEST(TransReply, Trans2WithoutBlocksAndDataOnly)
{
    {
        fixture f;
        trans2_reply(f.s, &f.rep, nullptr, 0, nullptr, 0);
        EXPECT_EQ(ld16le(f.at(k_param_off)), 0);
        EXPECT_EQ(ld16le(f.at(k_data_off)), 0);
        EXPECT_EQ(ld16le(f.at(k_byte_count)), 1);
        EXPECT_EQ(f.rep.buf.len, 56u);
    }
    {
        fixture f;
        const uint8_t data[40] = {7};
        trans2_reply(f.s, &f.rep, nullptr, 0, data, 40);
        EXPECT_EQ(ld16le(f.at(k_data_off)), 56);
        EXPECT_EQ(ld16le(f.at(k_byte_count)), 41);
        EXPECT_EQ(f.at(56)[0], 7);
    }
}

TEST(TransReply, TransCarriesDataAt56)
{
    fixture f;
    const uint8_t data[3] = {5, 6, 7};
    trans_reply(&f.rep, data, 3);
    EXPECT_EQ(f.rep.wc, 10);
    EXPECT_EQ(ld16le(f.at(33 + 2)), 3) << "TotalDataCount";
    EXPECT_EQ(ld16le(f.at(k_param_count)), 0);
    EXPECT_EQ(ld16le(f.at(k_data_off)), 56);
    EXPECT_EQ(ld16le(f.at(k_byte_count)), 4);
    EXPECT_EQ(f.at(56)[0], 5);
    EXPECT_EQ(f.rep.buf.len, 59u);
}

}  // namespace

// trans_finish: the limits of the request and of the client's buffer, with
// the messages a handler's one-message answer becomes on the wire.
namespace {

using namespace tb1s_test;

// What a client makes of the messages of one reply: the blocks put
// together from every part by its displacement, and what went wrong.
struct joined {
    std::vector<smb1_reply> parts;
    bytes params, data;
    std::string fault;  // empty when every part was well formed
};

joined join(const std::vector<smb1_reply> &parts, uint32_t limit)
{
    joined j;
    j.parts = parts;
    if (parts.empty() || parts[0].words.size() < 4) {
        j.fault = "no transaction message";
        return j;
    }
    uint32_t np = ld16le(parts[0].words.data()), nd = ld16le(parts[0].words.data() + 2);
    j.params.assign(np, 0xEE);
    j.data.assign(nd, 0xEE);
    uint32_t got_p = 0, got_d = 0;
    for (size_t i = 0; i < parts.size(); i++) {
        const smb1_reply &p = parts[i];
        std::string at = "part " + std::to_string(i) + ": ";
        if (p.wc != 10 || p.words.size() != 20 || p.words[18] != 0) {
            j.fault = at + "not 10 words without setup";
            return j;
        }
        if (p.raw.size() > limit)
            j.fault = at + std::to_string(p.raw.size()) + " bytes for a buffer of " + std::to_string(limit);
        if (ld16le(p.words.data()) != np || ld16le(p.words.data() + 2) != nd)
            j.fault = at + "totals differ";
        uint32_t end = 55;
        for (auto [at_w, buf, got] : {std::tuple{6, &j.params, &got_p}, std::tuple{12, &j.data, &got_d}}) {
            uint32_t n = ld16le(p.words.data() + at_w), off = ld16le(p.words.data() + at_w + 2),
                     disp = ld16le(p.words.data() + at_w + 4);
            if (n == 0)
                continue;
            if (off < end || off + n > p.raw.size() || disp != *got || disp + n > buf->size()) {
                j.fault = at + "block at " + std::to_string(off) + "+" + std::to_string(n) + " displacement " +
                          std::to_string(disp);
                return j;
            }
            std::copy(p.raw.begin() + off, p.raw.begin() + off + n, buf->begin() + disp);
            *got += n;
            end = off + n;
        }
        // At most the pad to a 4-byte boundary after the last block.
        if (p.raw.size() < end || p.raw.size() > end + 3 || p.byte_count != p.raw.size() - 55)
            j.fault = at + "ByteCount does not end at the last block";
    }
    if (got_p != np || got_d != nd)
        j.fault = "the parts carry " + std::to_string(got_p) + "/" + std::to_string(got_d) + " of " +
                  std::to_string(np) + "/" + std::to_string(nd) + " bytes";
    return j;
}

bytes pattern(size_t n, uint8_t seed)
{
    bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = uint8_t(i * 7 + seed + i / 251);
    return b;
}

// Builds a TRANSACTION2 answer of np/nd bytes in a session whose client
// announced `bufsize`, brings it within the limits and sends it.
joined answer(session_rig &g, uint32_t bufsize, uint32_t np, uint32_t nd, uint32_t max_params, uint32_t max_data)
{
    g.s->client_bufsize = bufsize;
    g.s->command = 0x32;
    g.s->mid = 0x0444;
    g.s->flags2 = 0xC001;
    g.s->unicode = 1;
    size_t before = g.c.writes.size();
    tb1s_reply rep;
    rep_begin(g.s, &rep);
    bytes p = pattern(np, 1), d = pattern(nd, 2);
    trans2_reply(g.s, &rep, p.data(), np, d.data(), nd);
    tb1s_trans t{};
    t.max_params = max_params;
    t.max_data = max_data;
    trans_finish(g.s, &rep, &t);
    rep_end(g.s, &rep, 1);
    std::vector<bytes> sent(g.c.writes.begin() + long(before), g.c.writes.end());
    return join(replies_of(sent), trans_msg_limit(g.s));
}

TEST(TransFinish, LimitsOfTheRequest)
{
    struct row {
        const char *what;
        uint32_t np, nd, max_params, max_data;
        uint32_t status;
        uint32_t want_np, want_nd;  // what reaches the client
    } rows[] = {
        {"within both", 10, 300, 10, 300, 0, 10, 300},
        {"empty blocks", 0, 0, 0, 0, 0, 0, 0},
        {"data one byte over: cut, BUFFER_OVERFLOW", 2, 301, 2, 300, 0x80000005, 2, 300},
        {"data over a MaxDataCount of 0", 2, 40, 2, 0, 0x80000005, 2, 0},
        {"data only, cut", 0, 5000, 0, 1000, 0x80000005, 0, 1000},
        {"parameters one byte over: the handler's fault", 11, 30, 10, 300, NT_STATUS_INVALID_PARAMETER, 0, 0},
        {"parameters over, data fits", 2, 0, 0, 65535, NT_STATUS_INVALID_PARAMETER, 0, 0},
    };
    for (const row &r : rows) {
        session_rig g;
        joined j = answer(g, 0xFFFF, r.np, r.nd, r.max_params, r.max_data);
        ASSERT_EQ(j.parts.size(), 1u) << r.what;
        EXPECT_EQ(j.parts[0].status, r.status) << r.what;
        if (r.status == NT_STATUS_INVALID_PARAMETER) {
            EXPECT_EQ(to_hex(body(j.parts[0])), "000000") << r.what;
            continue;
        }
        EXPECT_EQ(j.fault, "") << r.what;
        EXPECT_TRUE(j.params == pattern(r.want_np, 1)) << r.what;
        EXPECT_TRUE(j.data == pattern(r.want_nd, 2)) << r.what;
    }
    session_rig g;
    g.s->flags2 = 0x0001;
    tb1s_reply rep;
    rep_begin(g.s, &rep);
    uint8_t d[8] = {};
    trans2_reply(g.s, &rep, nullptr, 0, d, 8);
    tb1s_trans t{};
    t.max_data = 4;
    trans_finish(g.s, &rep, &t);
    EXPECT_EQ(ld32le(rep.buf.data + 5), TB1S_DOS_MORE_DATA) << "the cut in DOS form: ERRDOS/ERRmoredata";
    tb1s_buf_free(&rep.buf);
}

// A reply longer than the client's buffer: several messages, none longer
// than the buffer, each with the totals, and the blocks whole when the
// client puts them together by their displacements.
TEST(TransFinish, SeveralMessagesWithinTheClientsBuffer)
{
    struct row {
        uint32_t bufsize, np, nd;
        size_t parts;
    } rows[] = {
        {4356, 10, 16000, 4},   // a FIND of many entries to a client of the common size
        {4356, 10, 4288, 1},    // exactly one message: 55 + 10, 3 pad bytes, 4288 data bytes
        {4356, 10, 4289, 2},
        {0, 10, 9000, 3},       // no size given: 4356
        {100, 0, 3000, 4},      // a tiny buffer is taken as 1024
        {1024, 3000, 10, 4},    // parameters longer than a message come first, over several
        {1024, 969, 968, 2},    // a full message of parameters, then one of data
        {16644, 10, 65535, 4},  // the kernel client's buffer and the largest answer
        {0xFFFF, 10, 65535, 2},
    };
    for (const row &r : rows) {
        session_rig g;
        joined j = answer(g, r.bufsize, r.np, r.nd, 0xFFFF, 0xFFFF);
        std::string what = std::to_string(r.bufsize) + "/" + std::to_string(r.np) + "/" + std::to_string(r.nd);
        EXPECT_EQ(j.fault, "") << what;
        EXPECT_EQ(j.parts.size(), r.parts) << what;
        EXPECT_TRUE(j.params == pattern(r.np, 1)) << what;
        EXPECT_TRUE(j.data == pattern(r.nd, 2)) << what;
        for (const smb1_reply &p : j.parts) {
            EXPECT_EQ(p.status, 0u) << what;
            EXPECT_EQ(p.mid, 0x0444) << what;
            EXPECT_EQ(p.cmd, 0x32) << what;
            EXPECT_EQ(p.flags2 & 0x8000, 0x8000) << what << ": the Unicode flag on every part";
        }
    }
}

// In a signed session every message of one reply is signed with the
// reply's sequence number: the client checks each against the number that
// follows its request's.
TEST(TransFinish, EveryPartSignedWithTheReplysNumber)
{
    session_rig g;
    g.s->logged_on = 1;
    g.s->signing = 1;
    g.s->reply_seq = 9;
    for (int i = 0; i < 16; i++)
        g.s->sign_key[i] = uint8_t(i * 5 + 3);
    bytes key(g.s->sign_key, g.s->sign_key + 16);
    joined j = answer(g, 4356, 10, 12000, 10, 12000);
    ASSERT_EQ(j.parts.size(), 3u);
    for (const smb1_reply &p : j.parts) {
        EXPECT_EQ(p.flags2 & 0x0004, 0x0004);
        EXPECT_EQ(to_hex(p.signature), to_hex(smb1_signature(key, p.raw, 9)));
    }
    EXPECT_EQ(g.s->reply_seq, 9u);
}

// A connection that fails under a reply sends none of the parts after:
// the engine's last write is the short error form.
TEST(TransFinish, FailedWriteStopsTheParts)
{
    session_rig g;
    g.c.fail_write = 1;  // the second of six messages
    answer(g, 1024, 0, 5000, 0, 5000);
    EXPECT_EQ(g.c.write_calls, 3);
    EXPECT_EQ(g.s->stop, 1);
    std::vector<smb1_reply> sent = replies_of(g.c.writes);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].raw.size(), 1024u);
    EXPECT_EQ(sent[1].status, NT_STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(sent[1].raw.size(), 35u);
}

}  // namespace
