// SESSION_SETUP_ANDX without extended security, in one request: 13 words
// in NT LM 0.12 (two responses to the NEGOTIATE's challenge), 10 words in
// the LANMAN dialects (one password field: a response, or the password in
// clear where the NEGOTIATE announced clear-text passwords). The account
// name and the domain follow the password fields.
#include <cstring>

#include "cmd/logon/decide.h"
#include "util/text.h"

namespace tb1s {

namespace {

// Request words, counted from the first word byte.
// 13 words: the case-insensitive password length, and the case-sensitive
// one after it; 10 words: PasswordLength.
constexpr uint64_t k_word_lm_len = 14;
constexpr uint64_t k_scan = 512;        // bytes of a text looked at for its NUL

// Reads one text of the request, up to its NUL, at most k_scan bytes, into
// out[cap] as UTF-8: UTF-16LE when the request is Unicode, else OEM bytes.
// "" when the message holds none; false when it does not convert or fit.
bool read_text(const tb1s_session *s, tb1s_rd *r, char *out, uint64_t cap)
{
    out[0] = 0;
    uint64_t unit = s->unicode ? 2 : 1;
    tb1s_rd scan = rd_make(rd_here(r), rd_left(r) < k_scan ? rd_left(r) : k_scan);
    uint64_t end = 0;
    while (rd_left(&scan) >= unit && rd_le(&scan, int(unit)) != 0)
        end += unit;
    rd_skip(r, scan.pos);  // the text and its NUL
    char name[TB1S_NAME_MAX];
    if (name_to_utf8(s, scan.data, end, name) != 0 || std::strlen(name) >= cap)
        return false;
    tb1s_strlcpy(out, name, size_t(cap));
    return true;
}

// The account name and the domain after the password fields. A Unicode
// text starts at an even offset of the message, after a pad byte (a zero
// byte: a client that sends no pad starts its name with a letter).
void read_names(const tb1s_session *s, const tb1s_req *req, tb1s_rd r, logon_claim *c)
{
    uint64_t offset = uint64_t(rd_here(&r) - req->msg.data);  // from the header start
    if (s->unicode && offset % 2 != 0 && rd_left(&r) > 0 && rd_peek(&r) == 0)
        rd_skip(&r, 1);
    if (!read_text(s, &r, c->user, sizeof c->user)) {
        c->user[0] = 0;
        c->unreadable = true;
    }
    if (!read_text(s, &r, c->domain, sizeof c->domain))
        c->domain[0] = 0;
}

// Reads the password fields (two in the 13-word form, one in the 10-word
// form) and the names after them into the claim. false after the refusal:
// INVALID_PARAMETER when the message does not hold them, REQUEST_NOT_ACCEPTED
// while a logon stands.
bool read_claim(tb1s_session *s, tb1s_reply *rep, const tb1s_req *req, bool two, logon_claim *c)
{
    tb1s_rd w = req->words;
    rd_skip(&w, k_word_lm_len);
    uint64_t lm_len = rd_u16(&w);
    uint64_t nt_len = two ? rd_u16(&w) : 0;
    tb1s_rd r = req->rest;
    const uint8_t *lm = rd_take(&r, lm_len);
    const uint8_t *nt = rd_take(&r, nt_len);
    if (w.err || r.err || !req->has_bcc) {
        logon_fail(s, rep, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID);
        logon_short_reply(rep, 0);
        return false;
    }
    if (s->logged_on) {
        logon_refuse_again(s, rep);
        return false;
    }
    // Both lie in the message, so their lengths fit a size_t.
    c->resp.lm = std::span<const uint8_t>(lm, size_t(lm_len));
    c->resp.nt = std::span<const uint8_t>(nt, size_t(nt_len));
    c->resp.clear = s->clear_passwords;
    read_names(s, req, r, c);
    return true;
}

// Decides the claim and answers: the short reply with its Action word. A
// user logon of the 13-word form signs with its session key followed by
// the response that verified; one from clear text has no key to sign with.
void decide_and_answer(tb1s_session *s, tb1s_reply *rep, logon_claim *c, bool can_sign)
{
    logon_ok ok;
    if (!logon_decide(s, rep, c, &ok)) {
        logon_short_reply(rep, 0);
        return;
    }
    tb1s_ntlm_kind k = ok.out.kind;
    bool lm_verified = k == tb1s_ntlm_kind::lm || k == tb1s_ntlm_kind::lmv2;
    std::span<const uint8_t> tail = c->resp.clear ? std::span<const uint8_t>() : lm_verified ? c->resp.lm : c->resp.nt;
    logon_complete(s, ok, ok.out.session_key, tail, can_sign && !c->resp.clear);
    if (s->uid == 0)
        s->uid = new_uid(s);
    rep_status(rep, NT_STATUS_SUCCESS);
    logon_short_reply(rep, ok.guest ? TB1S_ACTION_GUEST : 0);
}

}  // namespace

void setup_nt(tb1s_session *s, tb1s_reply *rep, const tb1s_req *req)
{
    logon_claim c;
    if (read_claim(s, rep, req, true, &c))
        decide_and_answer(s, rep, &c, true);
}

void setup_lanman(tb1s_session *s, tb1s_reply *rep, const tb1s_req *req)
{
    logon_claim c;
    if (read_claim(s, rep, req, false, &c))
        decide_and_answer(s, rep, &c, false);
}

}  // namespace tb1s
