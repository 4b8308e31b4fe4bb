// The name service over real UDP sockets on loopback, with a client of
// our own: answers, malformed requests, the rate limit, the address of a
// service on every address, and its start and stop with the server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "cfg/opts.h"
#include "cfg/stats.h"
#include "client.h"
#include "nbns_frames.h"
#include "net/server.h"
#include "net/state.h"
#include "support.h"
#include "tbsmb1s.h"
#include "util/bytes.h"
#include "world.h"

using namespace tb1s;

namespace {

using namespace tb1s_test;

// Default wait for an answer in ask and next. Checks that expect silence pass 300 or 500 ms
// instead, so each expected silence costs less than the full two seconds.
constexpr int k_wait_ms = 2000;

// The server of a test world, the name service on a UDP port that was free,
// for NASBOX in workgroup OFFICE; stopped at the end of the test.
class NameService : public ::testing::Test {
protected:
    // start() builds a session context from this world at each call. An option set between starts,
    // such as "name_service" off, therefore applies to the next start.
    test_world w;
    uint16_t udp = 0;
    // The test's own UDP socket. Every request leaves from it, so the rate limiter sees a single
    // source.
    int client = -1;

    void SetUp() override
    {
        // A result of 0 means no port was found, and the test stops before the option is set.
        udp = free_udp_port();
        ASSERT_NE(udp, 0);
        w.set("allow_smb1", "1");
        w.set("name_service", "on");
        w.set("name_service_port", std::to_string(udp));
        w.set("server_name", "NasBox");
        w.set("workgroup", "Office");
        // Port 0 lets the system choose; the service answers to whatever address and port this
        // socket got.
        client = udp_bind("127.0.0.1", 0);
        ASSERT_GE(client, 0);
    }
    void TearDown() override
    {
        tb1s_net_stop();
        sock_close(client);
    }
    int32_t start(const char *address)
    {
        tb1s_sess_ctx c = w.ctx();
        return tb1s_net_start(&c, address, 0, nullptr);
    }
    // Sends d to the service at `to` and returns the answer, or an empty
    // vector when none comes within ms.
    bytes ask(const bytes &d, const char *to = "127.0.0.1", int ms = k_wait_ms)
    {
        EXPECT_TRUE(udp_send(client, to, udp, d.data(), d.size()));
        return next(ms);
    }
    bytes next(int ms = k_wait_ms)
    {
        // 1024 bytes is more than any answer, since the largest is TB1S_NBNS_ANSWER_MAX.
        bytes b(1024);
        long n = udp_recv(client, b.data(), b.size(), ms);
        // A timeout and an error both give n <= 0 here, and both come out as an empty vector.
        b.resize(n > 0 ? size_t(n) : 0);
        return b;
    }
};

TEST_F(NameService, AnswersNameQueriesAndNodeStatus)
{
    ASSERT_EQ(start("127.0.0.1"), 0) << tbsmb1s_last_error();
    // The deltas read below count only what happens after this point, so counts left by earlier
    // tests do not matter.
    stat_watch st;
    struct row {
        bytes q;
        uint16_t nb_flags;
    };
    // NB_FLAGS 0x8000 is the group bit, set only for the workgroup. The lower-case "nasbox" is
    // still answered.
    const row rows[] = {
        {query("NASBOX", 0x00, 1), 0x0000},
        {query("nasbox", 0x20, 2), 0x0000},
        {query("OFFICE", 0x00, 3), 0x8000},
    };
    for (const row &r : rows) {
        bytes a = ask(r.q);
        // 62 bytes are the header (12), the encoded name (34), type and class (4), TTL (4),
        // RDLENGTH (2), NB_FLAGS (2) and the address (4). That puts NB_FLAGS at offset 56 and the
        // address at 58.
        ASSERT_EQ(a.size(), 62u) << to_hex(r.q);
        EXPECT_EQ(ld16be(&a[0]), ld16be(&r.q[0])) << "the transaction id";
        EXPECT_EQ(ld16be(&a[56]), r.nb_flags);
        // The address answered is the one the service listens on.
        EXPECT_EQ(to_hex(&a[58], 4), "7f000001") << "the listen address";
    }
    bytes a = ask(node_status(9));
    ASSERT_EQ(a.size(), size_t(TB1S_NBNS_ANSWER_MAX));
    // 12 + 34 + 4 + 4 + 2 = 56 is the count of names, so the entries begin at 57. Each entry is 16
    // bytes of name plus 2 of flags.
    std::string names(reinterpret_cast<const char *>(&a[57]), 54);  // three entries of 18 bytes
    EXPECT_EQ(names.substr(0, 16), std::string("NASBOX         ") + '\0');
    EXPECT_EQ(names.substr(18, 16), std::string("NASBOX         ") + '\x20');
    EXPECT_EQ(names.substr(36, 16), std::string("OFFICE         ") + '\0');
    // An unknown name gets silence and counts as ignored. The answered count of 4 is the three
    // queries plus the node status.
    EXPECT_TRUE(ask(query("OTHER", 0x00), "127.0.0.1", 300).empty()) << "another name";
    EXPECT_EQ(st.delta(STAT_NBNS_ANSWERED), 4);
    EXPECT_EQ(st.delta(STAT_NBNS_IGNORED), 1);
}

TEST_F(NameService, MalformedRequestsGetNoAnswerAndTheServiceGoesOn)
{
    ASSERT_EQ(start("127.0.0.1"), 0) << tbsmb1s_last_error();
    stat_watch st;
    std::vector<bad_request> bad = malformed_requests("NASBOX");
    bad.push_back({bytes(1000, 0x20), "a datagram longer than any request"});
    // All are sent before any answer is read. If the service stopped on a bad datagram, the good
    // query below would go unanswered.
    for (const bad_request &r : bad)
        ASSERT_TRUE(udp_send(client, "127.0.0.1", udp, r.d.data(), r.d.size())) << r.what;
    // The datagrams arrive in order: the first answer must be this one's.
    bytes a = ask(query("NASBOX", 0x00, 0x7777));
    ASSERT_EQ(a.size(), 62u);
    EXPECT_EQ(ld16be(&a[0]), 0x7777u) << "an answer to a malformed request came first";
    EXPECT_TRUE(next(300).empty()) << "a second answer";
    // Each bad datagram is counted as ignored once, and none of them is counted as answered.
    EXPECT_EQ(st.delta(STAT_NBNS_IGNORED), int64_t(bad.size()));
    EXPECT_EQ(st.delta(STAT_NBNS_ANSWERED), 1);
}

TEST_F(NameService, AnswersFromOneSourceAreRateLimited)
{
    ASSERT_EQ(start("127.0.0.1"), 0) << tbsmb1s_last_error();
    stat_watch st;
    // All 40 leave at once, far more than the burst of TB1S_NBNS_SOURCE_BURST.
    constexpr int sent = 40;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < sent; i++) {
        bytes q = query("NASBOX", 0x00, uint16_t(i));
        ASSERT_TRUE(udp_send(client, "127.0.0.1", udp, q.data(), q.size()));
    }
    int answered = 0;
    // The loop ends only after 500 ms of silence. That last wait is subtracted from the time in
    // which tokens could be earned.
    while (!next(500).empty())
        answered++;
    // Tokens come back at 4 a second while the requests are served.
    int64_t earned = (ms_since(t0) - 500) * TB1S_NBNS_SOURCE_RATE / 1000;
    EXPECT_GE(answered, TB1S_NBNS_SOURCE_BURST);
    EXPECT_LE(answered, TB1S_NBNS_SOURCE_BURST + earned);
    EXPECT_EQ(st.delta(STAT_NBNS_ANSWERED), answered);
    // Every request not answered must be counted as limited, not lost in some other way.
    EXPECT_EQ(st.delta(STAT_NBNS_LIMITED), sent - answered);
    // 300 ms is more than the 250 ms one token takes at 4 a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ask(query("NASBOX", 0x00)).size(), 62u) << "a token earned";
}

