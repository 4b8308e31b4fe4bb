// Requests of the name service, built here from the protocol's layout
// (not with the library's code): NetBIOS names, their first-level
// encoding and the request around them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/nbns.h"
#include "support.h"

namespace tb1s_test {

inline constexpr uint16_t k_nb_rd = 0x0100, k_nb_b = 0x0010;

// The 16-byte NetBIOS name: text (as given, not upper-cased) padded with
// `pad` to 15 bytes, then the suffix.
inline bytes nb_name(const std::string &text, uint8_t suffix, uint8_t pad = ' ')
{
    bytes n(16, pad);
    std::memcpy(n.data(), text.data(), std::min<size_t>(text.size(), 15));
    n[15] = suffix;
    return n;
}

// "*" padded with NULs (or pad), suffix 0: the node status wildcard.
inline bytes wildcard(uint8_t pad = 0) { return nb_name("*", 0, pad); }

// The first-level encoding in the empty scope: 0x20, two letters per byte
// (from `base`, 'A' or 'a'), 0x00.
inline bytes encoded(const bytes &name16, char base = 'A')
{
    bytes e{0x20};
    for (uint8_t b : name16) {
        e.push_back(uint8_t(base + (b >> 4)));
        e.push_back(uint8_t(base + (b & 15)));
    }
    e.push_back(0);
    return e;
}

inline bytes be16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }

// A request: the header with one question, the question name, type and class.
inline bytes request(const bytes &qname, uint16_t type = tb1s::TB1S_NBNS_NB, uint16_t id = 0x1234,
                     uint16_t flags = k_nb_rd | k_nb_b, uint16_t cls = 1)
{
    return cat({be16(id), be16(flags), be16(1), be16(0), be16(0), be16(0), qname, be16(type), be16(cls)});
}

inline bytes query(const std::string &name, uint8_t suffix, uint16_t id = 0x1234, uint16_t flags = k_nb_rd | k_nb_b)
{
    return request(encoded(nb_name(name, suffix)), tb1s::TB1S_NBNS_NB, id, flags);
}

inline bytes node_status(uint16_t id = 0x1234) { return request(encoded(wildcard()), tb1s::TB1S_NBNS_NBSTAT, id, 0); }

struct bad_request {
    bytes d;
    const char *what;
};

// Requests that must get no answer, each a query for name<00> (a name the
// server holds) spoilt in one way: cut short or too long, not a query,
// flags or counts a query does not have, a name that is not the 32-letter
// encoding in the empty scope, another type or class.
inline std::vector<bad_request> malformed_requests(const std::string &name)
{
    const bytes qname = encoded(nb_name(name, 0x00));
    const bytes good = request(qname);
    auto with = [&](size_t at, std::initializer_list<uint8_t> b) {
        bytes d = good;
        std::copy(b.begin(), b.end(), d.begin() + long(at));
        return d;
    };
    bytes bad_letter = qname, nul_letter = qname, scope = qname, scope_ptr = qname;
    bad_letter[5] = 'Q';
    nul_letter[1] = 0;
    scope.insert(scope.end() - 1, {3, 'c', 'o', 'm'});
    scope_ptr.back() = 0xC0;
    scope_ptr.push_back(0x0C);
    using tb1s::TB1S_NBNS_NB;
    return {
        {{}, "empty"},
        {bytes(good.begin(), good.begin() + 11), "shorter than a header"},
        {bytes(good.begin(), good.begin() + 12), "a header alone"},
        {bytes(good.begin(), good.end() - 1), "the class cut"},
        {cat({good, bytes{0}}), "a byte after the question"},
        {cat({good, bytes(500, 0x41)}), "much after the question"},
        {with(2, {0x85, 0x00}), "a response"},
        {with(2, {0x29, 0x10}), "a registration (opcode 5)"},
        {with(2, {0x30, 0x00}), "a release (opcode 6)"},
        {with(2, {0x40, 0x00}), "a refresh (opcode 8)"},
        {with(2, {0x05, 0x00}), "authoritative bit in a request"},
        {with(2, {0x03, 0x00}), "truncated bit"},
        {with(2, {0x01, 0x80}), "recursion available bit"},
        {with(2, {0x01, 0x40}), "a reserved bit"},
        {with(2, {0x01, 0x13}), "RCODE 3"},
        {with(4, {0, 0}), "no question"},
        {with(4, {0, 2}), "two questions"},
        {with(4, {0xFF, 0xFF}), "65535 questions"},
        {with(6, {0, 1}), "an answer record"},
        {with(8, {0, 1}), "an authority record"},
        {with(10, {0, 1}), "an additional record (as a registration has)"},
        {with(10, {0xFF, 0xFF}), "65535 additional records"},
        {with(12, {0x1F}), "first label of 31 bytes"},
        {with(12, {0x21}), "first label of 33 bytes"},
        {with(12, {0x3F}), "first label of 63 bytes"},
        {with(12, {0x00}), "an empty name"},
        {with(12, {0xC0, 0x0C}), "a compression pointer for the name"},
        {with(12, {0x80}), "label type 10"},
        {with(12, {0x40}), "label type 01"},
        {request(bad_letter), "a letter past 'P'"},
        {request(nul_letter), "a NUL among the letters"},
        {request(scope), "a scope"},
        {request(scope_ptr), "a compression pointer for the scope"},
        {request(qname, 0x0001), "type A"},
        {request(qname, 0x0000), "type 0"},
        {request(qname, 0x00FF), "type 255"},
        {request(qname, TB1S_NBNS_NB, 1, k_nb_rd, 0x0003), "class CH"},
        {request(qname, TB1S_NBNS_NB, 1, k_nb_rd, 0x00FF), "class ANY"},
        {request(qname, TB1S_NBNS_NB, 1, k_nb_rd, 0x8001), "class IN with the top bit"},
    };
}

}  // namespace tb1s_test
