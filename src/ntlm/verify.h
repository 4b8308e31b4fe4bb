// The one check of a logon's responses against a declared user's keys,
// whatever the form of the logon (NTLMSSP AUTHENTICATE_MESSAGE, the 13-word
// SESSION_SETUP_ANDX, a clear-text password) and whatever the kind of
// response: the caller reads the wire form, this decides. All state lives
// in arguments and locals, so any number of sessions verify at once.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/pwhash.h"

namespace tb1s {

// The kinds of response a logon can carry, strongest first.
enum class tb1s_ntlm_kind : int32_t { none, ntlmv2, lmv2, ntlm2_session, ntlmv1, lm, clear };

// How far beyond NTLMv2 and LMv2 a server goes (the option legacy_auth);
// each level admits what the levels before it admit.
enum class tb1s_legacy : int32_t {
    off,        // NTLMv2 and LMv2 only
    ntlmv1,     // also NTLMv1 and the NTLM2 session response
    lm,         // also the LM response
    plaintext,  // also clear-text passwords
};

// What the client sent. Spans may be empty; their bytes are not copied.
struct tb1s_ntlm_resp {
    std::span<const uint8_t> lm;  // LmChallengeResponse, or the case-insensitive password field
    std::span<const uint8_t> nt;  // NtChallengeResponse, or the case-sensitive password field
    const char *user;             // the account name sent, UTF-8; null: not compared with the account's
    const char *domain;           // the domain sent, UTF-8; null = empty
    int32_t ess;                  // 1: NTLMSSP with NEGOTIATE_EXTENDED_SESSIONSECURITY
    int32_t clear;                // 1: the fields hold clear-text passwords (LM: OEM text; NT: UTF-16LE)
};

// The server's side of the check.
struct tb1s_ntlm_policy {
    const uint8_t *challenge;  // the 8-byte server challenge the client answered
    int64_t now;               // the server's Unix time
    int32_t timecheck;         // 1: an NTLMv2 blob's timestamp must lie within 7200 s of now
    tb1s_legacy legacy;
};

// What the check found besides its verdict. Reset on entry.
struct tb1s_ntlm_outcome {
    tb1s_ntlm_kind kind;      // the kind of response found (the one that verified, when one did)
    tb1s_legacy needs;        // a kind refused by the policy alone: the lowest level admitting it; else off
    uint8_t session_key[16];  // verdict 0: the key (see tb1s_ntlm_verify); else zero. The caller wipes it
    const char *why;          // a constant text on the decision, for traces; never null
    int32_t tried;            // 1: a check against the account's keys failed before the kind was
                              // refused (a lone LM field that is no LMv2 response): a wrong guess
};

// Checks the responses against one account: its keys and its name (UTF-8;
// empty matches any name sent). Verdict 0 verified, 1 this account does not
// match (a wrong password, or the client named another account), -1
// refused (malformed responses, a failed time check, or a kind the policy
// refuses: then outcome->needs names the level that would admit it).
//
// NTLMv2 and LMv2 verify with NTOWFv2 keyed with the account's name and
// the domain sent, then with the empty domain; either response valid is
// enough, and an LMv2 field that is empty or all zero is no LMv2 response.
// A 24-byte NT response is NTLMv1, or with `ess` and an LM field of a client
// challenge and 16 zero bytes the NTLM2 session response; a lone 24-byte LM
// field is LMv2 or else an LM response, verified where the policy admits LM
// and refused where it does not. A failed NTLMv1 response leaves the LM
// response beside it to verify where LM is admitted. Clear-text passwords:
// the NT field decides when it is not empty, else the LM field, which may
// also hold the password upper-cased; each is taken up to its first NUL.
//
// The session key: NTLMv2, HMAC-MD5(NTOWFv2, NTProofStr); LMv2 alone,
// HMAC-MD5(NTOWFv2, the LMv2 proof); NTLMv1 and NTLM2 session, MD4 of the
// NT hash, and with `ess` the key exchange key HMAC-MD5(that, server
// challenge || the first 8 bytes of the LM field); LM, the first 8 bytes of
// the LM hash and 8 zero bytes; clear text, none (zero). An NTLMSSP logon
// passes it through tb1s_ntlm_key_exchange; a 13-word logon signs with it
// followed by the response that verified.
int tb1s_ntlm_verify(const tb1s_pw_keys *keys, const char *account, const tb1s_ntlm_resp *resp,
                     const tb1s_ntlm_policy *policy, tb1s_ntlm_outcome *outcome);

// The lowest level that admits a kind (none: off).
tb1s_legacy tb1s_ntlm_kind_level(tb1s_ntlm_kind kind);
// "NTLMv2", "LMv2", "NTLM2 session", "NTLMv1", "LM", "clear text", "none".
const char *tb1s_ntlm_kind_name(tb1s_ntlm_kind kind);
// The option's words: "off", "ntlmv1", "lm", "plaintext".
const char *tb1s_legacy_name(tb1s_legacy level);

}  // namespace tb1s
