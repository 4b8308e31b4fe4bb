// The service when the system runs short, on POSIX systems: an accept that
// fails for want of descriptors backs off instead of spinning and recovers
// once descriptors are back; and a client that resets its connection while
// a reply is being written raises no SIGPIPE in a host that left the
// signal's default action (which would end the process) in place.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "cfg/stats.h"
#include "client.h"
#include "net/server.h"
#include "smb1.h"
#include "support.h"
#include "tbsmb1s.h"
#include "world.h"

using namespace tb1s;

namespace {

using namespace tb1s_test;

bool send_all(int fd, const bytes &b)
{
    for (size_t off = 0; off < b.size();) {
        long r = sock_send(fd, b.data() + off, b.size() - off);
        if (r <= 0)
            return false;
        off += size_t(r);
    }
    return true;
}

// Sends an ECHO and waits up to ms for any answer bytes.
bool echo_answered(int fd, int ms)
{
    if (!send_all(fd, smb1_frame(echo_request(9, {'o', 'k'}))) || !sock_readable(fd, ms))
        return false;
    uint8_t b[64];
    return sock_recv(fd, b, sizeof b) > 0;
}

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Every descriptor but one taken, that one for the client: the server's
// accept then fails with EMFILE while the connection waits in the backlog.
// Over a second the acceptor tries about ten times (once per 100 ms), not
// hundreds of thousands; with the descriptors back the client is served.
TEST(Resources, AcceptOutOfDescriptorsBacksOffAndRecovers)
{
    test_world world;
    world.set("allow_smb1", "1");
    tb1s_sess_ctx ctx = world.ctx();
    ASSERT_EQ(tb1s_net_start(&ctx, "127.0.0.1", 0, nullptr), 0) << tbsmb1s_last_error();
    uint16_t port = uint16_t(tbsmb1s_port());

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    if (low.rlim_cur > 4096)
        low.rlim_cur = 4096;  // few enough to fill quickly
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> held;
    for (int fd; (fd = dup(0)) >= 0;)
        held.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    ASSERT_FALSE(held.empty());
    close(held.back());
    held.pop_back();
    int64_t failed = tb1s_stat_get(STAT_ACCEPT_FAILED);
    double cpu0 = cpu_seconds();
    int client = connect_to("127.0.0.1", port);
    ASSERT_GE(client, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    int64_t tries = tb1s_stat_get(STAT_ACCEPT_FAILED) - failed;
    double cpu = cpu_seconds() - cpu0;
    for (int fd : held)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &old);
    std::printf("accept failed %lld times in 1 s, %.3f s of CPU\n", (long long)tries, cpu);
    EXPECT_GE(tries, 3) << "the failing accepts are counted";
    EXPECT_LE(tries, 30) << "the acceptor spins on a failing accept";
    EXPECT_TRUE(echo_answered(client, 5000)) << "served once descriptors are back";
    sock_close(client);
    tbsmb1s_stop();
}

// A loopback client with a receive buffer of a few KiB, so that replies it
// does not read soon stall the server's writes; -1 on failure.
int small_window_client(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// Clients that ask for large replies, never read them and then reset the
// connection (SO_LINGER of 0) while the server is writing to them: its
// writes fail on a reset socket. 0 when the service survived and still
// answers, else 1.
int reset_while_replies_are_written()
{
    test_world world;
    world.set("allow_smb1", "1");
    world.set("max_clients_per_peer", "64");
    tb1s_sess_ctx ctx = world.ctx();
    if (tb1s_net_start(&ctx, "127.0.0.1", 0, nullptr) != 0)
        return 1;
    uint16_t port = uint16_t(tbsmb1s_port());
    const bytes echo = smb1_frame(echo_request(1, bytes(60000, 'r')));
    for (int round = 0; round < 10; round++) {
        int fd = small_window_client(port);
        if (fd < 0)
            return 1;
        sock_nonblocking(fd);
        // Requests until nothing more goes for 100 ms: the server is then
        // stuck writing a reply, its socket buffers full.
        size_t off = 0, total = 0;
        auto last = std::chrono::steady_clock::now();
        while (ms_since(last) < 100 && total < (size_t(64) << 20)) {
            long r = sock_send(fd, echo.data() + off, echo.size() - off);
            if (r > 0) {
                off = (off + size_t(r)) % echo.size();
                total += size_t(r);
                last = std::chrono::steady_clock::now();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        linger abort{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int fd = connect_to("127.0.0.1", port);
    bool ok = fd >= 0 && echo_answered(fd, 5000);
    if (fd >= 0)
        sock_close(fd);
    tbsmb1s_stop();
    return ok ? 0 : 1;
}

TEST(ResourcesDeathTest, ResetDuringAReplyRaisesNoSigpipe)
{
    // The threadsafe style runs the case in a fresh exec of this program,
    // which an emulator's foreign binary cannot have without binfmt: there
    // the child is a fork.
    GTEST_FLAG_SET(death_test_style, std::getenv("TB1S_TEST_EMULATOR") ? "fast" : "threadsafe");
    EXPECT_EXIT(
        {
            // The host's choice, left alone by the library: SIGPIPE ends
            // the process, and no thread of the host blocks it.
            signal(SIGPIPE, SIG_DFL);
            sigset_t pipe_only;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
            std::exit(reset_while_replies_are_written());
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
