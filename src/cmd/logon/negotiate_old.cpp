// The NEGOTIATE answers of the dialects before NT LM 0.12 (the LANMAN
// form and the core form), and the SMB2 answer to a client that offers SMB2
// and nothing served.
#include <cstring>

#include "cfg/stats.h"
#include "cmd/logon/forms.h"
#include "ntlm/spnego.h"
#include "util/dostime.h"
#include "util/text.h"

namespace tb1s {

namespace {

// SecurityMode of the LANMAN form: user-level security, and passwords
// encrypted with the challenge unless they travel in clear.
constexpr uint32_t k_lm_user_level = 0x0001;
constexpr uint32_t k_lm_encrypt = 0x0002;
// The largest message a client of these dialects may send: the size
// servers of their time announced, well below what a 16-bit client could
// mistake for a negative number.
constexpr uint32_t k_lm_max_buffer = 16644;
constexpr uint32_t k_lm_max_mpx = 50;
constexpr uint32_t k_challenge_len = 8;
constexpr uint32_t k_max_buffer = 65536;  // the SMB2 answer's sizes

void put_guid(tb1s_buf *b, uint64_t id)
{
    w64(b, id);
    w64(b, id);
}

}  // namespace

void nego_lanman(tb1s_session *s, tb1s_reply *rep, uint32_t index, int64_t t, bool domain)
{
    bool clear = s->clear_passwords != 0;
    int64_t local = sess_local(s, t);
    uint32_t dos = tb1s_dos_datetime(local);
    // Minutes west of UTC, as a signed 16-bit number.
    auto zone = int16_t(-(local - t) / 60);
    tb1s_buf *b = &rep->buf;
    rep->wc = 13;
    w16(b, index);                                          // DialectIndex
    w16(b, k_lm_user_level | (clear ? 0 : k_lm_encrypt));   // SecurityMode
    w16(b, k_lm_max_buffer);                                // MaxBufferSize
    w16(b, k_lm_max_mpx);                                   // MaxMpxCount
    w16(b, 1);                                              // MaxNumberVcs
    w16(b, 0);                                              // RawMode: no raw reads or writes
    w32(b, 0);                                              // SessionKey
    w16(b, dos & 0xFFFF);                                   // ServerTime
    w16(b, dos >> 16);                                      // ServerDate
    w16(b, uint16_t(zone));                                 // ServerTimeZone
    w16(b, clear ? 0 : k_challenge_len);                    // EncryptionKeyLength
    w16(b, 0);                                              // Reserved
    uint64_t key = clear ? 0 : k_challenge_len;
    uint64_t name = domain ? std::strlen(s->opts.workgroup) + 1 : 0;
    w16(b, uint32_t(key + name));                           // ByteCount
    tb1s_buf_put(b, s->challenge, key);
    tb1s_buf_put(b, s->opts.workgroup, name);
}

void nego_core(tb1s_reply *rep, uint32_t index)
{
    rep->wc = 1;
    w16(&rep->buf, index);
}

// The SMB2 NEGOTIATE response; rep_end sends a message that is not SMB1
// exactly as built.
void nego_smb2(tb1s_session *s, tb1s_reply *rep, int64_t t, uint32_t revision)
{
    s->server_id = nego_server_id(s->opts);
    sess_stat(s, STAT_NEGOTIATE, 1);
    sess_event(s, tb1s_event{.kind = tb1s_event_kind::smb2_turned_away});

    tb1s_buf token{};
    tb1s_spnego_init_tok_nomect(&token);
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
    w16(b, 128);           // SecurityBufferOffset: right after the 64-byte header and these 64 bytes
    w16(b, uint32_t(token.len));  // SecurityBufferLength
    w32(b, 0);             // Reserved2
    tb1s_buf_put(b, token.data, token.len);
    tb1s_buf_free(&token);
    s->stop = 1;
}

}  // namespace tb1s
