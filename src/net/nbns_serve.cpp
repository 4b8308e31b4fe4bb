// The name service's thread: waits on its UDP socket in poll steps, so it
// sees its stop flag within 100 ms, and answers what tb1s_nbns_answer
// answers, to clients the allow-list admits, within the rate limiter. It
// holds no lock across a socket call: the only lock it takes is the one
// the world's option copy takes, between socket calls.
#include "net/nbns_serve.h"

#include <atomic>
#include <cstring>
#include <new>

#include "cfg/allow.h"
#include "cfg/stats.h"
#include "net/nbns.h"
#include "net/sock.h"
#include "net/sys.h"
#include "util/buf.h"

namespace tb1s {

struct tb1s_nbns_service {
    tb1s_sock sock;             // the bound UDP socket
    tb1s_ip ip;                 // its address; 0.0.0.0: answers name the address a query came in on
    tb1s_sess_ctx world;        // options and counters
    std::atomic<int32_t> stop;  // set by tb1s_nbns_stop, read by the thread
    tb1s_thread *thread;
    tb1s_nbns_limiter limiter;  // the thread's alone
};

namespace {

constexpr int32_t k_poll_ms = 100;
// Datagrams taken per wake-up before the stop flag is looked at again.
constexpr int k_batch = 64;
// The longest datagram the name service takes (a longer one is dropped
// unread); every request answered is far shorter.
constexpr int32_t k_datagram_max = 576;

void count(const tb1s_nbns_service *svc, int32_t stat) { svc->world.stat(svc->world.user, stat, 1); }

bool is_any(const tb1s_ip &ip)
{
    static constexpr uint8_t zero[4] = {};
    return std::memcmp(ip.addr, zero, 4) == 0;
}

// Answers one datagram, or counts why not.
void serve_one(tb1s_nbns_service *svc, const tb1s_nbns_names &names, std::span<const uint8_t> dgram,
               const tb1s_ip &from, uint16_t from_port, const tb1s_ip &to)
{
    tb1s_nbns_request rq;
    uint8_t out[TB1S_NBNS_ANSWER_MAX];
    static constexpr uint8_t unknown[4] = {};
    if (tb1s_nbns_parse(dgram, &rq) != 0 || !tb1s_client_allowed(&from) ||
        tb1s_nbns_answer(&rq, &names, unknown, out) == 0) {
        count(svc, STAT_NBNS_IGNORED);
        return;
    }
    if (!tb1s_nbns_allow(&svc->limiter, &from, svc->world.now_ms(svc->world.user))) {
        count(svc, STAT_NBNS_LIMITED);
        return;
    }
    // The address is looked for only now: on some systems that takes a
    // socket call, which no ignored or limited request should cost.
    tb1s_ip here = svc->ip;
    if (is_any(here) && tb1s_udp_answer_from(&to, &from, &here) != 0) {
        count(svc, STAT_NBNS_IGNORED);
        return;
    }
    int32_t n = tb1s_nbns_answer(&rq, &names, here.addr, out);
    // A full send buffer drops the answer, as the network may; the client asks again.
    if (tb1s_udp_send(svc->sock, out, n, &from, from_port) == n)
        count(svc, STAT_NBNS_ANSWERED);
}

void names_main(void *arg)
{
    auto *svc = static_cast<tb1s_nbns_service *>(arg);
    while (!svc->stop.load()) {
        int w = tb1s_sock_wait(svc->sock, false, k_poll_ms);
        if (w == SOCK_ERR)
            tb1s_sleep_ms(k_poll_ms);  // a wait that fails at once must not spin
        if (w <= 0)
            continue;
        tb1s_opts o;
        svc->world.opts(svc->world.user, &o);
        tb1s_nbns_names names;
        tb1s_nbns_names_of(o.server_name, o.workgroup, &names);
        for (int i = 0; i < k_batch; i++) {
            uint8_t d[k_datagram_max];
            tb1s_ip from, to;
            uint16_t from_port;
            int32_t n = tb1s_udp_recv(svc->sock, d, sizeof d, &from, &from_port, &to);
            if (n == SOCK_AGAIN || n == SOCK_ERR)
                break;
            if (n == SOCK_DROPPED)
                count(svc, STAT_NBNS_IGNORED);
            else
                serve_one(svc, names, std::span<const uint8_t>(d, size_t(n)), from, from_port, to);
        }
    }
}

}  // namespace

int32_t tb1s_nbns_start(const tb1s_sess_ctx *world, const tb1s_ip *ip, uint16_t port, tb1s_nbns_service **out)
{
    *out = nullptr;
    auto *svc = new (std::nothrow) tb1s_nbns_service{};
    if (!svc)
        return tb1s_fail(-5, "start: name service: out of memory");
    int err = 0;
    if (tb1s_udp_open(ip, port, &svc->sock, &err) != 0) {
        delete svc;
        char where[64], text[128];
        tb1s_ip_format(ip, where, sizeof where);
        tb1s_sock_error_text(err, text, sizeof text);
        return tb1s_fail(-5, "start: name service: bind of UDP %s port %d failed (%d): %.100s", where, int(port),
                         err, text);
    }
    svc->ip = *ip;
    svc->world = *world;
    if (tb1s_thread_start(&svc->thread, names_main, svc) != 0) {
        tb1s_sock_close(svc->sock);
        delete svc;
        return tb1s_fail(-5, "start: cannot start the name service thread");
    }
    *out = svc;
    return 0;
}

void tb1s_nbns_stop(tb1s_nbns_service *svc)
{
    if (!svc)
        return;
    svc->stop.store(1);
    tb1s_thread_join(svc->thread);
    tb1s_sock_close(svc->sock);
    delete svc;
}

}  // namespace tb1s
