// What every logon form shares: the claim a form reads from its request,
// the decision on it (the guest mapping, the brute-force throttle, the
// check of the responses against the declared accounts), and the answers
// that complete or refuse it. Internal to the logon group; the forms read
// the wire, this decides.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/crypto.h"
#include "ntlm/verify.h"
#include "sess/dispatch.h"
#include "util/limits.h"

namespace tb1s {

inline constexpr uint32_t TB1S_ACTION_GUEST = 0x0001;  // Action bit 0: logged on as guest

// What a logon request claims, as its form read it from the wire.
struct logon_claim {
    tb1s_ntlm_resp resp{};  // the responses; `user` and `domain` are set by logon_decide
    char user[TB1S_ACCOUNT_NAME_MAX + 1] = "";    // the account name sent, UTF-8; "" for none
    char domain[TB1S_ACCOUNT_NAME_MAX + 1] = "";  // the domain sent, UTF-8 (cut); "" for none
    bool unreadable = false;  // a name came that does not convert or is too long: no account has it
    // NTLMSSP: the server name an NTLMv2 response must name in its AV pairs
    // (tb1s_ntlm_target_check) before it is checked for a declared account;
    // null for the forms whose responses carry no such names.
    const char *target = nullptr;
    // A logon without an account name (the core dialects): the password
    // picks the account, tried against each in turn; none given, or one
    // that is no account's, is a guest while guests are allowed.
    bool any_account = false;
};

// A logon the decision admitted; its session key is wiped when it goes.
struct logon_ok {
    int32_t guest = 0;
    // A user logon: the account as declared; a guest logon: the name sent.
    char account[TB1S_ACCOUNT_NAME_MAX + 1] = "";
    tb1s_ntlm_outcome out{};  // a user logon: the kind that verified and its session key
    logon_ok() = default;
    logon_ok(const logon_ok &) = delete;
    logon_ok &operator=(const logon_ok &) = delete;
    ~logon_ok() { tb1s_wipe(out.session_key, sizeof out.session_key); }
};

// What a failed logon reports besides its status.
struct logon_refusal {
    const char *user = "";  // the name the client gave
    int32_t guest = 0;      // 1 for an anonymous or guest logon
    tb1s_ntlm_kind kind = tb1s_ntlm_kind::none;  // a kind refused by legacy_auth alone, with
    tb1s_legacy needs = tb1s_legacy::off;        // the level that would admit it
};

// Decides a logon from its claim, under the live options:
// - guests allowed: an empty account name, the name "guest" in any letter
//   case and a name no account has log on as guest, whatever the
//   responses; guests not allowed: those fail;
// - a declared name (in any letter case; a declared "guest" is a user
//   like any other) logs on as that account when its responses verify
//   (tb1s_ntlm_verify under legacy_auth), and otherwise fails: a declared
//   user is never mapped to guest.
// A logon that names an account (or, guests off, a name no account has) is
// refused unchecked while the client's address is blocked, and a failed
// one counts against the address; anonymous and guest-name failures and
// refusals of a hash type by legacy_auth alone do not, as no password was
// tried. true with *ok filled: the form completes the logon (logon_complete)
// and writes its answer. false once the refusal's status is set, counted
// and reported (logon_fail): the form appends its failure words.
bool logon_decide(tb1s_session *s, tb1s_reply *rep, logon_claim *c, logon_ok *ok);

// Completes an admitted logon: the session is logged on as the user or
// guest, counted and reported. A user logon signs with the 16-byte key
// followed by `tail` (the response that verified, for a 13-word logon;
// nothing for the others); `can_sign` 0 leaves signing to the option
// `signing` alone (a key that cannot sign, or a dialect without signing).
// Guests sign, when the option requires it, with a zero key.
void logon_complete(tb1s_session *s, const logon_ok &ok, const uint8_t key[16], std::span<const uint8_t> tail,
                    bool can_sign);

// A failed logon: the status in the request's form, counted in
// logon_failed and in the connection's failures (at max_login_failures the
// connection ends after the reply), and a logon_failed event.
void logon_fail(tb1s_session *s, tb1s_reply *rep, uint32_t nt, uint32_t dos, const logon_refusal &r = {});

// The DOS pair of a failed logon: ERRSRV/ERRbadpw (2, 2), by which clients
// that read no NT statuses tell a bad password, in every dialect.
uint32_t logon_failure_dos(const tb1s_session *s);

// The words of a short answer: the AndX block and the Action word (three
// parameter words), ByteCount 0.
void logon_short_reply(tb1s_reply *rep, uint32_t action);

// A session setup while a logon stands: REQUEST_NOT_ACCEPTED, not counted.
void logon_refuse_again(tb1s_session *s, tb1s_reply *rep);

// The forms of SESSION_SETUP_ANDX, each with its words checked for count:
// 12 words (NTLMSSP, bare or in SPNEGO), 13 words (the responses of NT LM
// 0.12 without extended security), 10 words (the password of the LANMAN
// dialects).
void setup_extended(tb1s_session *s, tb1s_reply *rep, const tb1s_req *req);
void setup_nt(tb1s_session *s, tb1s_reply *rep, const tb1s_req *req);
void setup_lanman(tb1s_session *s, tb1s_reply *rep, const tb1s_req *req);

}  // namespace tb1s
