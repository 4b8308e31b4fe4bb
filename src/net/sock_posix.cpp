// Sockets on POSIX systems (Linux: accept4, SOCK_CLOEXEC, MSG_NOSIGNAL).
#include "net/sock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/sockaddr.h"
#include "util/buf.h"

namespace tb1s {

namespace {

constexpr int k_backlog = 64;

int fd_of(tb1s_sock s) { return int(s); }

void set_opt(int fd, int level, int name, int value)
{
    setsockopt(fd, level, name, &value, sizeof value);  // result deliberately not examined
}

int set_nonblocking(int fd)
{
    int fl = fcntl(fd, F_GETFL);
    return fl < 0 ? -1 : fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

}  // namespace

// Nothing to start on POSIX. SIGPIPE is not touched: every send passes
// MSG_NOSIGNAL, so the host's own disposition of the signal stays as it is.
int tb1s_sock_startup() { return 0; }

void tb1s_sock_error_text(int code, char *out, int32_t cap)
{
    if (!out || cap <= 0)
        return;
    char tmp[128];
    // GNU strerror_r: returns the text, which may or may not be in tmp.
    const char *t = strerror_r(code, tmp, sizeof tmp);
    tb1s_strlcpy(out, t ? t : "unknown error", size_t(cap));
}

// SO_REUSEADDR here keeps the bind exclusive: on Linux it only lets a new
// listener reuse a port whose old connections linger in TIME_WAIT (so a
// restart on the same port succeeds at once); a second listener on a port
// that is in use still fails. SO_REUSEPORT, which would allow that, is not set.
int tb1s_sock_listen(const tb1s_ip *ip, bool v6, uint16_t port, tb1s_sock *out, int32_t *bound_port, int *err)
{
    *out = TB1S_NOSOCK;
    *bound_port = 0;
    sockaddr_storage ss;
    socklen_t len = socklen_t(ip_to_sa(ip, v6, port, &ss));
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    set_opt(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    if (v6)
        set_opt(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0);
    sockaddr_storage got{};
    socklen_t got_len = sizeof got;
    tb1s_ip bound;
    if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 || listen(fd, k_backlog) != 0 ||
        set_nonblocking(fd) != 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&got), &got_len) != 0) {
        *err = errno;
        close(fd);
        return -1;
    }
    if (sa_to_ip(got, &bound) != 0) {
        *err = EAFNOSUPPORT;
        close(fd);
        return -1;
    }
    set_opt(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    *bound_port = sa_port(got);
    *out = fd;
    return 0;
}

int tb1s_sock_accept(tb1s_sock ls, tb1s_sock *out, tb1s_ip *peer)
{
    *out = TB1S_NOSOCK;
    sockaddr_storage pa{};
    socklen_t plen = sizeof pa;
    int fd = accept4(fd_of(ls), reinterpret_cast<sockaddr *>(&pa), &plen, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM ? SOCK_NORESOURCE : 0;
    set_opt(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    if (sa_to_ip(pa, peer) != 0) {
        close(fd);
        return 0;
    }
    *out = fd;
    return 1;
}

int32_t tb1s_sock_recv(tb1s_sock s, void *p, int32_t n)
{
    ssize_t r = recv(fd_of(s), p, size_t(n), 0);
    if (r >= 0)
        return int32_t(r);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? SOCK_AGAIN : SOCK_ERR;
}

int32_t tb1s_sock_send2(tb1s_sock s, const void *a, int32_t an, const void *b, int32_t bn)
{
    iovec iov[2] = {{const_cast<void *>(a), size_t(an)}, {const_cast<void *>(b), size_t(bn)}};
    msghdr m{};
    m.msg_iov = an > 0 ? iov : iov + 1;
    m.msg_iovlen = an > 0 && bn > 0 ? 2 : 1;
    ssize_t r = sendmsg(fd_of(s), &m, MSG_NOSIGNAL);
    if (r >= 0)
        return int32_t(r);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? SOCK_AGAIN : SOCK_ERR;
}

int tb1s_sock_wait(tb1s_sock s, bool write, int32_t ms)
{
    pollfd p{fd_of(s), short(write ? POLLWRNORM : (POLLRDNORM | POLLRDBAND)), 0};
    int r = poll(&p, 1, ms < 0 ? 0 : ms);
    if (r > 0)
        return 1;
    if (r == 0)
        return 0;
    return errno == EINTR ? SOCK_AGAIN : SOCK_ERR;
}

// No SO_REUSEADDR: on Linux it would let two UDP sockets that both set it
// share the port, and the name service must fail to start beside another.
int tb1s_udp_open(const tb1s_ip *ip, uint16_t port, tb1s_sock *out, int *err)
{
    *out = TB1S_NOSOCK;
    if (ip->family != 4) {
        *err = EAFNOSUPPORT;
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    std::memcpy(&a.sin_addr, ip->addr, 4);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    int on = 1;
    if (setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        *err = errno;
        close(fd);
        return -1;
    }
    *out = fd;
    return 0;
}

// *to is the packet information's ipi_spec_dst: the destination for a
// datagram sent to one of this host's addresses, and for a broadcast the
// address the kernel would answer from on that interface.
int32_t tb1s_udp_recv(tb1s_sock s, uint8_t *p, int32_t cap, tb1s_ip *from, uint16_t *from_port, tb1s_ip *to)
{
    *from = tb1s_ip{};
    *to = tb1s_ip{};
    *from_port = 0;
    sockaddr_storage src{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    iovec iov{p, size_t(cap)};
    msghdr m{};
    m.msg_name = &src;
    m.msg_namelen = sizeof src;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t r = recvmsg(fd_of(s), &m, 0);
    if (r < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? SOCK_AGAIN : SOCK_ERR;
    if ((m.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || sa_to_ip(src, from) != 0 || src.ss_family != AF_INET)
        return SOCK_DROPPED;
    *from_port = ntohs(reinterpret_cast<const sockaddr_in &>(src).sin_port);
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            to->family = 4;
            std::memcpy(to->addr, &info.ipi_spec_dst, 4);
        }
    }
    return int32_t(r);
}

int tb1s_udp_answer_from(const tb1s_ip *to, const tb1s_ip *, tb1s_ip *out)
{
    *out = *to;
    static constexpr uint8_t any[4] = {};
    return to->family == 4 && std::memcmp(to->addr, any, 4) != 0 ? 0 : -1;
}

int32_t tb1s_udp_send(tb1s_sock s, const uint8_t *p, int32_t n, const tb1s_ip *ip, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    std::memcpy(&a.sin_addr, ip->addr, 4);
    ssize_t r = sendto(fd_of(s), p, size_t(n), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&a), sizeof a);
    if (r == n)
        return n;
    return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? SOCK_AGAIN : SOCK_ERR;
}

void tb1s_sock_shutdown(tb1s_sock s)
{
    if (s != TB1S_NOSOCK)
        shutdown(fd_of(s), SHUT_RDWR);
}

void tb1s_sock_close(tb1s_sock s)
{
    if (s != TB1S_NOSOCK)
        close(fd_of(s));
}

}  // namespace tb1s