TEST_F(NameService, OnEveryAddressAnswersWithTheAddressAsked)
{
    // With both the IPv4 wildcard and "::", the address in an answer follows the address the
    // request was sent to, not the listen address.
    for (const char *listen : {"0.0.0.0", "::"}) {
        ASSERT_EQ(start(listen), 0) << listen << ": " << tbsmb1s_last_error();
        for (auto [to, hex] : {std::pair{"127.0.0.1", "7f000001"}, std::pair{"127.0.0.2", "7f000002"}}) {
            bytes a = ask(query("NASBOX", 0x20), to);
            ASSERT_EQ(a.size(), 62u) << listen << " <- " << to;
            EXPECT_EQ(to_hex(&a[58], 4), hex) << listen << " <- " << to;
        }
        // Stopped here so the next pass can bind the same UDP port again.
        tb1s_net_stop();
    }
}

TEST_F(NameService, StartsAndStopsWithTheServer)
{
    ASSERT_EQ(start("127.0.0.1"), 0) << tbsmb1s_last_error();
    ASSERT_EQ(ask(query("NASBOX", 0x00)).size(), 62u);
    auto t0 = std::chrono::steady_clock::now();
    tb1s_net_stop();
    EXPECT_LT(ms_since(t0), 2000) << "the service polls its stop flag every 100 ms";
    // Binding the service's port succeeds only if the stopped service let it go.
    int holder = udp_bind("127.0.0.1", udp);
    EXPECT_GE(holder, 0) << "the port is free once the server has stopped";
    sock_close(holder);

    // With the option off, the start must succeed and leave the UDP port unbound.
    w.set("name_service", "off");
    ASSERT_EQ(start("127.0.0.1"), 0) << tbsmb1s_last_error();
    holder = udp_bind("127.0.0.1", udp);
    EXPECT_GE(holder, 0) << "with the option off nothing is bound";
    sock_close(holder);
}

