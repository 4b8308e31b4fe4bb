// The name service's protocol without sockets: names in NetBIOS form, the
// request parser, the answers, and the rate limiter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nbns_frames.h"
#include "net/nbns.h"
#include "support.h"
#include "util/bytes.h"

using namespace tb1s;

namespace {

using namespace tb1s_test;

constexpr uint16_t k_rd = k_nb_rd, k_b = k_nb_b;

// Per NbnsNames, the list holds server<00>, server<20> and workgroup<00>, and only the last is a
// group.
tb1s_nbns_names server_names()
{
    tb1s_nbns_names n;
    tb1s_nbns_names_of("TalvernBeacon", "workgroup", &n);
    return n;
}

// This appears as c0000207 in the address field of answers.
constexpr uint8_t k_addr[4] = {192, 0, 2, 7};

// The answer to a datagram, or an empty vector when there is none. The
// datagram is copied to an area of exactly its size, so that a read past
// its end is caught by AddressSanitizer.
bytes answer(const bytes &dgram, const tb1s_nbns_names &names = server_names())
{
    std::vector<uint8_t> exact(dgram.begin(), dgram.end());
    tb1s_nbns_request rq;
    // A parse failure yields no answer, the same as an answer of length 0.
    if (tb1s_nbns_parse(exact, &rq) != 0)
        return {};
    // ANSWER_MAX is the size of a node status answer, the larger of the two kinds. When there is
    // no answer, n is 0 and the resize leaves out empty.
    bytes out(TB1S_NBNS_ANSWER_MAX);
    int32_t n = tb1s_nbns_answer(&rq, &names, k_addr, out);
    out.resize(size_t(n));
    return out;
}

TEST(NbnsNames, UpperCasedCutAndPadded)
{
    struct row {
        const char *server, *workgroup;
        const char *server15, *group15;
    };
    // Names are upper-cased, cut to 15 bytes and padded with spaces. A 15-byte workgroup such as
    // "My Group 15 ch." keeps every byte.
    const row rows[] = {
        {"TalvernBeacon", "workgroup", "TALVERNBEACON  ", "WORKGROUP      "},
        {"a-very-long-server-name-of-63-bytes", "x", "A-VERY-LONG-SER", "X              "},
        {"file server.1", "My Group 15 ch.", "FILE SERVER.1  ", "MY GROUP 15 CH."},
    };
    for (const row &r : rows) {
        tb1s_nbns_names n;
        tb1s_nbns_names_of(r.server, r.workgroup, &n);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(n.list[0].name), 15), r.server15) << r.server;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(n.list[1].name), 15), r.server15) << r.server;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(n.list[2].name), 15), r.group15) << r.workgroup;
        EXPECT_EQ(n.list[0].suffix, 0x00);
        EXPECT_EQ(n.list[1].suffix, 0x20);
        EXPECT_EQ(n.list[2].suffix, 0x00);
        EXPECT_FALSE(n.list[0].group);
        EXPECT_FALSE(n.list[1].group);
        EXPECT_TRUE(n.list[2].group);
    }
}

TEST(NbnsQuery, PositiveAnswerWireForm)
{
    // A query is 12 + 34 + 4 = 50 bytes, which is TB1S_NBNS_REQUEST_LEN.
    bytes q = query("TALVERNBEACON", 0x20);
    ASSERT_EQ(q.size(), size_t(TB1S_NBNS_REQUEST_LEN));
    bytes want = cat({from_hex("1234 8500 0000 0001 0000 0000"),     // id, R AA RD, one answer
                      encoded(nb_name("TALVERNBEACON", 0x20)),       // the question name
                      from_hex("0020 0001 000493e0 0006 0000 c0000207")});  // NB IN, TTL, unique B-node, address
    // 0x000493e0 is a TTL of 300000 seconds. NB_FLAGS 0x0000 is unique, and the address is k_addr.
    EXPECT_EQ(to_hex(answer(q)), to_hex(want));
    EXPECT_EQ(want.size(), 62u) << "1.24 times the request";
}

