// The NetBIOS name service over UDP: a socket and a thread of its own,
// started and stopped with the server (tb1s_net_start, tb1s_net_stop).
#pragma once

#include <cstdint>

#include "sess/ctx.h"
#include "util/ip.h"

namespace tb1s {

struct tb1s_nbns_service;  // a running service, ended by tb1s_nbns_stop

// Binds UDP ip:port (IPv4; 0.0.0.0 answers with the address each query
// came in on) and starts the service's thread, which answers the queries
// of clients the allow-list admits under the world's options (server_name
// and workgroup, read again at every wake-up) and counts in the world's
// statistics. 0 and *out, or TBSMB1S_EPLATFORM (-5) with the message
// recorded and nothing left open or running.
int32_t tb1s_nbns_start(const tb1s_sess_ctx *world, const tb1s_ip *ip, uint16_t port, tb1s_nbns_service **out);
// Stops the thread (within a poll step, 100 ms), closes the socket and
// frees the record; null is ignored.
void tb1s_nbns_stop(tb1s_nbns_service *svc);

}  // namespace tb1s
