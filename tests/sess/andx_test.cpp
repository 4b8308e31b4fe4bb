// AndX chains: commands chained behind another in one message are answered
// in one reply, each its own part, until one fails.
#include <gtest/gtest.h>

#include "cfg/stats.h"
#include "files.h"
#include "share_rig.h"

using namespace tb1s;

using namespace tb1s_test;

namespace {

// The message of `first` with the commands of `rest` behind it, each
// linked from the AndX block of the one before (whose words must begin
// with one). The header is first's.
bytes chain(const smb1_request &first, const std::vector<smb1_request> &rest)
{
    bytes m = smb1_message(first);
    size_t link = 32;  // the WordCount byte of the command that links on
    for (const smb1_request &r : rest) {
        bytes part = smb1_message(r);
        m[link + 1] = r.cmd;
        st16le(&m[link + 3], uint32_t(m.size()));
        link = m.size();
        m.insert(m.end(), part.begin() + 32, part.end());
    }
    return m;
}

// One part of a chained reply: the WordCount byte at `at`, its words, its
// ByteCount and bytes.
struct part {
    uint8_t wc = 0;
    bytes words;
    uint16_t byte_count = 0;
    size_t end = 0;  // where the part ends in the message
};

part part_at(const bytes &m, size_t at)
{
    part p;
    if (at >= m.size())
        return p;
    p.wc = m[at];
    size_t w = at + 1 + 2 * size_t(p.wc);
    if (w + 2 > m.size())
        return p;
    p.words.assign(m.begin() + long(at) + 1, m.begin() + long(w));
    p.byte_count = ld16le(&m[w]);
    p.end = w + 2 + p.byte_count;
    return p;
}

// The parts of a reply, following its AndX links.
std::vector<part> parts_of(const bytes &m)
{
    std::vector<part> out;
    size_t at = 32;
    for (int i = 0; i < 8 && at < m.size(); i++) {
        part p = part_at(m, at);
        out.push_back(p);
        if (p.wc < 2 || p.words[0] == 0xFF)
            break;
        size_t next = ld16le(&p.words[2]);
        if (next <= at)
            break;
        at = next;
    }
    return out;
}

struct chain_rig : share_rig {
    // Serves a chained message; the reply as the session sent it.
    bytes serve_raw(const bytes &m)
    {
        size_t before = c.writes.size();
        sess_serve(s, m.data(), m.size());
        return c.writes.size() == before + 2 ? c.writes.back() : bytes{};
    }
};

TEST(AndX, LogonAndTreeConnectInOneReply)
{
    chain_rig g;
    stat_watch w;
    bytes m = chain(setup_nonext_request({}, {}), {tree_req("\\\\HOST\\MUSIC")});
    bytes rep = g.serve_raw(m);
    ASSERT_GE(rep.size(), 40u);
    EXPECT_EQ(ld32le(&rep[5]), 0u);
    std::vector<part> p = parts_of(rep);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].words[0], 0x75) << "the logon's part links to the tree connect";
    EXPECT_EQ(p[1].wc, 7) << "the tree connect's own answer";
    EXPECT_EQ(p[1].words[0], 0xFF) << "the chain ends there";
    uint16_t tid = ld16le(&rep[24]);
    ASSERT_NE(tid, 0u) << "the header carries the new tree";
    EXPECT_NE(tree_find(g.s, tid), nullptr);
    EXPECT_EQ(w.delta(STAT_GUEST_SESSIONS), 1);
    EXPECT_EQ(w.delta(STAT_TREES), 1);
}

TEST(AndX, OpenAndReadInOneReply)
{
    chain_rig g;
    g.s->logged_on = 1;
    g.s->uid = 1;
    g.file("song.txt", "la la la");
    // The read names no FID the client could know: it reads what the open opened.
    bytes m = chain(create_req(k_tid, "song.txt"), {read_req(0xFFFF, 0, 100)});
    bytes rep = g.serve_raw(m);
    std::vector<part> p = parts_of(rep);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(ld32le(&rep[5]), 0u);
    EXPECT_EQ(p[0].wc, 34);
    EXPECT_EQ(p[0].words[0], 0x2E);
    ASSERT_EQ(p[1].wc, 12);
    uint16_t len = ld16le(&p[1].words[10]), off = ld16le(&p[1].words[12]);
    ASSERT_EQ(len, 8u);
    ASSERT_LE(size_t(off) + len, rep.size());
    EXPECT_EQ(std::string(rep.begin() + off, rep.begin() + off + len), "la la la") << "DataOffset counts from the header";
    EXPECT_EQ(g.s->nfiles, 1);
}

TEST(AndX, AFailureStopsTheChainAtItsCommand)
{
    struct row {
        const char *what;
        bytes msg;
        size_t parts;
        uint32_t status;
    };
    chain_rig g;
    g.s->logged_on = 1;
    g.s->uid = 1;
    g.file("a.txt", "a");
    smb1_request backwards = create_req(k_tid, "a.txt");
    row rows[] = {
        {"the open fails: the read is not served", chain(create_req(k_tid, "missing.txt"), {read_req(0xFFFF, 0, 10)}), 1,
         NT_STATUS_OBJECT_NAME_NOT_FOUND},
        {"the tree connect fails behind a good open", chain(create_req(k_tid, "a.txt"), {tree_req("\\\\H\\NONE")}), 2,
         NT_STATUS_BAD_NETWORK_NAME},
    };
    for (const row &r : rows) {
        bytes rep = g.serve_raw(r.msg);
        std::vector<part> p = parts_of(rep);
        ASSERT_GE(rep.size(), 9u) << r.what;
        EXPECT_EQ(ld32le(&rep[5]), r.status) << r.what;
        EXPECT_EQ(p.size(), r.parts) << r.what;
        if (r.parts == 2) {
            EXPECT_EQ(p[1].wc, 0) << r.what << ": the failed command's part is the error form";
        }
    }
    // An AndX offset that does not lead further on ends the chain.
    bytes m = chain(backwards, {read_req(0xFFFF, 0, 10)});
    st16le(&m[32 + 3], 20);
    std::vector<part> p = parts_of(g.serve_raw(m));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].words[0], 0xFF);
}

}  // namespace