TEST(NbnsQuery, EachNameAndSuffix)
{
    struct row {
        bytes name16;
        bool answered;
        bool group;
        const char *what;
    };
    // Matching ignores the case of the name, but the padding must be spaces. Only the suffixes 00
    // and 20 of the server and 00 of the workgroup are answered.
    const row rows[] = {
        {nb_name("TALVERNBEACON", 0x00), true, false, "server <00>"},
        {nb_name("TALVERNBEACON", 0x20), true, false, "server <20>"},
        {nb_name("talvernbeacon", 0x00), true, false, "server <00> in lower case"},
        {nb_name("tAlVeRnBeAcOn", 0x20), true, false, "server <20> in mixed case"},
        {nb_name("WORKGROUP", 0x00), true, true, "workgroup <00>"},
        {nb_name("workgroup", 0x00), true, true, "workgroup <00> in lower case"},
        {nb_name("WORKGROUP", 0x1E), false, false, "workgroup <1E>: no browser elections here"},
        {nb_name("WORKGROUP", 0x1D), false, false, "workgroup <1D>: no master browser"},
        {nb_name("WORKGROUP", 0x20), false, false, "workgroup <20>"},
        {nb_name("TALVERNBEACON", 0x03), false, false, "server <03> (messenger)"},
        {nb_name("TALVERNBEACON", 0x1B), false, false, "server <1B>"},
        {nb_name("OTHERHOST", 0x00), false, false, "another host"},
        {nb_name("TALVERNBEACO", 0x00), false, false, "a prefix of the name"},
        {nb_name("TALVERNBEACONS", 0x00), false, false, "the name and one more letter"},
        {nb_name("TALVERNBEACON", 0x00, 0), false, false, "padded with NULs, not spaces"},
        {wildcard(), false, false, "the wildcard in a name query"},
    };
    for (const row &r : rows) {
        bytes a = answer(request(encoded(r.name16)));
        ASSERT_EQ(!a.empty(), r.answered) << r.what;
        if (!r.answered)
            continue;
        ASSERT_EQ(a.size(), 62u) << r.what;
        EXPECT_EQ(ld16be(&a[56]), r.group ? 0x8000u : 0u) << r.what << ": NB_FLAGS";
        EXPECT_EQ(to_hex(&a[58], 4), "c0000207") << r.what;
    }
}

TEST(NbnsQuery, EchoesIdRecursionAndTheNameAsSent)
{
    // Letters of the encoding in lower case decode to the same name; the
    // answer carries the name in the form the client sent.
    bytes lower = encoded(nb_name("talvernbeacon", 0x00), 'a');
    // These are all four combinations of RD and B in the request.
    for (uint16_t flags : {uint16_t(0), k_rd, k_b, uint16_t(k_rd | k_b)}) {
        bytes a = answer(request(lower, TB1S_NBNS_NB, 0xBEEF, flags));
        ASSERT_EQ(a.size(), 62u) << flags;
        EXPECT_EQ(ld16be(&a[0]), 0xBEEFu);
        // 0x8400 is response plus authoritative. Only RD comes from the request.
        EXPECT_EQ(ld16be(&a[2]), 0x8400u | (flags & k_rd)) << "authoritative, RD copied, never B";
        // Bytes 12 to 45 are the 34-byte encoded question name, here in lower-case letters.
        EXPECT_EQ(bytes(a.begin() + 12, a.begin() + 46), lower);
    }
}

TEST(NbnsStatus, WildcardAnswerWireForm)
{
    bytes a = answer(request(encoded(wildcard()), TB1S_NBNS_NBSTAT, 0x0102, 0));
    auto entry = [](const char *name15, uint8_t suffix, const char *flags) {
        return cat({bytes(name15, name15 + 15), bytes{suffix}, from_hex(flags)});
    };
    bytes want = cat({from_hex("0102 8400 0000 0001 0000 0000"), encoded(wildcard()),
                      from_hex("0021 0001 00000000 0065 03"),  // NBSTAT IN, TTL 0, RDLENGTH 101, three names
                      entry("TALVERNBEACON  ", 0x00, "0400"), entry("TALVERNBEACON  ", 0x20, "0400"),
                      entry("WORKGROUP      ", 0x00, "8400"),  // active; the group bit
                      bytes(46, 0)});                          // unit ID and statistics
    EXPECT_EQ(to_hex(a), to_hex(want));
    // 12 + 34 + 4 + 4 + 2 + 101 = 157 bytes, against a 50-byte request.
    EXPECT_EQ(want.size(), size_t(TB1S_NBNS_ANSWER_MAX)) << "3.14 times the request";
}

