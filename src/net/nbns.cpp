#include "net/nbns.h"

#include <algorithm>
#include <cstring>

#include "util/bytes.h"

namespace tb1s {

namespace {

constexpr uint16_t k_flag_response = 0x8000;
constexpr uint16_t k_flag_aa = 0x0400;  // authoritative answer
constexpr uint16_t k_flag_rd = 0x0100;  // recursion desired
constexpr uint16_t k_flag_b = 0x0010;   // broadcast
constexpr uint16_t k_class_in = 0x0001;
constexpr int k_qname_len = 34;         // the length byte 0x20, 32 letters, the empty scope's 0x00

constexpr uint16_t k_name_group = 0x8000;   // NB_FLAGS / NAME_FLAGS: a group name (node type B: 0)
constexpr uint16_t k_name_active = 0x0400;  // NAME_FLAGS: the name is active
// Time to live of a name query answer, in seconds: what other hosts
// announce for names of their own. The address only changes with the host's.
constexpr uint32_t k_ttl = 300000;
constexpr int k_statistics_len = 46;  // the unit ID (6 bytes) and the counters after it, all zero

uint16_t rd_be16(tb1s_rd *r)
{
    const uint8_t *p = rd_take(r, 2);
    return p ? ld16be(p) : 0;
}

// The half-byte a letter of the first-level encoding stands for, or -1.
int letter_value(uint8_t c)
{
    if (c >= 'A' && c <= 'P')
        return c - 'A';
    if (c >= 'a' && c <= 'p')
        return c - 'a';
    return -1;
}

uint8_t ascii_upper(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; }

void netbios_form(const char *text, uint8_t out[15])
{
    std::memset(out, ' ', 15);
    for (size_t i = 0; i < 15 && text && text[i]; i++)
        out[i] = ascii_upper(uint8_t(text[i]));
}

bool same_name(const uint8_t asked[16], const tb1s_nbns_name &n)
{
    for (int i = 0; i < 15; i++)
        if (ascii_upper(asked[i]) != n.name[i])
            return false;
    return asked[15] == n.suffix;
}

// "*" and fifteen NUL bytes, or "*", fourteen spaces and a NUL suffix.
bool is_wildcard(const uint8_t asked[16])
{
    if (asked[0] != '*' || asked[15] != 0)
        return false;
    bool nuls = true, spaces = true;
    for (int i = 1; i < 15; i++) {
        nuls = nuls && asked[i] == 0;
        spaces = spaces && asked[i] == ' ';
    }
    return nuls || spaces;
}

const tb1s_nbns_name *find(const tb1s_nbns_names *names, const uint8_t asked[16])
{
    for (const tb1s_nbns_name &n : names->list)
        if (same_name(asked, n))
            return &n;
    return nullptr;
}

// The header, the echoed question name, type and class; the position after them.
uint8_t *answer_head(const tb1s_nbns_request *rq, uint16_t flags, uint8_t *w)
{
    st16be(w, rq->id);
    st16be(w + 2, flags);
    st16be(w + 4, 0);  // QDCOUNT
    st16be(w + 6, 1);  // ANCOUNT
    st16be(w + 8, 0);  // NSCOUNT
    st16be(w + 10, 0); // ARCOUNT
    std::memcpy(w + 12, rq->qname, k_qname_len);
    w += 12 + k_qname_len;
    st16be(w, rq->type);
    st16be(w + 2, k_class_in);
    return w + 4;
}

int32_t query_answer(const tb1s_nbns_request *rq, const tb1s_nbns_name &n, const uint8_t addr[4],
                     std::span<uint8_t> out)
{
    constexpr int32_t len = 12 + k_qname_len + 10 + 6;
    if (out.size() < size_t(len))
        return 0;
    // Authoritative, recursion desired as the client asked, never broadcast.
    uint8_t *w = answer_head(rq, uint16_t(k_flag_response | k_flag_aa | (rq->flags & k_flag_rd)), out.data());
    st32be(w, k_ttl);
    st16be(w + 4, 6);  // RDLENGTH: one address entry
    st16be(w + 6, n.group ? k_name_group : 0);
    std::memcpy(w + 8, addr, 4);
    return len;
}

int32_t status_answer(const tb1s_nbns_request *rq, const tb1s_nbns_names *names, std::span<uint8_t> out)
{
    constexpr int count = int(sizeof names->list / sizeof names->list[0]);
    constexpr int32_t rdlen = 1 + count * 18 + k_statistics_len;
    constexpr int32_t len = 12 + k_qname_len + 10 + rdlen;
    static_assert(len == TB1S_NBNS_ANSWER_MAX);
    if (out.size() < size_t(len))
        return 0;
    uint8_t *w = answer_head(rq, uint16_t(k_flag_response | k_flag_aa), out.data());
    st32be(w, 0);  // TTL
    st16be(w + 4, uint32_t(rdlen));
    w[6] = uint8_t(count);
    w += 7;
    for (const tb1s_nbns_name &n : names->list) {
        std::memcpy(w, n.name, 15);
        w[15] = n.suffix;
        st16be(w + 16, uint32_t(k_name_active | (n.group ? k_name_group : 0)));
        w += 18;
    }
    std::memset(w, 0, k_statistics_len);
    return len;
}

}  // namespace

void tb1s_nbns_names_of(const char *server_name, const char *workgroup, tb1s_nbns_names *out)
{
    *out = tb1s_nbns_names{};
    netbios_form(server_name, out->list[0].name);
    out->list[0].suffix = 0x00;
    netbios_form(server_name, out->list[1].name);
    out->list[1].suffix = 0x20;
    netbios_form(workgroup, out->list[2].name);
    out->list[2].suffix = 0x00;
    out->list[2].group = true;
}

int tb1s_nbns_parse(std::span<const uint8_t> dgram, tb1s_nbns_request *out)
{
    *out = tb1s_nbns_request{};
    tb1s_rd r = rd_make(dgram.data(), dgram.size());
    uint16_t id = rd_be16(&r), flags = rd_be16(&r);
    uint16_t qd = rd_be16(&r), an = rd_be16(&r), ns = rd_be16(&r), ar = rd_be16(&r);
    if (r.err || (flags & ~(k_flag_rd | k_flag_b)) != 0 || qd != 1 || an != 0 || ns != 0 || ar != 0)
        return -1;
    const uint8_t *qname = rd_here(&r);
    // One label of 32 letters (anything else, a compression pointer
    // included, fails here), then the end of the name: no scope.
    if (rd_u8(&r) != 32)
        return -1;
    const uint8_t *letters = rd_take(&r, 32);
    if (!letters)
        return -1;
    uint8_t name[16];
    for (int i = 0; i < 16; i++) {
        int hi = letter_value(letters[2 * i]), lo = letter_value(letters[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return -1;
        name[i] = uint8_t(hi << 4 | lo);
    }
    if (rd_u8(&r) != 0)
        return -1;
    uint16_t type = rd_be16(&r), cls = rd_be16(&r);
    if (r.err || rd_left(&r) != 0 || (type != TB1S_NBNS_NB && type != TB1S_NBNS_NBSTAT) || cls != k_class_in)
        return -1;
    out->id = id;
    out->flags = flags;
    out->type = type;
    std::memcpy(out->name, name, 16);
    out->qname = qname;
    return 0;
}

int32_t tb1s_nbns_answer(const tb1s_nbns_request *rq, const tb1s_nbns_names *names, const uint8_t addr[4],
                         std::span<uint8_t> out)
{
    const tb1s_nbns_name *n = find(names, rq->name);
    if (rq->type == TB1S_NBNS_NB)
        return n ? query_answer(rq, *n, addr, out) : 0;
    // The broadcast bit says nothing here: nmap sets it on the requests it
    // sends to one host. The limiter bounds what a broadcast draws.
    if (n || is_wildcard(rq->name))
        return status_answer(rq, names, out);
    return 0;
}

bool tb1s_nbns_allow(tb1s_nbns_limiter *l, const tb1s_ip *source, uint64_t now_ms)
{
    // Refills a bucket to now, at rate answers a second, up to burst answers.
    auto refill = [now_ms](tb1s_nbns_bucket *b, int32_t burst, int32_t rate) {
        uint64_t idle = now_ms > b->seen_ms ? now_ms - b->seen_ms : 0;
        int64_t full = int64_t(burst) * 1000;
        b->tokens = idle >= uint64_t(full) ? full : std::min(full, b->tokens + int64_t(idle) * rate);
        b->seen_ms = now_ms;
    };
    if (!l->started) {
        l->service = tb1s_nbns_bucket{{}, int64_t(TB1S_NBNS_SERVICE_BURST) * 1000, now_ms};
        l->started = true;
    }
    tb1s_nbns_bucket *b = nullptr, *oldest = &l->sources[0];
    for (tb1s_nbns_bucket &s : l->sources) {
        if (s.source.family != 0 && tb1s_ip_equal(&s.source, source)) {
            b = &s;
            break;
        }
        if (oldest->source.family != 0 && (s.source.family == 0 || s.seen_ms < oldest->seen_ms))
            oldest = &s;
    }
    if (b) {
        refill(b, TB1S_NBNS_SOURCE_BURST, TB1S_NBNS_SOURCE_RATE);
    } else {
        b = oldest;
        *b = tb1s_nbns_bucket{*source, int64_t(TB1S_NBNS_SOURCE_BURST) * 1000, now_ms};
    }
    refill(&l->service, TB1S_NBNS_SERVICE_BURST, TB1S_NBNS_SERVICE_RATE);
    if (b->tokens < 1000 || l->service.tokens < 1000)
        return false;
    b->tokens -= 1000;
    l->service.tokens -= 1000;
    return true;
}

}  // namespace tb1s
