// NEGOTIATE: the dialect list, the extended-security answer and its derived
// values, the refusals and the SMB2 answer.
#include <gtest/gtest.h>

#include <cstring>

#include "cfg/stats.h"
#include "conn.h"
#include "logon.h"
#include "smb1.h"

using namespace tb1s;

using namespace tb1s_test;

namespace {

const bytes k_id_a = from_hex("ec2202864cfc63af");    // server identifier for 'A'
const bytes k_chal_a = from_hex("2d58e831a660d52e");  // challenge for 'A' at 1000000000

// A NEGOTIATE with these bytes after the header (WordCount onwards).
smb1_request raw_negotiate(const bytes &body)
{
    smb1_request r;
    r.cmd = 0x72;
    r.wc = body.empty() ? 0 : body[0];
    r.words = body.empty() ? bytes{} : bytes(body.begin() + 1, body.end());
    r.omit_byte_count = true;
    return r;
}

// Every field of the SMB1 answer, with the values that do not depend on
// the options; the known answers for server_name 'A' at clock 1000000000.
TEST(Negotiate, AnswerWordsIdentifierAndChallenge)
{
    smb1_world g;
    g.set("server_name", "A");
    g.set("clock", "1000000000");
    for (const char *signing : {"enabled", "required"}) {
        g.set("signing", signing);
        session_rig rig(g);
        stat_watch w;
        smb1_reply p = rig.serve(negotiate_request({"PC NETWORK PROGRAM 1.0", "LANMAN1.0", "NT LM 0.12"}));
        ASSERT_EQ(p.status, 0u) << signing;
        ASSERT_EQ(p.wc, 17);
        le words;
        // MaxMpxCount 50; CAP_LARGE_READX among the capabilities.
        words.u16(2).u8(std::string(signing) == "required" ? 0x0F : 0x07).u16(50).u16(1).u32(65536).u32(65536);
        words.u32(0).u32(0x8000405C).u64(filetime_of(1000000000)).u16(0).u8(0);
        EXPECT_EQ(to_hex(p.words), to_hex(words)) << signing;
        bytes guid = k_id_a;
        guid.insert(guid.end(), k_id_a.begin(), k_id_a.end());
        ASSERT_GE(p.data.size(), 16u);
        EXPECT_EQ(to_hex(bytes(p.data.begin(), p.data.begin() + 16)), to_hex(guid));
        EXPECT_EQ(p.byte_count, p.data.size());

        bytes chal, info;
        ASSERT_TRUE(read_challenge(ntlm_in(reply_blob(p)), &chal, &info)) << "the blob carries a CHALLENGE_MESSAGE";
        EXPECT_EQ(to_hex(chal), to_hex(k_chal_a));
        EXPECT_EQ(to_hex(bytes(rig.s->challenge, rig.s->challenge + 8)), to_hex(k_chal_a));
        EXPECT_EQ(rig.s->ext_sec, 1);
        EXPECT_EQ(w.delta(STAT_NEGOTIATE), 0) << "only the SMB2 answer counts";
        EXPECT_EQ(w.delta(STAT_PROTOCOL_ERRORS), 0);

        // A second NEGOTIATE is answered alike and counts a protocol error.
        smb1_reply again = rig.serve(negotiate_request());
        EXPECT_EQ(again.status, 0u);
        EXPECT_EQ(to_hex(again.data), to_hex(p.data)) << "same name and time give the same values";
        EXPECT_EQ(again.word(0), 0) << "DialectIndex of the second list";
        EXPECT_EQ(w.delta(STAT_PROTOCOL_ERRORS), 1);
    }
}

// With the system clock the challenge is fresh random bytes for every
// NEGOTIATE, on one connection and across connections; the identifier
// stays that of the name.
TEST(Negotiate, ChallengeIsFreshWithTheSystemClock)
{
    smb1_world g;
    g.set("server_name", "A");
    auto challenge_of = [](const smb1_reply &p) {
        bytes chal, info;
        EXPECT_TRUE(read_challenge(ntlm_in(reply_blob(p)), &chal, &info));
        return to_hex(chal);
    };
    session_rig one(g), two(g);
    smb1_reply a = one.serve(negotiate_request());
    smb1_reply b = one.serve(negotiate_request());
    smb1_reply c = two.serve(negotiate_request());
    ASSERT_EQ(a.status, 0u);
    ASSERT_EQ(c.status, 0u);
    EXPECT_NE(challenge_of(a), challenge_of(b)) << "a second NEGOTIATE on the connection";
    EXPECT_NE(challenge_of(a), challenge_of(c)) << "another connection in the same second";
    EXPECT_NE(challenge_of(a), to_hex(k_chal_a)) << "not the derivation of the fixed clock";
    EXPECT_EQ(challenge_of(c), to_hex(bytes(two.s->challenge, two.s->challenge + 8)));
    EXPECT_EQ(to_hex(bytes(c.data.begin(), c.data.begin() + 8)), to_hex(k_id_a));
}

// The random source is asked for exactly the 8 bytes and its bytes are the
// challenge; when it fails, no challenge goes out and the connection ends.
TEST(Negotiate, FailingRandomSourceFailsTheNegotiate)
{
    smb1_world g;
    int calls = 0;
    g.random = [&calls](uint8_t *out, uint32_t n) {
        calls++;
        for (uint32_t i = 0; i < n; i++)
            out[i] = uint8_t(0xA0 + i);
        return n == 8 ? 0 : -1;
    };
    session_rig ok(g);
    smb1_reply p = ok.serve(negotiate_request());
    ASSERT_EQ(p.status, 0u);
    bytes chal, info;
    ASSERT_TRUE(read_challenge(ntlm_in(reply_blob(p)), &chal, &info));
    EXPECT_EQ(to_hex(chal), "a0a1a2a3a4a5a6a7");
    EXPECT_EQ(calls, 1);

    g.random = [](uint8_t *out, uint32_t n) {
        std::memset(out, 0x11, n);  // whatever a failing source left behind is not used
        return -1;
    };
    for (bool nt : {true, false}) {
        stat_watch w;
        conn c(g);
        smb1_request r = negotiate_request();
        r.flags2 = nt ? 0xC801 : 0x8801;
        c.feed(smb1_frame(r)).feed(smb1_frame(echo_request()));
        c.run();
        ASSERT_EQ(c.writes.size(), 2u) << "the refusal, then the end: the ECHO is not served";
        smb1_reply q;
        ASSERT_TRUE(parse_reply(c.writes[1], &q));
        EXPECT_EQ(q.status, nt ? NT_STATUS_INSUFFICIENT_RESOURCES : tb1s_dos_pair(NT_STATUS_INSUFFICIENT_RESOURCES));
        EXPECT_EQ(q.raw.size(), 35u) << "no words, no blob, no challenge";
        EXPECT_EQ(w.delta(STAT_PROTOCOL_ERRORS), 0);
    }
    // A fixed clock needs no random bytes.
    g.set("clock", "1000000000");
    g.set("server_name", "A");
    session_rig fixed(g);
    EXPECT_EQ(fixed.serve(negotiate_request()).status, 0u);
    EXPECT_EQ(to_hex(bytes(fixed.s->challenge, fixed.s->challenge + 8)), to_hex(k_chal_a));
}

TEST(Negotiate, DefaultNameGivesA171ByteBlob)
{
    smb1_world g;
    g.set("server_name", "TALVERNBEACON");
    smb1_reply p = session_rig(g).serve(negotiate_request());
    EXPECT_EQ(reply_blob(p).size(), 171u);
    EXPECT_EQ(p.byte_count, 187);
    // The time is the wall clock when the option is 0.
    EXPECT_NE(p.words[24] | p.words[25] << 8 | p.words[26] << 16, 0);
}

TEST(Negotiate, DialectLists)
{
    smb1_world g;
    std::vector<std::string> many(32, "XENIX CORE");  // a dialect not served
    std::vector<std::string> last_of_32 = many;
    last_of_32[31] = "NT LM 0.12";
    std::vector<std::string> thirty_third = many;
    thirty_third.push_back("NT LM 0.12");
    struct row {
        const char *what;
        bytes body;      // from WordCount on
        int32_t index;   // -1: refused with NOT_SUPPORTED
    } rows[] = {
        {"third of three", smb1_message(negotiate_request({"PC NETWORK PROGRAM 1.0", "LANMAN1.0", "NT LM 0.12"})), 2},
        {"lower case", smb1_message(negotiate_request({"nt lm 0.12"})), 0},
        {"32nd", smb1_message(negotiate_request(last_of_32)), 31},
        {"33rd is not examined", smb1_message(negotiate_request(thirty_third)), -1},
        {"after a 65-byte string", smb1_message(negotiate_request({std::string(65, 'x'), "NT LM 0.12"})), 0},
        {"after a 64-byte string", smb1_message(negotiate_request({std::string(64, 'x'), "NT LM 0.12"})), 1},
        {"offered twice: the later index", smb1_message(negotiate_request({"NT LM 0.12", "X", "NT LM 0.12"})), 2},
        {"after an empty string", smb1_message(negotiate_request({"", "NT LM 0.12"})), -1},
        {"longer name", smb1_message(negotiate_request({"NT LM 0.123"})), -1},
        {"prefix", smb1_message(negotiate_request({"NT LM 0.1"})), -1},
        {"none", smb1_message(negotiate_request({})), -1},
    };
    for (row &r : rows)
        r.body.erase(r.body.begin(), r.body.begin() + 32);
    // Bytes that are not 0x02 are stepped over; the last string may end
    // with the message.
    rows[9] = {"junk, then a string without its NUL", le().raw(from_hex("000000ff02")).ascii("NT LM 0.12", false), 0};
    rows[10] = {"0x02 as the last byte", from_hex("0004 00 02 4e 54 02"), -1};
    for (const row &r : rows) {
        session_rig rig(g);
        stat_watch w;
        smb1_reply p = rig.serve(raw_negotiate(r.body));
        if (r.index < 0) {
            EXPECT_EQ(p.status, NT_STATUS_NOT_SUPPORTED) << r.what;
            EXPECT_EQ(p.raw.size(), 35u) << r.what;
            EXPECT_EQ(w.delta(STAT_PROTOCOL_ERRORS), 1) << r.what;
        } else {
            EXPECT_EQ(p.status, 0u) << r.what;
            EXPECT_EQ(p.word(0), r.index) << r.what;
        }
    }
}

// Refusals keep the connection; a body too short to hold a list ends it.
TEST(Negotiate, RefusalsAndShortBodies)
{
    smb1_world g;
    struct row {
        const char *what;
        const char *smb1;
        smb1_request r;
        bool nt;
        uint32_t status;
        bool closes;
    } rows[] = {
        {"SMB1 off, NT status", "0", negotiate_request(), true, NT_STATUS_REQUEST_NOT_SUPPORTED, false},
        {"SMB1 off, DOS error", "0", negotiate_request(), false, TB1S_DOS_SRV_ERROR, false},
        {"no dialect served, DOS error", "1", negotiate_request({"XENIX CORE", "Samba"}), false, TB1S_DOS_SRV_ERROR,
         false},
        {"SMB1 off, a LANMAN dialect", "0", negotiate_request({"LANMAN2.1"}), false, TB1S_DOS_SRV_ERROR, false},
        {"body of the WordCount alone", "1", raw_negotiate({0}), true, 0, true},
    };
    for (row &r : rows) {
        g.set("allow_smb1", r.smb1);
        r.r.flags2 = r.nt ? 0xC801 : 0x8801;
        stat_watch w;
        conn c(g);
        c.feed(smb1_frame(r.r)).feed(smb1_frame(echo_request()));
        c.run();
        ASSERT_GE(c.writes.size(), 2u) << r.what;
        smb1_reply p;
        ASSERT_TRUE(parse_reply(c.writes[1], &p)) << r.what;
        EXPECT_EQ(p.status, r.status) << r.what;
        EXPECT_EQ(p.raw.size(), 35u) << r.what;
        EXPECT_EQ(c.writes.size(), r.closes ? 2u : 4u) << r.what << ": the ECHO after it";
        EXPECT_EQ(w.delta(STAT_PROTOCOL_ERRORS), 1) << r.what;
    }
}

// The SMB2 answer, byte for byte, to an offer of SMB2 and nothing served,
// and to any SMB2 offer while SMB1 is off; the connection ends after it.
// Its security blob is the negTokenInit of the mechanism list alone.
TEST(Negotiate, Smb2OfferGetsTheSmb2AnswerAndTheEnd)
{
    smb1_world g;
    g.set("server_name", "A");
    g.set("clock", "1000000000");
    struct row {
        std::vector<std::string> dialects;
        const char *smb1;
        uint16_t revision;
    } rows[] = {
        {{"SMB 2.002", "SMB 2.???"}, "1", 0x0210},
        {{"SMB 2.???"}, "1", 0x0210},
        {{"SMB 2.002"}, "1", 0x0202},
        {{"XENIX CORE", "SMB 2.002"}, "1", 0x0202},
        {{"NT LM 0.12", "SMB 2.002", "SMB 2.???"}, "0", 0x0210},
        {{"LANMAN1.0", "SMB 2.002"}, "0", 0x0202},
    };
    for (const row &r : rows) {
        g.set("allow_smb1", r.smb1);
        le want;
        want.u8(0xFE).ascii("SMB", false).u16(64).u16(0).u32(0).u16(0).u16(1).u32(1).u32(0).u64(0).u32(0).u32(0);
        want.u64(0).zeros(16).u16(65).u16(1).u16(r.revision).u16(0).raw(k_id_a).raw(k_id_a).u32(0);
        want.u32(65536).u32(65536).u32(65536).u64(filetime_of(1000000000)).u64(0).u16(128).u16(30).u32(0);
        want.raw(from_hex("601c06062b0601050502a0123010a00e300c060a2b06010401823702020a"));
        ASSERT_EQ(want.b.size(), 158u);

        stat_watch w;
        conn c(g);
        c.feed(smb1_frame(negotiate_request(r.dialects))).feed(smb1_frame(echo_request()));
        c.run();
        ASSERT_EQ(c.writes.size(), 2u) << "one answer, then the end";
        EXPECT_EQ(to_hex(c.writes[0]), "0000009e");
        EXPECT_EQ(to_hex(c.writes[1]), to_hex(want)) << r.revision << " smb1=" << r.smb1;
        EXPECT_EQ(w.delta(STAT_NEGOTIATE), 1);
        EXPECT_EQ(w.delta(STAT_PROTOCOL_ERRORS), 0);
    }
    std::vector<event_rec> away = g.events_of(tb1s_event_kind::smb2_turned_away);
    EXPECT_EQ(away.size(), std::size(rows));
    EXPECT_EQ(away[0].peer, "127.0.0.1");
}

// A client that offers SMB2 beside a dialect served gets that dialect, as
// a Windows client with SMB1 on and SMB2 not off, or smbclient with only
// its minimum protocol lowered; it is not counted under `negotiate`.
TEST(Negotiate, Smb2BesideADialectServedGetsThatDialect)
{
    smb1_world g;
    struct row {
        std::vector<std::string> dialects;
        uint16_t wc, index;
    } rows[] = {
        {{"NT LM 0.12", "SMB 2.002", "SMB 2.???"}, 17, 0},
        {{"PC NETWORK PROGRAM 1.0", "LANMAN2.1", "NT LM 0.12", "SMB 2.002"}, 17, 2},
        {{"LANMAN1.0", "SMB 2.002", "SMB 2.???"}, 13, 0},
        {{"SMB 2.???", "PC NETWORK PROGRAM 1.0"}, 1, 1},
    };
    for (const row &r : rows) {
        stat_watch w;
        conn c(g);
        c.feed(smb1_frame(negotiate_request(r.dialects))).feed(smb1_frame(echo_request()));
        c.run();
        std::vector<smb1_reply> got = replies_of(c.writes);
        ASSERT_EQ(got.size(), 2u) << r.index << ": the answer and the ECHO's";
        EXPECT_EQ(got[0].status, 0u);
        EXPECT_EQ(got[0].wc, r.wc);
        EXPECT_EQ(got[0].word(0), r.index);
        EXPECT_EQ(w.delta(STAT_NEGOTIATE), 0);
    }
    EXPECT_TRUE(g.events_of(tb1s_event_kind::smb2_turned_away).empty());
}

TEST(Negotiate, Smb2MarkerIsFoundAnywhereInTheBody)
{
    smb1_world g;
    // Not a dialect string at all: the bytes sit in the parameter words.
    smb1_request r = raw_negotiate(le().u8(5).ascii("SMB 2.002", false).u8(0).u16(0));
    session_rig rig(g);
    rig.serve(r);
    ASSERT_EQ(rig.c.writes.size(), 2u);
    EXPECT_EQ(rig.c.writes[1][0], 0xFE);
    EXPECT_EQ(rig.c.writes[1][68], 0x02);
    EXPECT_EQ(rig.s->stop, 1);
    // The WordCount byte is part of the search.
    session_rig whole(g);
    whole.serve(raw_negotiate(le().ascii("SMB 2.002", false)));
    ASSERT_EQ(whole.c.writes.size(), 2u);
    EXPECT_EQ(whole.c.writes[1][0], 0xFE);
}

}  // namespace