TEST(NbnsStatus, WhichRequestsGetTheNodeStatus)
{
    struct row {
        bytes name16;
        uint16_t flags;
        bool answered;
        const char *what;
    };
    // The wildcard with either padding and any flags gets the node status, as do the server's and
    // workgroup's own names. A different suffix on "*" gets nothing.
    const row rows[] = {
        {wildcard(), 0, true, "\"*\" padded with NULs"},
        {wildcard(' '), 0, true, "\"*\" padded with spaces"},
        {wildcard(), k_rd, true, "\"*\" with recursion desired"},
        {wildcard(), k_b, true, "\"*\" with the broadcast bit (nmap sets it on unicast requests)"},
        {nb_name("*", 0x20, 0), 0, false, "\"*\" with another suffix"},
        {nb_name("**", 0x00, 0), 0, false, "not the wildcard"},
        {nb_name("TALVERNBEACON", 0x00), 0, true, "the server's name"},
        {nb_name("talvernbeacon", 0x20), k_b, true, "the server's name by broadcast"},
        {nb_name("WORKGROUP", 0x00), k_b, true, "the workgroup by broadcast"},
        {nb_name("OTHERHOST", 0x00), 0, false, "another host"},
    };
    for (const row &r : rows) {
        bytes a = answer(request(encoded(r.name16), TB1S_NBNS_NBSTAT, 7, r.flags));
        EXPECT_EQ(a.size(), r.answered ? size_t(TB1S_NBNS_ANSWER_MAX) : 0u) << r.what;
    }
}

TEST(NbnsParse, MalformedAndForeignRequestsGetNoAnswer)
{
    const bytes name = encoded(nb_name("TALVERNBEACON", 0x00));
    const bytes good = request(name);
    ASSERT_FALSE(answer(good).empty());
    for (const bad_request &r : malformed_requests("TALVERNBEACON")) {
        std::vector<uint8_t> exact(r.d.begin(), r.d.end());
        tb1s_nbns_request rq;
        // Filling the record with 0x5A shows that the parser itself writes a null qname and a zero
        // id on failure.
        std::memset(&rq, 0x5A, sizeof rq);
        EXPECT_EQ(tb1s_nbns_parse(exact, &rq), -1) << r.what;
        EXPECT_EQ(rq.qname, nullptr) << r.what << ": the record is reset";
        EXPECT_EQ(rq.id, 0) << r.what;
    }
    // Every prefix of a good request, and every request with one byte of
    // the name changed to each value that is not a letter 'A'..'P' or 'a'..'p'.
    for (size_t n = 0; n < good.size(); n++)
        EXPECT_TRUE(answer(bytes(good.begin(), good.begin() + long(n))).empty()) << "prefix of " << n;
    // Offsets 12 to 45 cover the encoded name: 12 is the length byte 0x20 and 45 the closing 0.
    // Changing either of these must never be answered. At the letter offsets, only non-letters are
    // checked, because another letter just spells another name. The d == good test excuses the
    // value the byte already had.
    for (size_t at = 12; at < 12 + name.size(); at++)
        for (int v = 0; v < 256; v++) {
            bytes d = good;
            d[at] = uint8_t(v);
            bool letter = (v >= 'A' && v <= 'P') || (v >= 'a' && v <= 'p');
            if (at == 12 || at == 45 || !letter) {
                EXPECT_TRUE(answer(d).empty() || d == good) << "byte " << at << " = " << v;
            }
        }
}

TEST(NbnsAnswer, NeedsRoomForTheWholeAnswer)
{
    tb1s_nbns_request rq;
    bytes q = query("TALVERNBEACON", 0x00), s = request(encoded(wildcard()), TB1S_NBNS_NBSTAT, 1, 0);
    tb1s_nbns_names names = server_names();
    bytes out(TB1S_NBNS_ANSWER_MAX);
    ASSERT_EQ(tb1s_nbns_parse(q, &rq), 0);
    // One byte short of the 62 needed, the answer writes nothing and returns 0.
    EXPECT_EQ(tb1s_nbns_answer(&rq, &names, k_addr, std::span<uint8_t>(out.data(), 61)), 0);
    EXPECT_EQ(tb1s_nbns_answer(&rq, &names, k_addr, std::span<uint8_t>(out.data(), 62)), 62);
    ASSERT_EQ(tb1s_nbns_parse(s, &rq), 0);
    // Node status likewise needs its full TB1S_NBNS_ANSWER_MAX bytes.
    EXPECT_EQ(tb1s_nbns_answer(&rq, &names, k_addr, std::span<uint8_t>(out.data(), TB1S_NBNS_ANSWER_MAX - 1)), 0);
}

tb1s_ip v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    // The braces zero the bytes of addr beyond the four set below.
    tb1s_ip ip{};
    ip.family = 4;
    ip.addr[0] = a;
    ip.addr[1] = b;
    ip.addr[2] = c;
    ip.addr[3] = d;
    return ip;
}

