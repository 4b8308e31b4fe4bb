#include "sess/request.h"

#include <cstring>

#include "util/text.h"

namespace tb1s {

namespace {

// A cursor over [from, from + n) of r's region, cut to what the region
// holds; `err` is set when it had to be cut.
tb1s_rd sub(const tb1s_rd &r, uint64_t from, uint64_t n)
{
    uint64_t have = from < r.len ? r.len - from : 0;
    tb1s_rd out = rd_make(r.data + (from < r.len ? from : r.len), n < have ? n : have);
    out.err = n > have ? 1 : 0;
    return out;
}

}  // namespace

tb1s_req req_make(const uint8_t *msg, uint64_t len, uint64_t at)
{
    tb1s_req q{};
    q.msg = rd_make(msg, len);
    q.at = at;
    q.body = sub(q.msg, at, len > at ? len - at : 0);
    q.body.err = 0;
    q.wc = rd_peek(&q.body);
    q.words = sub(q.msg, at + 1, 2 * uint64_t(q.wc));
    uint64_t bcc_at = at + 1 + 2 * uint64_t(q.wc);
    tb1s_rd bcc = sub(q.msg, bcc_at, 2);
    q.bcc = rd_u16(&bcc);
    q.has_bcc = bcc.err ? 0 : 1;
    q.rest = sub(q.msg, bcc_at + 2, len > bcc_at + 2 ? len - bcc_at - 2 : 0);
    q.rest.err = 0;
    q.bytes = sub(q.msg, bcc_at + 2, q.bcc);
    return q;
}

tb1s_rd req_block(const tb1s_req *req, uint64_t off, uint64_t count)
{
    const tb1s_rd &m = req->msg;
    if (off > m.len || count > m.len - off) {
        tb1s_rd bad = rd_make(m.data, 0);
        bad.err = 1;
        return bad;
    }
    return rd_make(m.data + off, count);
}

int name_to_utf8(const tb1s_session *s, const uint8_t *p, uint64_t n, char *out)
{
    out[0] = 0;
    if (s->unicode) {
        if (n < 2)
            return 0;
        if (p[n - 1] == 0 && p[n - 2] == 0)
            n -= 2;
        return tb1s_utf16_to_utf8(p, n, out, TB1S_NAME_MAX) < 0 ? -1 : 0;
    }
    if (n > 0 && p[n - 1] == 0)
        n--;
    if (n > uint64_t(TB1S_NAME_MAX - 1))
        return -1;
    if (n > 0)
        std::memcpy(out, p, size_t(n));  // under TB1S_NAME_MAX
    out[n] = 0;
    return 0;
}

int name_to_utf8(const tb1s_session *s, tb1s_rd *r, char *out)
{
    uint64_t n = rd_left(r);
    const uint8_t *p = rd_take(r, n);
    return name_to_utf8(s, p ? p : r->data, p ? n : 0, out);
}

}  // namespace tb1s
