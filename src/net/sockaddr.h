// Socket addresses and address records, shared by the two socket layers.
//
// The BSD socket address structures are the same on POSIX systems and in
// Windows Sockets; only the headers that declare them differ. So this
// header includes none: each platform file includes its own socket headers
// first and this one after them, and gets one copy of the conversions.
#pragma once

#include <cstring>

#include "util/ip.h"

namespace tb1s {

// An IPv4 or IPv6 socket address as an address record; an IPv4-mapped IPv6
// address becomes IPv4 so a dual-stack listener sees IPv4 clients as such.
inline int sa_to_ip(const sockaddr_storage &ss, tb1s_ip *ip)
{
    *ip = tb1s_ip{};
    if (ss.ss_family == AF_INET) {
        const auto &a = reinterpret_cast<const sockaddr_in &>(ss);
        ip->family = 4;
        std::memcpy(ip->addr, &a.sin_addr, 4);
        return 0;
    }
    if (ss.ss_family == AF_INET6) {
        tb1s_ip_from_v6(reinterpret_cast<const sockaddr_in6 &>(ss).sin6_addr.s6_addr, ip);
        return 0;
    }
    return -1;
}

// The socket address of ip:port: an IPv6 one when v6 is set (an IPv4 ip in
// its mapped form), else an IPv4 one. Its length.
inline int ip_to_sa(const tb1s_ip *ip, bool v6, uint16_t port, sockaddr_storage *ss)
{
    *ss = sockaddr_storage{};
    if (v6) {
        auto &a = reinterpret_cast<sockaddr_in6 &>(*ss);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        if (ip->family == 4) {
            a.sin6_addr.s6_addr[10] = 0xFF;
            a.sin6_addr.s6_addr[11] = 0xFF;
            std::memcpy(a.sin6_addr.s6_addr + 12, ip->addr, 4);
        } else {
            std::memcpy(a.sin6_addr.s6_addr, ip->addr, 16);
        }
        return int(sizeof(sockaddr_in6));
    }
    auto &a = reinterpret_cast<sockaddr_in &>(*ss);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    std::memcpy(&a.sin_addr, ip->addr, 4);
    return int(sizeof(sockaddr_in));
}

// The port of an IPv4 or IPv6 socket address.
inline uint16_t sa_port(const sockaddr_storage &ss)
{
    return ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6 &>(ss).sin6_port)
                                    : ntohs(reinterpret_cast<const sockaddr_in &>(ss).sin_port);
}

}  // namespace tb1s