// How many of n requests from source at now_ms the limiter lets through.
int allowed(tb1s_nbns_limiter *l, const tb1s_ip &source, uint64_t now_ms, int n)
{
    int yes = 0;
    for (int i = 0; i < n; i++)
        yes += tb1s_nbns_allow(l, &source, now_ms) ? 1 : 0;
    return yes;
}

TEST(NbnsLimiter, PerSourceBucket)
{
    auto l = std::make_unique<tb1s_nbns_limiter>();
    const tb1s_ip a = v4(192, 0, 2, 1), b = v4(192, 0, 2, 2);
    uint64_t t = 1000000;
    EXPECT_EQ(allowed(l.get(), a, t, 20), TB1S_NBNS_SOURCE_BURST) << "a burst of 8";
    EXPECT_EQ(allowed(l.get(), b, t, 20), TB1S_NBNS_SOURCE_BURST) << "another source has a bucket of its own";
    // 249 ms earns no token and 250 ms earns exactly one, so only one of the two requests at t +
    // 250 passes.
    EXPECT_EQ(allowed(l.get(), a, t + 249, 1), 0) << "a token takes 250 ms";
    EXPECT_EQ(allowed(l.get(), a, t + 250, 2), 1);
    // From t + 250 to t + 1250 is 1000 ms, which earns 4 tokens.
    EXPECT_EQ(allowed(l.get(), a, t + 1250, 10), 4) << "4 a second";
    EXPECT_EQ(allowed(l.get(), a, t + 1000, 1), 0) << "a clock that goes back earns nothing";
    // After a long idle time the bucket is capped at the burst, not at what the elapsed time would
    // give.
    EXPECT_EQ(allowed(l.get(), a, t + 60000, 20), TB1S_NBNS_SOURCE_BURST) << "idle, the bucket fills to 8, no more";
}

TEST(NbnsLimiter, ServiceBucketBoundsManySources)
{
    auto l = std::make_unique<tb1s_nbns_limiter>();
    uint64_t t = 5000;
    int yes = 0;
    for (int i = 0; i < 200; i++)
        yes += allowed(l.get(), v4(10, 0, uint8_t(i >> 8), uint8_t(i)), t, 1);
    EXPECT_EQ(yes, TB1S_NBNS_SERVICE_BURST) << "200 sources at once: the service answers 100";
    yes = 0;
    for (int i = 0; i < 200; i++)
        yes += allowed(l.get(), v4(10, 1, uint8_t(i >> 8), uint8_t(i)), t + 1000, 1);
    EXPECT_EQ(yes, TB1S_NBNS_SERVICE_RATE) << "then 50 a second";
}

TEST(NbnsLimiter, NewSourceTakesTheSlotSeenLongestAgo)
{
    auto l = std::make_unique<tb1s_nbns_limiter>();
    const tb1s_ip first = v4(198, 51, 100, 1), recent = v4(198, 51, 100, 2), newcomer = v4(198, 51, 100, 3);
    uint64_t t = 0;
    // With first, the loop's TB1S_NBNS_SOURCES - 2 sources and recent, every slot is taken, and
    // first is the oldest.
    EXPECT_EQ(allowed(l.get(), first, t, 1), 1);
    // Fill the table at the service's rate (one token each 20 ms), so only
    // the per-source buckets decide.
    for (int i = 1; i < TB1S_NBNS_SOURCES - 1; i++)
        EXPECT_EQ(allowed(l.get(), v4(10, 2, 0, uint8_t(i)), t += 20, 1), 1) << i;
    // recent uses up all 8 of its tokens here. That makes it the most recently seen source but
    // with an empty bucket.
    EXPECT_EQ(allowed(l.get(), recent, t += 20, 20), TB1S_NBNS_SOURCE_BURST) << "the table's last slot";
    EXPECT_EQ(allowed(l.get(), newcomer, t += 20, 1), 1) << "a full table still takes a new source";
    // At the same t, 20 ms after its last request, recent has earned less than one token, so it
    // gets nothing.
    EXPECT_EQ(allowed(l.get(), recent, t, 1), 0) << "the recent source kept its empty bucket";
    bool first_kept = false, newcomer_in = false;
    // The slots are read directly to see which source was evicted.
    for (const tb1s_nbns_bucket &s : l->sources) {
        first_kept = first_kept || tb1s_ip_equal(&s.source, &first);
        newcomer_in = newcomer_in || tb1s_ip_equal(&s.source, &newcomer);
    }
    EXPECT_FALSE(first_kept) << "the source seen longest ago gave up its slot";
    EXPECT_TRUE(newcomer_in);
}

}  // namespace
