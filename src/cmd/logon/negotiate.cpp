// NEGOTIATE: picks the newest dialect the server serves from the client's
// list and answers in its form. NT LM 0.12 is answered with extended
// security (the CHALLENGE_MESSAGE already inside a SPNEGO negTokenInit)
// when the client asks for it, else with the challenge itself; the older
// dialects in their own forms (forms.h). A client that offers SMB2 and no
// dialect served gets a minimal SMB2 answer and is disconnected.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>

#include "cfg/stats.h"
#include "cmd/logon/forms.h"
#include "cmd/logon/logon.h"
#include "ntlm/ntlmssp.h"
#include "ntlm/spnego.h"
#include "util/text.h"

namespace tb1s {

namespace {

constexpr uint8_t k_smb2_any[9] = {'S', 'M', 'B', ' ', '2', '.', '?', '?', '?'};
constexpr uint8_t k_smb2_002[9] = {'S', 'M', 'B', ' ', '2', '.', '0', '0', '2'};
constexpr int32_t k_max_dialects = 32;   // dialects examined
constexpr uint64_t k_max_dialect = 64;   // longer strings are stepped over uncounted
constexpr uint8_t k_fmt_dialect = 0x02;  // buffer format of a dialect string

using form = tb1s_nego_form;
using dialect = tb1s_dialect;

// The dialects served, newest first. "MICROSOFT NETWORKS 3.0" is the DOS
// name of LANMAN1.0.
constexpr tb1s_dialect_row k_dialects[] = {
    {"NT LM 0.12", dialect::nt, 7, form::nt},
    {"LANMAN2.1", dialect::lanman2, 6, form::lanman21},
    {"DOS LANMAN2.1", dialect::lanman2, 6, form::lanman21},
    {"LM1.2X002", dialect::lanman2, 5, form::lanman},
    {"DOS LM1.2X002", dialect::lanman2, 5, form::lanman},
    {"LANMAN1.0", dialect::lanman1, 4, form::lanman},
    {"MICROSOFT NETWORKS 3.0", dialect::lanman1, 3, form::lanman},
    {"MICROSOFT NETWORKS 1.03", dialect::coreplus, 2, form::core},
    {"PC NETWORK PROGRAM 1.0", dialect::core, 1, form::core},
};

// User level, challenge-response passwords (never plaintext), signatures
// enabled; and required.
constexpr uint8_t k_secmode_enabled = 0x07;
constexpr uint8_t k_secmode_required = 0x0F;
// CAP_UNICODE | CAP_LARGE_FILES | CAP_NT_SMBS | CAP_STATUS32 |
// CAP_LARGE_READX | CAP_EXTENDED_SECURITY: 64-bit sizes and offsets, so
// files over 4 GiB read, and reads beyond the client's buffer size.
constexpr uint32_t k_capabilities = 0x8000405C;
constexpr uint32_t k_max_buffer = 65536;

constexpr uint32_t k_cap_extended_security = 0x80000000;
constexpr uint32_t k_challenge_len = 8;

constexpr uint32_t k_smb2_0210 = 0x0210;
constexpr uint32_t k_smb2_0202 = 0x0202;

// Whether the 9 bytes of pat occur anywhere in the cursor's bytes.
bool contains(const tb1s_rd &r, const uint8_t (&pat)[9])
{
    std::span<const uint8_t> all(rd_here(&r), size_t(rd_left(&r)));  // bytes of a message in memory
    return std::search(all.begin(), all.end(), std::begin(pat), std::end(pat)) != all.end();
}

// The outcome of walking the dialect list.
struct dialects {
    int32_t count;                 // dialects counted (at most 32)
    int32_t index;                 // index of the chosen one among them
    const tb1s_dialect_row *row;   // the newest served, the last one offered of its rank; null: none
};

// Reads one dialect string: the bytes up to its NUL or to the end, at most
// k_max_dialect of them kept in text. Its full length.
uint64_t read_dialect(tb1s_rd *r, char (&text)[k_max_dialect + 1])
{
    uint64_t len = 0;
    while (rd_left(r) > 0) {
        auto c = char(rd_u8(r));
        if (c == 0)
            break;
        if (len < k_max_dialect)
            text[len] = c;
        len++;
    }
    text[len < k_max_dialect ? len : k_max_dialect] = 0;
    return len;
}

const tb1s_dialect_row *served(const char *text)
{
    for (const tb1s_dialect_row &d : k_dialects)
        if (tb1s_casecmp(text, d.name) == 0)
            return &d;
    return nullptr;
}

// Walks the dialect strings of the bytes after the ByteCount: each starts
// after a 0x02 byte and runs to its NUL or to the end; other bytes are
// stepped over. An empty string ends the list; strings over 64 bytes are
// not counted.
dialects walk(tb1s_rd r)
{
    dialects d{0, 0, nullptr};
    while (rd_left(&r) >= 2 && d.count < k_max_dialects) {
        if (rd_u8(&r) != k_fmt_dialect)
            continue;
        char text[k_max_dialect + 1];
        uint64_t len = read_dialect(&r, text);
        if (len == 0)
            break;
        if (len > k_max_dialect)
            continue;
        tb1s_trace("[negotiate] dialect[%d]='%s'\n", int(d.count), text);
        const tb1s_dialect_row *row = served(text);
        if (row && (!d.row || row->rank >= d.row->rank)) {
            d.row = row;
            d.index = d.count;
        }
        d.count++;
    }
    return d;
}

// Issues the session's server challenge. With the system clock (option
// `clock` 0) it is 8 fresh bytes of the world's random source, so no one
// can know it before this reply. A fixed clock selects the reproducible
// mode of simulations and known-answer tests: the identifier XOR FNV-1a
// of the time continued from it, which anyone can compute. false when the
// random source failed; the session then has no challenge.
bool issue_challenge(tb1s_session *s, int64_t t)
{
    s->have_challenge = 0;
    if (s->opts.clock != 0) {
        uint8_t tb[8];
        st64le(tb, uint64_t(t));
        st64le(s->challenge, s->server_id ^ tb1s_fnv1a64(tb, sizeof tb, s->server_id));
    } else if (s->ctx->random(s->ctx->user, s->challenge, sizeof s->challenge) != 0) {
        std::memset(s->challenge, 0, sizeof s->challenge);
        return false;
    }
    s->have_challenge = 1;
    return true;
}

// Whether the list may be served: SMB1 on, a dialect served offered.
// false after the refusal.
bool admit(tb1s_session *s, tb1s_reply *rep, const dialects &d)
{
    if (!s->opts.allow_smb1) {
        tb1s_trace("[negotiate] refused: SMB1 is off\n");
        sess_stat(s, STAT_PROTOCOL_ERRORS, 1);
        rep_error(s, rep, NT_STATUS_REQUEST_NOT_SUPPORTED, TB1S_DOS_SRV_ERROR);
        return false;
    }
    if (!d.row) {
        tb1s_trace("[negotiate] refused: no dialect served among %d dialects\n", int(d.count));
        sess_stat(s, STAT_PROTOCOL_ERRORS, 1);
        rep_error(s, rep, NT_STATUS_NOT_SUPPORTED, TB1S_DOS_SRV_ERROR);
        return false;
    }
    return true;
}

void put_guid(tb1s_buf *b, uint64_t id)
{
    w64(b, id);
    w64(b, id);
}

// The security blob of the answer: the CHALLENGE_MESSAGE (timestamped with
// the time read again) as the mechToken of a negTokenInit. false when it
// could not be built.
bool security_blob(tb1s_session *s, tb1s_buf *blob)
{
    tb1s_buf chal{};
    int rc = tb1s_ntlm_type2(s->opts.server_name, s->challenge, auth_now(s), &chal);
    if (rc == 0 && !chal.oom)
        tb1s_spnego_init_tok(chal.data, chal.len, blob);
    tb1s_buf_free(&chal);
    return rc == 0 && !blob->oom && blob->len > 0;
}

// The 17 words of the NT LM 0.12 answer. With extended security the
// challenge travels in the blob; without it, in the bytes.
void nt_words(tb1s_session *s, tb1s_reply *rep, uint32_t index, int64_t t, bool ext)
{
    tb1s_buf *b = &rep->buf;
    rep->wc = 17;
    w16(b, index);              // DialectIndex
    tb1s_buf_byte(b, s->opts.signing == 1 ? k_secmode_required : k_secmode_enabled);
    w16(b, 50);                 // MaxMpxCount: what clients are built for
    w16(b, 1);                  // MaxNumberVcs
    w32(b, k_max_buffer);       // MaxBufferSize
    w32(b, k_max_buffer);       // MaxRawSize
    w32(b, 0);                  // SessionKey
    w32(b, ext ? k_capabilities : k_capabilities & ~k_cap_extended_security);
    wtime(b, t);                // SystemTime
    w16(b, 0);                  // ServerTimeZone
    tb1s_buf_byte(b, ext ? 0 : int(k_challenge_len));  // ChallengeLength
}

// The extended-security answer: the words, then the server GUID and the
// blob. false when the blob could not be built (the reply is then the
// refusal).
bool reply_extended(tb1s_session *s, tb1s_reply *rep, uint32_t index, int64_t t)
{
    tb1s_buf blob{};
    if (!security_blob(s, &blob)) {
        tb1s_buf_free(&blob);
        rep_error(s, rep, NT_STATUS_NOT_SUPPORTED, TB1S_DOS_SRV_ERROR);
        return false;
    }
    nt_words(s, rep, index, t, true);
    tb1s_buf *b = &rep->buf;
    w16(b, uint32_t(16 + blob.len));
    put_guid(b, s->server_id);
    tb1s_buf_put(b, blob.data, blob.len);
    tb1s_buf_free(&blob);
    return true;
}

// Appends an ASCII name with its NUL, in UTF-16LE when `unicode`.
void put_name(tb1s_buf *b, const char *name, bool unicode)
{
    for (const char *p = name;; p++) {
        if (unicode)
            w16(b, uint8_t(*p));
        else
            tb1s_buf_byte(b, uint8_t(*p));
        if (*p == 0)
            break;
    }
}

// The answer without extended security: the words, then the challenge, the
// domain (the workgroup) and the server name, in Unicode when the request
// is (without a pad: they follow the challenge at once).
void reply_plain(tb1s_session *s, tb1s_reply *rep, uint32_t index, int64_t t)
{
    nt_words(s, rep, index, t, false);
    bool unicode = s->unicode != 0;
    uint64_t unit = unicode ? 2 : 1;
    uint64_t names = unit * (std::strlen(s->opts.workgroup) + std::strlen(s->opts.server_name) + 2);
    tb1s_buf *b = &rep->buf;
    w16(b, uint32_t(k_challenge_len + names));
    tb1s_buf_put(b, s->challenge, k_challenge_len);
    put_name(b, s->opts.workgroup, unicode);
    put_name(b, s->opts.server_name, unicode);
    rep->unicode = unicode ? 1 : 0;
}

// The answer in the chosen dialect's form. false after a refusal.
bool answer(tb1s_session *s, tb1s_reply *rep, const dialects &d, int64_t t)
{
    uint32_t index = uint32_t(d.index);
    switch (d.row->form) {
    case form::nt:
        if (s->ext_sec)
            return reply_extended(s, rep, index, t);
        reply_plain(s, rep, index, t);
        return true;
    case form::lanman:
    case form::lanman21:
        nego_lanman(s, rep, index, t, d.row->form == form::lanman21);
        return true;
    case form::core:
        nego_core(rep, index);
        return true;
    }
    return false;
}

}  // namespace

void cmd_negotiate(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    sess_refresh_opts(s);
    if (s->negotiated)
        sess_stat(s, STAT_PROTOCOL_ERRORS, 1);
    s->negotiated = 1;

    const tb1s_rd &body = req->body;
    if (body.len < 2) {
        sess_stat(s, STAT_PROTOCOL_ERRORS, 1);
        s->stop = 1;
        return;
    }
    dialects d = walk(req->rest);
    // An SMB2 offer is answered in SMB2 unless a dialect served is offered
    // and SMB1 is on.
    if ((!d.row || !s->opts.allow_smb1) && body.len > 8) {
        bool any = contains(body, k_smb2_any);
        if (any || contains(body, k_smb2_002)) {
            nego_smb2(s, rep, auth_now(s), any ? k_smb2_0210 : k_smb2_0202);
            return;
        }
    }
    if (!admit(s, rep, d))
        return;

    int64_t t = auth_now(s);
    s->server_id = nego_server_id(s->opts);
    bool nt = d.row->form == form::nt;
    s->ext_sec = nt && (s->flags2 & TB1S_FLAGS2_EXT_SEC) ? 1 : 0;
    // Clear-text passwords: always in the core dialects, which have no
    // challenge; in the LANMAN ones under legacy_auth=plaintext; never in
    // NT LM 0.12.
    s->clear_passwords = d.row->form == form::core || (!nt && s->opts.legacy_auth == TB1S_LEGACY_PLAINTEXT);
    s->have_challenge = 0;
    if (!s->clear_passwords && !issue_challenge(s, t)) {
        // No reply may carry a challenge that is not fresh, so there is no
        // logon on this connection: it ends after the refusal.
        tb1s_trace("[negotiate] refused: the random generator failed\n");
        rep_error(s, rep, NT_STATUS_INSUFFICIENT_RESOURCES);
        s->stop = 1;
        return;
    }
    if (!answer(s, rep, d, t))
        return;
    s->dialect = d.row->dialect;
    s->dialect_known = 1;
}

uint64_t nego_server_id(const tb1s_opts &o)
{
    const char *name = o.server_name;
    uint64_t n = 0;
    while (n < sizeof o.server_name - 1 && name[n])
        n++;
    return tb1s_fnv1a64(name, n, TB1S_FNV_BASIS);
}

}  // namespace tb1s
