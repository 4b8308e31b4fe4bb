// Password hashes and the account keys the user table keeps in place of a
// password: the NT and LM hashes the challenge-response logons need, and
// salted digests that let a clear-text logon be checked without the
// password. Stateless; no allocation; every intermediate copy of a password
// is wiped before a function returns.
#pragma once

#include <cstdint>

namespace tb1s {

// NT hash: MD4 of the UTF-16LE password (null = empty). 0, or -1 with 16
// zero bytes when the password is not UTF-8 or its UTF-16LE form exceeds
// 514 bytes (more than the 256-byte passwords the user table takes).
int tb1s_nt_hash(const char *password, uint8_t out[16]);

// LM hash: the password upper-cased and padded with zero bytes to 14, each
// 7-byte half a DES key encrypting "KGS!@#$%". 0, or -1 with 16 zero bytes
// when the password has no LM hash: longer than 14 bytes, or with a byte
// outside printable ASCII (0x20..0x7E), whose OEM form and upper case would
// depend on the code page of the client. Null = empty, which has one.
int tb1s_lm_hash(const char *password, uint8_t out[16]);

// What a declared user's logons are checked against.
struct tb1s_pw_keys {
    uint8_t nt_hash[16];  // tb1s_nt_hash of the password
    uint8_t lm_hash[16];  // tb1s_lm_hash of the password; zero when has_lm is 0
    int32_t has_lm;       // 1 when the password has an LM hash
    uint8_t clear[32];    // salted digest of the password (tb1s_pw_clear_matches)
    uint8_t upper[32];    // the same of the password upper-cased
};

// Makes the keys of an account (name and password, UTF-8; null = empty).
// 0, or -1 with the record zeroed when the name or the password is not
// UTF-8 or the password has no NT hash. The caller wipes the record when it
// is done with it.
int tb1s_pw_keys_make(const char *account, const char *password, tb1s_pw_keys *keys);

// 1 when the n bytes (UTF-8, no terminator) a client sent as its clear-text
// password are the password of these keys, made for this account name (in
// any letter case); with allow_upper also when they are that password
// upper-cased (Unicode simple upper case of each character), as clients of
// the older dialects send it. Else 0. Both digests are always compared, in
// constant time.
int tb1s_pw_clear_matches(const tb1s_pw_keys *keys, const char *account, const uint8_t *bytes, uint64_t n,
                          int32_t allow_upper);

}  // namespace tb1s
