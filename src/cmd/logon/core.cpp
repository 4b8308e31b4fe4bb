// The logon of the core dialects, which have no session setup: the
// password of a TREE_CONNECT (0x70), always in clear (those dialects have
// no challenge and no account names), logs the session on.
#include <cstring>

#include "cmd/logon/decide.h"
#include "cmd/logon/logon.h"
#include "util/text.h"

namespace tb1s {

namespace {

// The password as sent, up to its first NUL: empty for a client with none.
std::span<const uint8_t> up_to_nul(std::span<const uint8_t> p)
{
    const void *nul = p.empty() ? nullptr : std::memchr(p.data(), 0, p.size());
    return nul ? p.first(size_t(static_cast<const uint8_t *>(nul) - p.data())) : p;
}

// A password area that is wiped when it goes.
struct password16 {
    uint8_t b[2 * TB1S_PASSWORD_MAX + 2];
    int32_t n = 0;
    password16() = default;
    password16(const password16 &) = delete;
    password16 &operator=(const password16 &) = delete;
    ~password16() { tb1s_wipe(b, sizeof b); }
};

// The password (OEM bytes, which must be UTF-8) as UTF-16LE, the form in
// which the check takes it as sent, never against its upper case: core
// clients send it as typed. false when it does not convert or is longer
// than any password of ours.
bool to_utf16(std::span<const uint8_t> p, password16 *out)
{
    char text[TB1S_PASSWORD_MAX + 1];
    if (p.size() > size_t(TB1S_PASSWORD_MAX))
        return false;
    if (!p.empty())
        std::memcpy(text, p.data(), p.size());
    text[p.size()] = 0;
    bool ok = tb1s_utf8_to_utf16le(text, out->b, int32_t(sizeof out->b), &out->n) == 0;
    tb1s_wipe(text, sizeof text);
    return ok;
}

}  // namespace

bool logon_core_tree(tb1s_session *s, tb1s_reply *rep, std::span<const uint8_t> password)
{
    if (s->logged_on)
        return true;
    std::span<const uint8_t> pw = up_to_nul(password);
    password16 pw16;
    logon_claim c;
    c.any_account = true;
    c.resp.clear = 1;
    if (!pw.empty() && to_utf16(pw, &pw16))
        c.resp.nt = std::span<const uint8_t>(pw16.b, size_t(pw16.n));
    else if (!pw.empty())
        c.unreadable = true;  // a password, but none of ours
    logon_ok ok;
    if (!logon_decide(s, rep, &c, &ok))
        return false;
    logon_complete(s, ok, ok.out.session_key, {}, false);
    return true;
}

}  // namespace tb1s
