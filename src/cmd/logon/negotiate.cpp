// NEGOTIATE: picks "NT LM 0.12", issues the connection's server challenge
// and answers in the extended-security form with the CHALLENGE_MESSAGE
// already inside the SPNEGO negTokenInit. A client that offers SMB2 gets a
// minimal SMB2 answer and is disconnected.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>

#include "cfg/stats.h"
#include "ntlm/ntlmssp.h"
#include "ntlm/spnego.h"
#include "cmd/logon/logon.h"
#include "util/text.h"

namespace tb1s {

namespace {

constexpr uint8_t k_smb2_any[9] = {'S', 'M', 'B', ' ', '2', '.', '?', '?', '?'};
constexpr uint8_t k_smb2_002[9] = {'S', 'M', 'B', ' ', '2', '.', '0', '0', '2'};
constexpr char k_dialect[] = "NT LM 0.12";
constexpr uint64_t k_dialect_len = sizeof k_dialect - 1;
constexpr int32_t k_max_dialects = 32;   // dialects examined
constexpr uint64_t k_max_dialect = 64;   // longer strings are stepped over uncounted
constexpr uint8_t k_fmt_dialect = 0x02;  // buffer format of a dialect string

// User level, challenge-response passwords (never plaintext), signatures
// enabled; and required.
constexpr uint8_t k_secmode_enabled = 0x07;
constexpr uint8_t k_secmode_required = 0x0F;
// CAP_UNICODE | CAP_LARGE_FILES | CAP_NT_SMBS | CAP_STATUS32 |
// CAP_LARGE_READX | CAP_EXTENDED_SECURITY: 64-bit sizes and offsets, so
// files over 4 GiB read, and reads beyond the client's buffer size.
constexpr uint32_t k_capabilities = 0x8000405C;
constexpr uint32_t k_max_buffer = 65536;

constexpr uint32_t k_smb2_0210 = 0x0210;
constexpr uint32_t k_smb2_0202 = 0x0202;

// Whether the 9 bytes of pat occur anywhere in the cursor's bytes.
bool contains(const tb1s_rd &r, const uint8_t (&pat)[9])
{
    std::span<const uint8_t> all(rd_here(&r), rd_left(&r));
    return std::search(all.begin(), all.end(), std::begin(pat), std::end(pat)) != all.end();
}

// The outcome of walking the dialect list.
struct dialects {
    int32_t count;  // dialects counted (at most 32)
    int32_t index;  // index of the last "NT LM 0.12" counted
    bool seen;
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

// Walks the dialect strings: each starts after a 0x02 byte and runs to its
// NUL or to the end; other bytes are stepped over. An empty string ends the
// list; strings over 64 bytes are not counted.
dialects walk(tb1s_rd r)
{
    dialects d{0, 0, false};
    while (rd_left(&r) >= 2 && d.count < k_max_dialects) {
        if (rd_u8(&r) != k_fmt_dialect)
            continue;
        char text[k_max_dialect + 1];
        uint64_t len = read_dialect(&r, text);
        if (len == 0)
            break;
        if (len <= k_max_dialect) {
            if (len == k_dialect_len && tb1s_casecmp(text, k_dialect) == 0) {
                d.index = d.count;
                d.seen = true;
            }
            d.count++;
        }
    }
    return d;
}

// The server identifier: FNV-1a 64 of the server name. It is the same for
// every connection to one server name and says nothing the name does not.
uint64_t server_id(const tb1s_opts &o)
{
    const char *name = o.server_name;
    uint64_t n = 0;
    while (n < sizeof o.server_name - 1 && name[n])
        n++;
    return tb1s_fnv1a64(name, n, TB1S_FNV_BASIS);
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

void put_guid(tb1s_buf *b, uint64_t id)
{
    w64(b, id);
    w64(b, id);
}

// Replaces the prepared SMB1 reply with the 202-byte SMB2 NEGOTIATE
// response; rep_end sends a message that is not SMB1 exactly as built.
void smb2_answer(tb1s_session *s, tb1s_reply *rep, int64_t t, uint32_t revision)
{
    s->server_id = server_id(s->opts);
    sess_stat(s, STAT_NEGOTIATE, 1);
    sess_event(s, tb1s_event{.kind = tb1s_event_kind::smb2_turned_away});

    tb1s_buf_free(&rep->buf);
    rep->buf = tb1s_buf{};
    tb1s_buf *b = &rep->buf;
    static constexpr uint8_t magic[4] = {0xFE, 'S', 'M', 'B'};
    tb1s_buf_put(b, magic, 4);
    w16(b, 64);  // StructureSize
    w16(b, 0);   // CreditCharge
    w32(b, 0);   // Status
    w16(b, 0);   // Command: NEGOTIATE
    w16(b, 1);   // CreditResponse
    w32(b, 1);   // Flags: server to redirector
    w32(b, 0);   // NextCommand
    w64(b, 0);   // MessageId
    w32(b, 0);   // Reserved
    w32(b, 0);   // TreeId
    w64(b, 0);   // SessionId
    w64(b, 0);   // Signature
    w64(b, 0);
    w16(b, 65);  // StructureSize
    w16(b, 1);   // SecurityMode: signing enabled
    w16(b, revision);
    w16(b, 0);   // NegotiateContextCount
    put_guid(b, s->server_id);
    w32(b, 0);   // Capabilities
    w32(b, k_max_buffer);  // MaxTransactSize
    w32(b, k_max_buffer);  // MaxReadSize
    w32(b, k_max_buffer);  // MaxWriteSize
    wtime(b, t);           // SystemTime
    w64(b, 0);             // ServerStartTime
    w16(b, 128);           // SecurityBufferOffset
    w16(b, 74);            // SecurityBufferLength
    w32(b, 0);             // Reserved2
    tb1s_spnego_init_tok_nomect(b);
    s->stop = 1;
}

// Whether the list may be served: SMB1 on, "NT LM 0.12" offered. false
// after the refusal.
bool admit(tb1s_session *s, tb1s_reply *rep, const dialects &d)
{
    if (!s->opts.allow_smb1) {
        tb1s_trace("[negotiate] refused: SMB1 is off\n");
        sess_stat(s, STAT_PROTOCOL_ERRORS, 1);
        rep_error(s, rep, NT_STATUS_REQUEST_NOT_SUPPORTED, TB1S_DOS_SRV_ERROR);
        return false;
    }
    if (!d.seen) {
        tb1s_trace("[negotiate] refused: no NT LM 0.12 among %d dialects\n", int(d.count));
        sess_stat(s, STAT_PROTOCOL_ERRORS, 1);
        rep_error(s, rep, NT_STATUS_NOT_SUPPORTED, TB1S_DOS_SRV_ERROR);
        return false;
    }
    return true;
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

// The 17 words of the extended-security answer and its bytes: the server
// GUID and the blob.
void reply_extended(tb1s_session *s, tb1s_reply *rep, uint32_t index, int64_t t, const tb1s_buf &blob)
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
    w32(b, k_capabilities);
    wtime(b, t);                // SystemTime
    w16(b, 0);                  // ServerTimeZone
    tb1s_buf_byte(b, 0);        // ChallengeLength: the challenge travels in the blob
    w16(b, uint32_t(16 + blob.len));
    put_guid(b, s->server_id);
    tb1s_buf_put(b, blob.data, blob.len);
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
    // An SMB2 offer wins over everything else, whether SMB1 is on or not.
    if (body.len > 8) {
        bool any = contains(body, k_smb2_any);
        if (any || contains(body, k_smb2_002)) {
            smb2_answer(s, rep, auth_now(s), any ? k_smb2_0210 : k_smb2_0202);
            return;
        }
    }
    dialects d = walk(body);
    if (!admit(s, rep, d))
        return;

    int64_t t = auth_now(s);
    s->ext_sec = 1;
    s->server_id = server_id(s->opts);
    if (!issue_challenge(s, t)) {
        // No reply may carry a challenge that is not fresh, so there is no
        // logon on this connection: it ends after the refusal.
        tb1s_trace("[negotiate] refused: the random generator failed\n");
        rep_error(s, rep, NT_STATUS_INSUFFICIENT_RESOURCES);
        s->stop = 1;
        return;
    }
    tb1s_buf blob{};
    if (!security_blob(s, &blob)) {
        tb1s_buf_free(&blob);
        rep_error(s, rep, NT_STATUS_NOT_SUPPORTED, TB1S_DOS_SRV_ERROR);
        return;
    }
    s->dialect = tb1s_dialect::nt;
    s->dialect_known = 1;
    reply_extended(s, rep, uint32_t(d.index), t, blob);
    tb1s_buf_free(&blob);
}

}  // namespace tb1s