namespace {

// A NEGOTIATE of these dialect strings whose ByteCount counts them.
smb1_request list_of(const std::vector<std::string> &dialects, uint16_t flags2 = 0xC801)
{
    smb1_request r = negotiate_request(dialects);
    r.flags2 = flags2;
    return r;
}

// The walk reads the bytes after the ByteCount: a ByteCount whose low byte
// is 0x02 (a list of 258 bytes) is no dialect marker, so neither the
// first dialect nor the index of a later one is lost.
TEST(Negotiate, DialectsAreReadAfterTheByteCount)
{
    smb1_world g;
    // Each string takes its length + 2 bytes: 12 + 5 * 42 + 36 = 258.
    std::vector<std::string> first = {"NT LM 0.12"};
    for (char c : std::string("abcde"))
        first.push_back(std::string(40, c));
    first.push_back(std::string(34, 'z'));
    std::vector<std::string> sixth = {std::string(63, 'x'), std::string(43, 'b'), std::string(43, 'c'),
                                      std::string(43, 'd'), std::string(44, 'e'), "NT LM 0.12"};
    struct row {
        const char *what;
        std::vector<std::string> dialects;
        uint16_t index;
    } rows[] = {
        {"NT LM 0.12 first of 258 bytes", first, 0},
        {"a 63-byte dialect first, NT LM 0.12 sixth, 258 bytes", sixth, 5},
    };
    for (const row &r : rows) {
        smb1_request q = list_of(r.dialects);
        ASSERT_EQ(q.data.size(), 258u) << r.what;
        ASSERT_EQ(smb1_message(q)[33], 0x02) << r.what << ": the ByteCount's low byte";
        session_rig rig(g);
        smb1_reply p = rig.serve(q);
        EXPECT_EQ(p.status, 0u) << r.what;
        EXPECT_EQ(p.word(0), r.index) << r.what;
    }
}

// The newest dialect served wins wherever it stands; DOS spellings rank
// with their equals (the later of equals is chosen); the session then
// speaks it, and the answer has its form.
TEST(Negotiate, DialectChoice)
{
    smb1_world g;
    struct row {
        std::vector<std::string> dialects;
        uint16_t index;
        tb1s_dialect dialect;
        uint8_t wc;
    } rows[] = {
        {{"PC NETWORK PROGRAM 1.0", "MICROSOFT NETWORKS 1.03", "MICROSOFT NETWORKS 3.0", "LANMAN1.0", "LM1.2X002",
          "DOS LANMAN2.1", "LANMAN2.1", "NT LM 0.12"},
         7, tb1s_dialect::nt, 17},
        {{"NT LM 0.12", "LANMAN2.1", "PC NETWORK PROGRAM 1.0"}, 0, tb1s_dialect::nt, 17},
        {{"LANMAN2.1", "DOS LANMAN2.1", "LM1.2X002"}, 1, tb1s_dialect::lanman2, 13},
        {{"dos lm1.2x002", "LANMAN1.0"}, 0, tb1s_dialect::lanman2, 13},
        {{"LM1.2X002", "DOS LM1.2X002"}, 1, tb1s_dialect::lanman2, 13},
        {{"MICROSOFT NETWORKS 3.0", "LANMAN1.0"}, 1, tb1s_dialect::lanman1, 13},
        {{"LANMAN1.0", "MICROSOFT NETWORKS 3.0"}, 0, tb1s_dialect::lanman1, 13},
        {{"MICROSOFT NETWORKS 1.03", "MICROSOFT NETWORKS 3.0"}, 1, tb1s_dialect::lanman1, 13},
        {{"PC NETWORK PROGRAM 1.0", "MICROSOFT NETWORKS 1.03"}, 1, tb1s_dialect::coreplus, 1},
        {{"XENIX CORE", "PC NETWORK PROGRAM 1.0", "Samba"}, 1, tb1s_dialect::core, 1},
    };
    for (const row &r : rows) {
        session_rig rig(g);
        smb1_reply p = rig.serve(list_of(r.dialects, 0x0001));
        std::string what = r.dialects.front() + " ... (" + std::to_string(r.dialects.size()) + ")";
        ASSERT_EQ(p.status, 0u) << what;
        EXPECT_EQ(p.wc, r.wc) << what;
        EXPECT_EQ(p.word(0), r.index) << what;
        EXPECT_EQ(rig.s->dialect_known, 1) << what;
        EXPECT_EQ(int(rig.s->dialect), int(r.dialect)) << what;
    }
}

// Without extended security in the client's FLAGS2: 17 words without
// CAP_EXTENDED_SECURITY, ChallengeLength 8, then the challenge, the
// workgroup and the server name, in Unicode when the request is; the reply
// carries no extended-security bit, nor does any reply after it.
TEST(Negotiate, NonExtendedAnswer)
{
    smb1_world g;
    g.set("server_name", "A");
    g.set("clock", "1000000000");
    g.set("workgroup", "OFFICE");
    struct row {
        uint16_t flags2;
        bytes names;
        uint16_t reply_flags2;
    } rows[] = {
        {0xC001, le().utf16("OFFICE").utf16("A"), 0xC001},
        {0x4001, le().ascii("OFFICE").ascii("A"), 0x4001},
        {0x0000, le().ascii("OFFICE").ascii("A"), 0x0000},
    };
    for (const row &r : rows) {
        session_rig rig(g);
        smb1_reply p = rig.serve(list_of({"LANMAN2.1", "NT LM 0.12"}, r.flags2));
        ASSERT_EQ(p.status, 0u) << r.flags2;
        le words;
        words.u16(1).u8(0x07).u16(50).u16(1).u32(65536).u32(65536).u32(0).u32(0x0000405C);
        words.u64(filetime_of(1000000000)).u16(0).u8(8);
        EXPECT_EQ(to_hex(p.words.size() >= 34 ? bytes(p.words.begin(), p.words.begin() + 19) : p.words),
                  to_hex(bytes(words.b.begin(), words.b.begin() + 19)))
            << r.flags2 << ": up to Capabilities";
        bytes caps(p.words.begin() + 19, p.words.begin() + 23);
        EXPECT_EQ(ld32le(caps.data()) & 0x80000000u, 0u) << "no CAP_EXTENDED_SECURITY";
        EXPECT_EQ(to_hex(bytes(p.words.begin() + 23, p.words.end())), to_hex(bytes(words.b.begin() + 23, words.b.end())));
        EXPECT_EQ(to_hex(p.data), to_hex(cat({k_chal_a, r.names}))) << r.flags2;
        EXPECT_EQ(p.byte_count, p.data.size());
        EXPECT_EQ(p.flags2, r.reply_flags2) << r.flags2;
        EXPECT_EQ(rig.s->ext_sec, 0);
        EXPECT_EQ(rig.s->have_challenge, 1);
        smb1_request echo = echo_request();
        echo.flags2 = r.flags2;
        EXPECT_EQ(rig.serve(echo).flags2 & 0x0800, 0) << "no reply claims extended security";
    }
    // The extended answer, for comparison, carries the bit, and so do the
    // replies of its conversation.
    session_rig ext(g);
    smb1_reply p = ext.serve(negotiate_request());
    EXPECT_EQ(p.flags2, 0x4801);
    EXPECT_EQ(ext.serve(echo_request()).flags2 & 0x0800, 0x0800);
}

// The LANMAN form: 13 words (the challenge, or none with clear-text
// passwords, the server's local time and zone in minutes west of UTC) and
// the workgroup after the challenge in the LANMAN2.1 dialects only.
TEST(Negotiate, LanmanAnswers)
{
    smb1_world g;
    g.set("server_name", "A");
    g.set("clock", "1000000000");  // 2001-09-09 01:46:40 UTC
    g.set("workgroup", "OFFICE");
    g.utc_offset = 7200;           // the host two hours east of UTC: 03:46:40 local
    struct row {
        const char *dialect;
        const char *legacy;
        bool domain, clear;
    } rows[] = {
        {"LANMAN2.1", "off", true, false},      {"DOS LANMAN2.1", "lm", true, false},
        {"LM1.2X002", "off", false, false},     {"DOS LM1.2X002", "ntlmv1", false, false},
        {"LANMAN1.0", "off", false, false},     {"MICROSOFT NETWORKS 3.0", "off", false, false},
        {"LANMAN2.1", "plaintext", true, true}, {"LANMAN1.0", "plaintext", false, true},
    };
    const uint32_t dos_time = 3 * 2048 + 46 * 32 + 40 / 2, dos_date = (2001 - 1980) * 512 + 9 * 32 + 9;
    for (const row &r : rows) {
        g.set("legacy_auth", r.legacy);
        std::string what = std::string(r.dialect) + ", legacy_auth=" + r.legacy;
        session_rig rig(g);
        smb1_reply p = rig.serve(list_of({"PC NETWORK PROGRAM 1.0", r.dialect}, 0x0001));
        ASSERT_EQ(p.status, 0u) << what;
        ASSERT_EQ(p.wc, 13) << what;
        le words;
        words.u16(1).u16(r.clear ? 1 : 3).u16(16644).u16(50).u16(1).u16(0).u32(0);
        words.u16(dos_time).u16(dos_date).u16(uint16_t(-120)).u16(r.clear ? 0 : 8).u16(0);
        EXPECT_EQ(to_hex(p.words), to_hex(words)) << what;
        bytes want = r.clear ? bytes{} : k_chal_a;
        if (r.domain)
            want = cat({want, le().ascii("OFFICE")});
        EXPECT_EQ(to_hex(p.data), to_hex(want)) << what;
        EXPECT_EQ(p.byte_count, want.size()) << what;
        EXPECT_EQ(p.flags2 & 0xC800, 0) << what << ": no NT statuses, Unicode or extended security";
        EXPECT_EQ(rig.s->clear_passwords, r.clear ? 1 : 0) << what;
        EXPECT_EQ(rig.s->have_challenge, r.clear ? 0 : 1) << what;
    }
}

// The core form: the dialect index alone. Passwords travel in clear, and
// the commands of later dialects are not served.
TEST(Negotiate, CoreAnswer)
{
    smb1_world g;
    for (const char *dialect : {"PC NETWORK PROGRAM 1.0", "MICROSOFT NETWORKS 1.03"}) {
        session_rig rig(g);
        smb1_reply p = rig.serve(list_of({"XENIX CORE", dialect}, 0x0000));
        ASSERT_EQ(p.status, 0u) << dialect;
        EXPECT_EQ(to_hex(body(p)), "0101000000") << dialect << ": WordCount 1, index 1, ByteCount 0";
        EXPECT_EQ(rig.s->clear_passwords, 1) << dialect;
        smb1_request setup = setup_lanman_request({}, "");
        setup.flags2 = 0x4001;
        EXPECT_EQ(rig.serve(setup).status, NT_STATUS_NOT_SUPPORTED) << dialect << ": no SESSION_SETUP_ANDX";
    }
}

}  // namespace
