// Signing of SMB1 messages with the session's MAC key: the signing key and,
// after a 13-word logon, the NT response it verified.
#pragma once

#include <cstdint>

#include "sess/session.h"
#include "util/buf.h"

namespace tb1s {

// Signs a finished SMB1 reply as SMB1 clients verify it: FLAGS2 gains
// 0x0004, the signature field holds the sequence number and four zero
// bytes, and the first 8 bytes of MD5 over the MAC key and the message
// replace them. A message shorter than the header is left alone.
void sign_reply(const tb1s_session *s, tb1s_buf *b, uint32_t seq);
// Whether a received message carries the signature the session's MAC key
// gives it under sequence number seq (the same computation, its signature
// field read as the sequence number and four zero bytes). Compared in
// constant time; a message shorter than the header never verifies.
bool verify_request(const tb1s_session *s, const uint8_t *msg, uint64_t len, uint32_t seq);

}  // namespace tb1s
