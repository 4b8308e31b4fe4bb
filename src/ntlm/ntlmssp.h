// NTLMSSP: the server's CHALLENGE_MESSAGE, the reader of a client's
// AUTHENTICATE_MESSAGE, the check that its NTLMv2 response names this
// server, its key exchange, and the NTLMv2 account keys. The check of any
// kind of response against an account's keys is tb1s_ntlm_verify
// (ntlm/verify.h). All state lives in arguments and locals (nothing here
// reads a global, not even the options), so any number of sessions verify
// at once.
#pragma once

#include <cstdint>
#include <span>

#include "util/buf.h"

namespace tb1s {

// Every NTLMSSP message starts with this signature and a 32-bit type.
inline constexpr uint8_t TB1S_NTLMSSP_SIG[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
inline constexpr uint32_t TB1S_NTLM_NEGOTIATE = 1;
inline constexpr uint32_t TB1S_NTLM_CHALLENGE = 2;
inline constexpr uint32_t TB1S_NTLM_AUTHENTICATE = 3;

// NegotiateFlags that decide how an AUTHENTICATE_MESSAGE is read.
inline constexpr uint32_t TB1S_NTLM_FLAG_UNICODE = 0x1;
inline constexpr uint32_t TB1S_NTLM_FLAG_ESS = 0x80000;  // NEGOTIATE_EXTENDED_SESSIONSECURITY
inline constexpr uint32_t TB1S_NTLM_FLAG_KEY_EXCH = 0x40000000;

// The fields of an AUTHENTICATE_MESSAGE. Every span points into the
// message, which the caller keeps while it uses them.
struct tb1s_ntlm_auth {
    std::span<const uint8_t> lm;           // LmChallengeResponse
    std::span<const uint8_t> nt;           // NtChallengeResponse
    std::span<const uint8_t> domain;       // DomainName: UTF-16LE with NEGOTIATE_UNICODE, else OEM
    std::span<const uint8_t> user;         // UserName, the same
    std::span<const uint8_t> workstation;  // Workstation, the same
    std::span<const uint8_t> enc_key;      // EncryptedRandomSessionKey
    uint32_t flags;                        // NegotiateFlags
};

// Reads an AUTHENTICATE_MESSAGE: signature, type 3, the six field
// descriptors (Len, MaxLen, which is not used, and BufferOffset) and
// NegotiateFlags. 0, or -1 with the outputs reset and *why naming the
// fault, when that header cannot be read or a field of non-zero length
// reaches outside the message (an empty field is empty whatever its offset).
int tb1s_ntlm_auth_parse(const uint8_t *msg, uint64_t msg_len, tb1s_ntlm_auth *out, const char **why);

// A name field of the message as NUL-terminated UTF-8 in out[cap]: UTF-16LE
// where flags carry NEGOTIATE_UNICODE, else OEM bytes, which must be UTF-8
// like every OEM string the server takes. Bytes written without the NUL,
// or -1 with out empty when the field does not convert (a NUL in it
// included) or does not fit.
int32_t tb1s_ntlm_auth_text(std::span<const uint8_t> field, uint32_t flags, char *out, int32_t cap);

// The session key of a verified NTLMSSP logon, from the key the check gave
// (tb1s_ntlm_verify): with NEGOTIATE_KEY_EXCH in flags the 16-byte
// EncryptedRandomSessionKey decrypted by RC4 under it, else that key
// itself. 0, or -1 with out zeroed when the flag is set and the field is
// not 16 bytes. out may be key.
int tb1s_ntlm_key_exchange(uint32_t flags, const uint8_t key[16], std::span<const uint8_t> enc_key, uint8_t out[16]);

// Appends the CHALLENGE_MESSAGE for the server name (null or empty: the
// default name; cut to its first 60 bytes), the 8-byte challenge and the
// Unix time of its timestamp. 0, or -1 with nothing appended when the cut
// name is not valid UTF-8.
int tb1s_ntlm_type2(const char *server_name, const uint8_t challenge[8], int64_t now, tb1s_buf *b);

// The check of an NTLMv2 response of an AUTHENTICATE_MESSAGE beyond its
// proof (which tb1s_ntlm_verify makes): its AV pairs must name this server
// (null or empty: the default name) as MsvAvNbDomainName and
// MsvAvNbComputerName, the names the CHALLENGE_MESSAGE gave, so that a
// response made for another server is of no use here. Null when they do,
// else the reason.
const char *tb1s_ntlm_target_check(std::span<const uint8_t> nt, const char *server_name);

// NT hash (MD4 of the UTF-16LE password) and NTOWFv2 (HMAC-MD5 under the
// NT hash of the upper-cased user name and the domain as given, UTF-16LE).
// Null domain = empty. A password that cannot be converted gives zeros.
// Does nothing when either output place is missing.
void tb1s_ntlm_hashes_dom(const char *user, const char *domain, const char *password, uint8_t nt_hash[16],
                          uint8_t ntowf[16]);

}  // namespace tb1s
