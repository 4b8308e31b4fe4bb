// ECHO: the commands of the connection itself.
#include "cmd/echo.h"

namespace tb1s {

// One reply, sequence number 1, carrying the bytes after the request's
// ByteCount field (all of them, whatever the ByteCount says).
void cmd_echo(tb1s_session *, tb1s_req *req, tb1s_reply *rep)
{
    tb1s_rd r = req->rest;
    uint64_t n = rd_left(&r);
    if (n > 0xFFFF)
        n = 0xFFFF;  // the ByteCount field holds 16 bits; echo no more than it can announce
    rep->wc = 1;
    w16(&rep->buf, 1);
    w16(&rep->buf, uint32_t(n));
    if (const uint8_t *p = rd_take(&r, n); p && n > 0)
        tb1s_buf_put(&rep->buf, p, n);
}

}  // namespace tb1s