TEST_F(NameService, BindFailureFailsTheStartAndLeavesNothingRunning)
{
    // Holding the port makes the service's bind fail.
    int holder = udp_bind("127.0.0.1", udp);
    ASSERT_GE(holder, 0);
    EXPECT_EQ(start("127.0.0.1"), TBSMB1S_EPLATFORM);
    std::string err = tbsmb1s_last_error();
    std::string head = "start: name service: bind of UDP 127.0.0.1 port " + std::to_string(udp) + " failed (";
    // rfind(head, 0) == 0 checks that err starts with head; the reason in parentheses after it is
    // not checked.
    EXPECT_EQ(err.rfind(head, 0), 0u) << err;
    // A failed name service start also keeps the TCP service from running, so its port reads 0.
    EXPECT_EQ(tb1s_net_port(), 0u) << "the TCP service does not run without it";
    sock_close(holder);
    ASSERT_EQ(start("127.0.0.1"), 0) << "a failed start leaves the server stopped: " << tbsmb1s_last_error();
    EXPECT_EQ(ask(query("NASBOX", 0x00)).size(), 62u);
}

TEST_F(NameService, ThroughTheExports)
{
    int holder = udp_bind("127.0.0.1", udp);
    ASSERT_GE(holder, 0);
    // The same checks as above, but through the exported functions and their global options.
    ASSERT_EQ(tbsmb1s_set_option("allow_smb1", "1"), 0);
    ASSERT_EQ(tbsmb1s_set_option("name_service", "on"), 0);
    ASSERT_EQ(tbsmb1s_set_option("name_service_port", std::to_string(udp).c_str()), 0);
    EXPECT_EQ(tbsmb1s_start("127.0.0.1", 0, nullptr), TBSMB1S_EPLATFORM);
    EXPECT_EQ(tbsmb1s_port(), 0u);
    sock_close(holder);
    ASSERT_EQ(tbsmb1s_start("127.0.0.1", 0, "ExportBox"), 0) << tbsmb1s_last_error();
    // The name given to the start replaces the server_name option.
    bytes a = ask(query("EXPORTBOX", 0x00));
    EXPECT_EQ(a.size(), 62u) << "the server name given to the start";
    tbsmb1s_stop();
    // These options are set back to off, 137 and the default name.
    ASSERT_EQ(tbsmb1s_set_option("name_service", "off"), 0);
    ASSERT_EQ(tbsmb1s_set_option("name_service_port", "137"), 0);
    ASSERT_EQ(tbsmb1s_set_option("server_name", TB1S_DEFAULT_SERVER_NAME), 0);
}

TEST_F(NameService, AnIpv6AddressIsRefused)
{
    // "::1" is refused with EINVAL, while "::" was accepted in
    // OnEveryAddressAnswersWithTheAddressAsked. The TCP service does not start either.
    EXPECT_EQ(start("::1"), TBSMB1S_EINVAL);
    EXPECT_STREQ(tbsmb1s_last_error(),
                 "start: the name service answers over IPv4 only; listen on an IPv4 address, 0.0.0.0 or ::");
    EXPECT_EQ(tb1s_net_port(), 0u);
}

}  // namespace
