// SESSION_SETUP_ANDX of 12 words: NTLMSSP in the security blob, bare or
// inside SPNEGO, in two legs: a NEGOTIATE_MESSAGE (or a blob without a
// token) gets the CHALLENGE_MESSAGE, an AUTHENTICATE_MESSAGE the verdict.
#include <cstring>

#include "cfg/stats.h"
#include "cmd/logon/decide.h"
#include "ntlm/ntlmssp.h"
#include "ntlm/spnego.h"

namespace tb1s {

namespace {

constexpr uint64_t k_word_blob_len = 14;  // SecurityBlobLength, from the first word byte
// The smallest request served, from its WordCount byte: the words, the
// ByteCount and two bytes of blob.
constexpr uint64_t k_ext_min = 1 + 24 + 2 + 2;

// NativeOS and NativeLanMan, 8-bit, each with its NUL; the PrimaryDomain,
// the workgroup, follows them. These are fixed texts of the reply, not the
// library's version: a new release does not change them.
constexpr char k_texts[] = "Windows 6.1\0Talvern Beacon 1.0.1";
constexpr uint64_t k_texts_len = sizeof k_texts;  // 33, the final NUL included
static_assert(k_texts_len == 33);

// The words and bytes of a successful leg: the AndX block, Action,
// SecurityBlobLength, then the blob and the texts. A challenge leg carries
// the token; a final leg the accept-completed negTokenResp, or nothing for
// a bare-NTLMSSP client.
void leg_reply(tb1s_session *s, tb1s_reply *rep, int32_t guest, int32_t raw, const tb1s_buf *tok)
{
    tb1s_buf blob{};
    if (tok)
        tb1s_buf_put(&blob, tok->data, tok->len);
    else if (!raw)
        tb1s_spnego_done(&blob);
    uint64_t domain = std::strlen(s->opts.workgroup) + 1;
    // The texts follow the blob in both forms: clients that send bare
    // NTLMSSP read them as well.
    tb1s_buf *b = &rep->buf;
    rep->wc = 4;
    rep_andx_none(rep);
    w16(b, guest ? TB1S_ACTION_GUEST : 0);
    w16(b, uint32_t(blob.len));
    w16(b, uint32_t(blob.len + k_texts_len + domain));
    tb1s_buf_put(b, blob.data, blob.len);
    tb1s_buf_put(b, k_texts, k_texts_len);
    tb1s_buf_put(b, s->opts.workgroup, domain);
    tb1s_buf_free(&blob);
}

// The challenge leg: MORE_PROCESSING_REQUIRED (in NT form whatever the
// request asked for: there is no DOS pair for "go on") and a UID.
void challenge_leg(tb1s_session *s, tb1s_reply *rep, int32_t raw)
{
    tb1s_buf chal{};
    tb1s_buf tok{};
    sess_refresh_opts(s);
    int rc = tb1s_ntlm_type2(s->opts.server_name, s->challenge, auth_now(s), &chal);
    if (rc == 0 && !chal.oom) {
        if (raw)
            tb1s_buf_put(&tok, chal.data, chal.len);
        else
            tb1s_spnego_resp(chal.data, chal.len, &tok);
    }
    tb1s_buf_free(&chal);
    if (rc != 0 || tok.oom || tok.len == 0) {
        tb1s_buf_free(&tok);
        rep_error(s, rep, NT_STATUS_NOT_SUPPORTED, TB1S_DOS_SRV_ERROR);
        return;
    }
    rep_status(rep, NT_STATUS_MORE_PROCESSING_REQUIRED);
    if (s->uid == 0)
        s->uid = new_uid(s);
    leg_reply(s, rep, 0, raw, &tok);
    tb1s_buf_free(&tok);
}

void refuse(tb1s_session *s, tb1s_reply *rep, uint32_t nt, uint32_t dos, const char *why)
{
    tb1s_trace("[logon] refused: %s\n", why);
    logon_fail(s, rep, nt, dos);
    logon_short_reply(rep, 0);
}

// The claim of an AUTHENTICATE_MESSAGE: its responses (an LM field of one
// zero byte, as anonymous clients send it, is none) and its names, in
// UTF-16LE or OEM as its flags say.
void read_claim(const tb1s_ntlm_auth &a, logon_claim *c)
{
    c->resp.nt = a.nt;
    c->resp.lm = a.lm.size() == 1 && a.lm[0] == 0 ? std::span<const uint8_t>() : a.lm;
    c->resp.ess = (a.flags & TB1S_NTLM_FLAG_ESS) ? 1 : 0;
    if (tb1s_ntlm_auth_text(a.user, a.flags, c->user, sizeof c->user) < 0) {
        c->user[0] = 0;
        c->unreadable = true;
    }
    if (tb1s_ntlm_auth_text(a.domain, a.flags, c->domain, sizeof c->domain) < 0)
        c->domain[0] = 0;
}

// The final leg. A user logon signs with the session key after the key
// exchange.
void authenticate(tb1s_session *s, tb1s_reply *rep, const uint8_t *tok, uint64_t n, int32_t raw)
{
    tb1s_ntlm_auth a;
    const char *why = "";
    if (tb1s_ntlm_auth_parse(tok, n, &a, &why) != 0) {
        refuse(s, rep, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID, why);
        return;
    }
    logon_claim c;
    read_claim(a, &c);
    c.target = s->opts.server_name;
    logon_ok ok;
    if (!logon_decide(s, rep, &c, &ok)) {
        logon_short_reply(rep, 0);
        return;
    }
    uint8_t key[16] = {};
    if (!ok.guest && tb1s_ntlm_key_exchange(a.flags, ok.out.session_key, a.enc_key, key) != 0) {
        refuse(s, rep, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID,
               "key exchange without a 16-byte EncryptedRandomSessionKey");
        return;
    }
    // No UID here: a client that takes the challenge from the NEGOTIATE
    // response and never had a challenge leg stays at UID 0.
    logon_complete(s, ok, key, {}, true);
    tb1s_wipe(key, sizeof key);
    if (s->opts.signing == 1)
        sess_stat(s, STAT_SIGN_REQUIRED_SESSIONS, 1);
    rep_status(rep, NT_STATUS_SUCCESS);
    leg_reply(s, rep, ok.guest, raw, nullptr);
}

// The security blob: ByteCount, when plausible, covers the blob and the
// texts after it, and the SPNEGO reader stops at its own lengths; else
// SecurityBlobLength. Null when the message does not hold it.
const uint8_t *security_blob(const tb1s_req *req, uint64_t *len)
{
    tb1s_rd w = req->words;
    rd_skip(&w, k_word_blob_len);
    uint64_t field = rd_u16(&w);
    uint64_t bc = req->bcc;
    *len = bc != 0 && bc <= req->body.len ? bc : field;
    tb1s_rd r = req->rest;
    return rd_take(&r, *len);
}

// The NTLMSSP message type of a token: 1 or 3, 0 for none, or another
// value; false when the token is not NTLMSSP.
bool token_type(const uint8_t *tok, uint64_t n, uint32_t *type)
{
    *type = 0;
    if (!tok || n == 0)
        return true;
    tb1s_rd t = rd_make(tok, n);
    const uint8_t *sig = rd_take(&t, sizeof TB1S_NTLMSSP_SIG);
    *type = rd_u32(&t);
    return !t.err && std::memcmp(sig, TB1S_NTLMSSP_SIG, sizeof TB1S_NTLMSSP_SIG) == 0;
}

}  // namespace

void setup_extended(tb1s_session *s, tb1s_reply *rep, const tb1s_req *req)
{
    uint64_t blob_len = 0;
    const uint8_t *blob = req->body.len < k_ext_min ? nullptr : security_blob(req, &blob_len);
    if (!blob) {
        refuse(s, rep, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID, "the security blob is not in the message");
        return;
    }
    if (s->logged_on) {
        logon_refuse_again(s, rep);
        return;
    }
    const uint8_t *tok = nullptr;
    uint64_t tok_len = 0;
    int32_t raw = 0;
    uint32_t type = 0;
    if (tb1s_spnego_init(blob, blob_len, &tok, &tok_len, &raw) != 0 || !token_type(tok, tok_len, &type)) {
        refuse(s, rep, NT_STATUS_LOGON_FAILURE, TB1S_DOS_BAD_PW, "a security blob without SPNEGO or NTLMSSP");
        return;
    }
    if (type == TB1S_NTLM_AUTHENTICATE) {
        authenticate(s, rep, tok, tok_len, raw);
        return;
    }
    if (type != 0 && type != TB1S_NTLM_NEGOTIATE) {
        refuse(s, rep, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID, "an NTLMSSP message of another type");
        return;
    }
    // A NEGOTIATE_MESSAGE, or a blob without a token, whose answer is
    // always wrapped.
    challenge_leg(s, rep, type == TB1S_NTLM_NEGOTIATE ? raw : 0);
}

}  // namespace tb1s
