// The NetBIOS name service, pure: the names the server holds, the parser of
// name query and node status requests, their answers, and the per-source
// rate limiter. No sockets here: nbns_serve.cpp runs these over UDP.
//
// Wire forms are big-endian. A request that is not exactly one question
// (a 12-byte header, the encoded name of 34 bytes in the empty scope, type
// and class) is not parsed, so every request answered is 50 bytes long, and
// the longest answer (the node status) 157: the service answers a spoofed
// request with at most 3.14 times its bytes (a name query: 62 bytes, 1.24
// times), and the limiter bounds how often.
#pragma once

#include <cstdint>
#include <span>

#include "util/ip.h"

namespace tb1s {

inline constexpr uint16_t TB1S_NBNS_NB = 0x0020;      // question type: name query
inline constexpr uint16_t TB1S_NBNS_NBSTAT = 0x0021;  // question type: node status
inline constexpr int32_t TB1S_NBNS_REQUEST_LEN = 50;  // the only request length parsed
inline constexpr int32_t TB1S_NBNS_ANSWER_MAX = 157;  // the node status answer with three names

// A name the server holds: 15 bytes (upper-cased, space-padded), the
// suffix byte and whether it is a group name.
struct tb1s_nbns_name {
    uint8_t name[15];
    uint8_t suffix;
    bool group;
};

// The server name <00> and <20> (unique) and the workgroup <00> (group).
// The workgroup's <1E> is left out: it marks a node that takes part in
// browser elections, held over the datagram service, which the server does
// not run; a client looking for browsers would wait on it in vain.
struct tb1s_nbns_names {
    tb1s_nbns_name list[3];
};

// The names of a server and workgroup in NetBIOS form: ASCII upper-cased,
// cut to 15 bytes, padded with spaces.
void tb1s_nbns_names_of(const char *server_name, const char *workgroup, tb1s_nbns_names *out);

// A parsed request. qname points into the caller's datagram.
struct tb1s_nbns_request {
    uint16_t id;           // NAME_TRN_ID, echoed in the answer
    uint16_t flags;        // the header's flags word: only RD (0x0100) and B (0x0010) may be set
    uint16_t type;         // TB1S_NBNS_NB or TB1S_NBNS_NBSTAT
    uint8_t name[16];      // the decoded first-level name: 15 bytes and the suffix
    const uint8_t *qname;  // the encoded question name as sent: 34 bytes
};

// Parses one datagram as a name query or node status request (class IN),
// through the bounded reader. 0, or -1 for anything else: too short or too
// long, a response, another opcode, flags other than RD and B, a non-zero
// RCODE, counts other than one question, a first label that is not the
// 32-letter encoding ('A' to 'P', in either case), a compression pointer, a
// scope, another type or class. *out is reset first.
int tb1s_nbns_parse(std::span<const uint8_t> dgram, tb1s_nbns_request *out);

// Writes the answer to a parsed request for one of `names` into out (at
// least TB1S_NBNS_ANSWER_MAX bytes): a positive name query response naming
// addr (IPv4, 4 bytes), or for a node status request (the wildcard "*", or
// one of the names) the node status response with
// every name, a zero unit ID and zero statistics. The name matches with no
// regard to ASCII letter case; the suffix exactly. The answer's length, or 0
// when the request is not for these names (or out is too small).
int32_t tb1s_nbns_answer(const tb1s_nbns_request *rq, const tb1s_nbns_names *names, const uint8_t addr[4],
                         std::span<uint8_t> out);

// --- The rate limiter ---
//
// A token bucket per source address and one for the service as a whole.
// An answer costs one token of each; a source holds up to 8 and earns 4 a
// second, the service 100 and 50 a second. A source the table does not
// know takes a free slot, else the slot of the source seen longest ago (a
// bucket idle for 2 s is full again, so forgetting it loses nothing); a
// flood from many forged sources that keeps evicting others still meets the
// service's bucket. Tokens are counted in thousandths, so 1 ms earns whole
// units. Used by the service's thread alone: no lock.

inline constexpr int32_t TB1S_NBNS_SOURCES = 256;
inline constexpr int32_t TB1S_NBNS_SOURCE_BURST = 8;     // answers
inline constexpr int32_t TB1S_NBNS_SOURCE_RATE = 4;      // answers a second
inline constexpr int32_t TB1S_NBNS_SERVICE_BURST = 100;  // answers
inline constexpr int32_t TB1S_NBNS_SERVICE_RATE = 50;    // answers a second

struct tb1s_nbns_bucket {
    tb1s_ip source;    // family 0: a free slot
    int64_t tokens;    // thousandths of an answer
    uint64_t seen_ms;  // last refill
};

struct tb1s_nbns_limiter {
    tb1s_nbns_bucket sources[TB1S_NBNS_SOURCES];
    tb1s_nbns_bucket service;
    bool started;  // `service` has been filled once
};

// Whether an answer to source may go out at now_ms; takes its tokens when
// it may. A zeroed record is an empty limiter.
bool tb1s_nbns_allow(tb1s_nbns_limiter *l, const tb1s_ip *source, uint64_t now_ms);

}  // namespace tb1s
