// Sockets on Windows (Windows Sockets 2.2). Sockets are created without
// inheritance so programs the host starts do not get them, and sends never
// raise anything: a closed peer is an error result.
#include "net/sock.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <cstring>

#include "net/sockaddr.h"
#include "util/buf.h"
#include "util/text.h"

namespace tb1s {

namespace {

constexpr int k_backlog = 64;

SOCKET sock_of(tb1s_sock s) { return SOCKET(s); }

void set_opt(SOCKET s, int level, int name, int value)
{
    // Results deliberately not examined.
    setsockopt(s, level, name, reinterpret_cast<const char *>(&value), sizeof value);
}

int set_nonblocking(SOCKET s)
{
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0 ? 0 : -1;
}

// A socket of the family that is not inherited by child processes.
SOCKET new_socket(int family)
{
    return WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

int again_or_err()
{
    int e = WSAGetLastError();
    return e == WSAEWOULDBLOCK || e == WSAEINTR ? SOCK_AGAIN : SOCK_ERR;
}

sockaddr_in v4_of(const tb1s_ip *ip, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    std::memcpy(&a.sin_addr, ip->addr, 4);
    return a;
}

// WSARecvMsg, an extension of the socket provider: looked up on the first
// UDP socket, which every later one shares (all are IPv4 UDP sockets of
// the system's provider). Null when the provider has none.
LPFN_WSARECVMSG recvmsg_fn(SOCKET s)
{
    static const LPFN_WSARECVMSG fn = [s] {
        GUID id = WSAID_WSARECVMSG;
        LPFN_WSARECVMSG f = nullptr;
        DWORD n = 0;
        if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &f, sizeof f, &n, nullptr, nullptr) != 0)
            f = nullptr;
        return f;
    }();
    return fn;
}

}  // namespace

// Windows Sockets 2.2, started once per process and never cleaned up (the
// host may start the server again at any time).
int tb1s_sock_startup()
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 0 : -1;
}

// The system's message for the code in the default language, without the
// line break that ends system messages, cut to at most 127 bytes on a
// character boundary.
void tb1s_sock_error_text(int code, char *out, int32_t cap)
{
    if (!out || cap <= 0)
        return;
    wchar_t w[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(code), 0, w,
                             DWORD(sizeof w / sizeof w[0]), nullptr);
    while (n > 0 && (w[n - 1] == L'\r' || w[n - 1] == L'\n' || w[n - 1] == L' '))
        n--;
    char all[1536];
    char text[128];
    if (n == 0 || tb1s_utf16_to_utf8(reinterpret_cast<const uint8_t *>(w), uint64_t(n) * 2, all, sizeof all) < 0) {
        tb1s_snprintf(text, sizeof text, "socket error %d", code);
    } else {
        size_t m = std::strlen(all);
        if (m > sizeof text - 1) {
            m = sizeof text - 1;
            while (m > 0 && (uint8_t(all[m]) & 0xC0) == 0x80)
                m--;  // all[m] would start the cut: back off to a lead byte
        }
        std::memcpy(text, all, m);
        text[m] = 0;
    }
    tb1s_strlcpy(out, text, size_t(cap));
}

// SO_EXCLUSIVEADDRUSE: no other socket may bind the same address and port,
// not even one that asks to share it.
int tb1s_sock_listen(const tb1s_ip *ip, bool v6, uint16_t port, tb1s_sock *out, int32_t *bound_port, int *err)
{
    *out = TB1S_NOSOCK;
    *bound_port = 0;
    sockaddr_storage ss;
    int len = int(ip_to_sa(ip, v6, port, &ss));
    SOCKET s = new_socket(v6 ? AF_INET6 : AF_INET);
    if (s == INVALID_SOCKET) {
        *err = WSAGetLastError();
        return -1;
    }
    set_opt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
    if (v6)
        set_opt(s, IPPROTO_IPV6, IPV6_V6ONLY, 0);
    sockaddr_storage got{};
    int got_len = sizeof got;
    tb1s_ip bound;
    if (bind(s, reinterpret_cast<sockaddr *>(&ss), len) != 0 || listen(s, k_backlog) != 0 ||
        set_nonblocking(s) != 0 || getsockname(s, reinterpret_cast<sockaddr *>(&got), &got_len) != 0) {
        *err = WSAGetLastError();
        closesocket(s);
        return -1;
    }
    if (sa_to_ip(got, &bound) != 0) {
        *err = WSAEAFNOSUPPORT;
        closesocket(s);
        return -1;
    }
    set_opt(s, IPPROTO_TCP, TCP_NODELAY, 1);
    *bound_port = sa_port(got);
    *out = tb1s_sock(s);
    return 0;
}

