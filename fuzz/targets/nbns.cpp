// The name service's parser and answers: the input as one datagram, then
// its bytes as a run of requests through the rate limiter. Besides the
// sanitizers' checks: a parsed request is 50 bytes with its name in place,
// a request the parser refuses leaves a reset record, an answer is 0, 62 or
// 157 bytes, echoes the id and the name, and names the address given; and
// the limiter never lets more through than the service's bucket allows.
#include <cstdlib>
#include <cstring>

#include "net/nbns.h"
#include "util/bytes.h"

using namespace tb1s;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void datagram(const uint8_t *data, size_t size)
{
    tb1s_nbns_request rq;
    std::memset(&rq, 0x5A, sizeof rq);
    if (tb1s_nbns_parse(std::span<const uint8_t>(data, size), &rq) != 0) {
        check(rq.qname == nullptr && rq.id == 0 && rq.type == 0);
        return;
    }
    check(size == size_t(TB1S_NBNS_REQUEST_LEN) && rq.qname == data + 12);
    check(rq.type == TB1S_NBNS_NB || rq.type == TB1S_NBNS_NBSTAT);
    tb1s_nbns_names names;
    tb1s_nbns_names_of("TalvernBeacon", "Workgroup", &names);
    static constexpr uint8_t addr[4] = {192, 0, 2, 9};
    uint8_t out[TB1S_NBNS_ANSWER_MAX + 8];
    int32_t n = tb1s_nbns_answer(&rq, &names, addr, out);
    check(n == 0 || n == 62 || n == TB1S_NBNS_ANSWER_MAX);
    if (n == 0)
        return;
    check(ld16be(out) == rq.id && (ld16be(out + 2) & 0x8400) == 0x8400 && ld16be(out + 6) == 1);
    check(std::memcmp(out + 12, data + 12, 34) == 0 && ld16be(out + 46) == rq.type);
    if (n == 62)
        check(rq.type == TB1S_NBNS_NB && std::memcmp(out + 58, addr, 4) == 0);
}

// Each pair of bytes: a source (one of 512 addresses, so the table of 256
// fills and evicts) and a step of the clock in milliseconds.
void limiter(const uint8_t *data, size_t size)
{
    static tb1s_nbns_limiter l;
    l = tb1s_nbns_limiter{};
    uint64_t start = 1000, now = start;
    int64_t allowed = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        tb1s_ip source{};
        source.family = 4;
        source.addr[0] = 10;
        source.addr[2] = uint8_t(data[i] & 1);
        source.addr[3] = data[i + 1];
        now += data[i] >> 1;
        allowed += tb1s_nbns_allow(&l, &source, now) ? 1 : 0;
        check(allowed <= TB1S_NBNS_SERVICE_BURST + int64_t(now - start) * TB1S_NBNS_SERVICE_RATE / 1000);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    datagram(data, size);
    limiter(data, size);
    return 0;
}
