#include "sess/sign.h"

#include <cstring>

#include "crypto/crypto.h"
#include "sess/reply.h"

namespace tb1s {

// The digest runs over the pieces in place, so a 64 KiB read reply is not
// copied for it.
void sign_reply(const tb1s_session *s, tb1s_buf *b, uint32_t seq)
{
    if (b->len < 22)
        return;
    st16le(b->data + 10, ld16le(b->data + 10) | TB1S_FLAGS2_SIGNED);
    st32le(b->data + 14, seq);
    st32le(b->data + 18, 0);
    tb1s_md5_ctx c;
    tb1s_md5_init(&c);
    tb1s_md5_update(&c, s->sign_key, 16);
    tb1s_md5_update(&c, s->sign_resp, s->sign_resp_len);
    tb1s_md5_update(&c, b->data, b->len);
    uint8_t digest[16];
    tb1s_md5_final(&c, digest);  // wipes the context, which held the key
    std::memcpy(b->data + 14, digest, 8);
    tb1s_wipe(digest, sizeof digest);
}

bool verify_request(const tb1s_session *s, const uint8_t *msg, uint64_t len, uint32_t seq)
{
    if (len < TB1S_HEADER_LEN)
        return false;
    uint8_t field[8] = {};
    st32le(field, seq);
    tb1s_md5_ctx c;
    tb1s_md5_init(&c);
    tb1s_md5_update(&c, s->sign_key, 16);
    tb1s_md5_update(&c, s->sign_resp, s->sign_resp_len);
    tb1s_md5_update(&c, msg, 14);
    tb1s_md5_update(&c, field, sizeof field);
    tb1s_md5_update(&c, msg + 22, len - 22);
    uint8_t digest[16];
    tb1s_md5_final(&c, digest);
    bool ok = tb1s_ct_equal(digest, msg + 14, 8) != 0;
    tb1s_wipe(digest, sizeof digest);
    return ok;
}

}  // namespace tb1s