// An accepted socket inherits the listener's non-blocking mode on Windows;
// it is set again all the same.
int tb1s_sock_accept(tb1s_sock ls, tb1s_sock *out, tb1s_ip *peer)
{
    *out = TB1S_NOSOCK;
    sockaddr_storage pa{};
    int plen = sizeof pa;
    SOCKET s = accept(sock_of(ls), reinterpret_cast<sockaddr *>(&pa), &plen);
    if (s == INVALID_SOCKET)
        return WSAGetLastError() == WSAEMFILE || WSAGetLastError() == WSAENOBUFS ? SOCK_NORESOURCE : 0;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    set_opt(s, IPPROTO_TCP, TCP_NODELAY, 1);
    if (set_nonblocking(s) != 0 || sa_to_ip(pa, peer) != 0) {
        closesocket(s);
        return 0;
    }
    *out = tb1s_sock(s);
    return 1;
}

int32_t tb1s_sock_recv(tb1s_sock s, void *p, int32_t n)
{
    int r = recv(sock_of(s), static_cast<char *>(p), n, 0);
    return r >= 0 ? int32_t(r) : again_or_err();
}

// One WSASend of both pieces (an empty one is left out).
int32_t tb1s_sock_send2(tb1s_sock s, const void *a, int32_t an, const void *b, int32_t bn)
{
    WSABUF bufs[2] = {{ULONG(an), static_cast<CHAR *>(const_cast<void *>(a))},
                      {ULONG(bn), static_cast<CHAR *>(const_cast<void *>(b))}};
    WSABUF *first = an > 0 ? bufs : bufs + 1;
    DWORD count = an > 0 && bn > 0 ? 2 : 1;
    DWORD sent = 0;
    if (WSASend(sock_of(s), first, count, &sent, 0, nullptr, nullptr) == 0)
        return int32_t(sent);
    return again_or_err();
}

int tb1s_sock_wait(tb1s_sock s, bool write, int32_t ms)
{
    WSAPOLLFD p{};
    p.fd = sock_of(s);
    p.events = short(write ? POLLWRNORM : (POLLRDNORM | POLLRDBAND));
    int r = WSAPoll(&p, 1, ms < 0 ? 0 : ms);
    if (r > 0)
        return 1;
    if (r == 0)
        return 0;
    return WSAGetLastError() == WSAEINTR ? SOCK_AGAIN : SOCK_ERR;
}

// SO_EXCLUSIVEADDRUSE as for the listener. A UDP socket on Windows reports
// an ICMP "port unreachable" for an earlier send as a failure of a later
// receive; SIO_UDP_CONNRESET turns that off (and a receive that still
// reports it drops one datagram, nothing more).
int tb1s_udp_open(const tb1s_ip *ip, uint16_t port, tb1s_sock *out, int *err)
{
    *out = TB1S_NOSOCK;
    if (ip->family != 4) {
        *err = WSAEAFNOSUPPORT;
        return -1;
    }
    SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        *err = WSAGetLastError();
        return -1;
    }
    set_opt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
    BOOL report = FALSE;
    DWORD n = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &n, nullptr, nullptr);  // best effort
    DWORD on = 1;
    sockaddr_in a = v4_of(ip, port);
    if (setsockopt(s, IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char *>(&on), sizeof on) != 0 ||
        bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || set_nonblocking(s) != 0) {
        *err = WSAGetLastError();
        closesocket(s);
        return -1;
    }
    if (!recvmsg_fn(s)) {
        *err = WSAEOPNOTSUPP;
        closesocket(s);
        return -1;
    }
    *out = tb1s_sock(s);
    return 0;
}

// *to is the packet information's ipi_addr: the destination address, a
// broadcast address included.
int32_t tb1s_udp_recv(tb1s_sock s, uint8_t *p, int32_t cap, tb1s_ip *from, uint16_t *from_port, tb1s_ip *to)
{
    *from = tb1s_ip{};
    *to = tb1s_ip{};
    *from_port = 0;
    sockaddr_storage src{};
    alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))];
    WSABUF buf{ULONG(cap), reinterpret_cast<CHAR *>(p)};
    WSAMSG m{};
    m.name = reinterpret_cast<sockaddr *>(&src);
    m.namelen = sizeof src;
    m.lpBuffers = &buf;
    m.dwBufferCount = 1;
    m.Control = WSABUF{sizeof control, control};
    DWORD got = 0;
    if (recvmsg_fn(sock_of(s))(sock_of(s), &m, &got, nullptr, nullptr) != 0) {
        int e = WSAGetLastError();
        if (e == WSAEMSGSIZE || e == WSAECONNRESET)
            return SOCK_DROPPED;
        return e == WSAEWOULDBLOCK || e == WSAEINTR ? SOCK_AGAIN : SOCK_ERR;
    }
    if ((m.dwFlags & (MSG_TRUNC | MSG_CTRUNC)) || src.ss_family != AF_INET || sa_to_ip(src, from) != 0)
        return SOCK_DROPPED;
    *from_port = ntohs(reinterpret_cast<const sockaddr_in &>(src).sin_port);
    for (WSACMSGHDR *c = WSA_CMSG_FIRSTHDR(&m); c; c = WSA_CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            IN_PKTINFO info;
            std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
            to->family = 4;
            std::memcpy(to->addr, &info.ipi_addr, 4);
        }
    }
    return int32_t(got);
}

// Windows names only the destination. One of this host's addresses can be
// bound, a broadcast address cannot; for a broadcast the routing table
// tells which address this host sends from towards the sender: a UDP
// socket connected to it (which sends nothing) is bound to that address.
int tb1s_udp_answer_from(const tb1s_ip *to, const tb1s_ip *from, tb1s_ip *out)
{
    *out = tb1s_ip{};
    static constexpr uint8_t any[4] = {};
    if (to->family != 4 || from->family != 4 || std::memcmp(to->addr, any, 4) == 0)
        return -1;
    SOCKET t = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (t == INVALID_SOCKET)
        return -1;
    sockaddr_in here = v4_of(to, 0), there = v4_of(from, 137);
    int rc = -1;
    if (bind(t, reinterpret_cast<sockaddr *>(&here), sizeof here) == 0) {
        *out = *to;
        rc = 0;
    } else if (connect(t, reinterpret_cast<sockaddr *>(&there), sizeof there) == 0) {
        sockaddr_storage got{};
        int len = sizeof got;
        if (getsockname(t, reinterpret_cast<sockaddr *>(&got), &len) == 0 && got.ss_family == AF_INET &&
            sa_to_ip(got, out) == 0 && std::memcmp(out->addr, any, 4) != 0)
            rc = 0;
    }
    closesocket(t);
    return rc;
}

int32_t tb1s_udp_send(tb1s_sock s, const uint8_t *p, int32_t n, const tb1s_ip *ip, uint16_t port)
{
    sockaddr_in a = v4_of(ip, port);
    int r = sendto(sock_of(s), reinterpret_cast<const char *>(p), n, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    if (r == n)
        return n;
    return r < 0 ? again_or_err() : SOCK_ERR;
}

void tb1s_sock_shutdown(tb1s_sock s)
{
    if (s != TB1S_NOSOCK)
        shutdown(sock_of(s), SD_BOTH);
}

void tb1s_sock_close(tb1s_sock s)
{
    if (s != TB1S_NOSOCK)
        closesocket(sock_of(s));
}

}  // namespace tb1s
