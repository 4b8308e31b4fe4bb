// The logon decision every form shares, and its answers: who the client
// is (guest, a declared user, nobody), the throttle per client address, the
// check of the responses against the declared accounts' keys, and the
// session state, counters and events of the outcome.
#include <cstring>

#include "cfg/stats.h"
#include "cmd/logon/decide.h"
#include "ntlm/ntlmssp.h"
#include "util/text.h"

namespace tb1s {

namespace {

constexpr int32_t k_max_users = TB1S_MAX_USERS;
constexpr uint64_t k_v1_len = 24;  // NTLMv1 and NTLM2 session responses; longer ones are NTLMv2

// One declared account, its keys wiped when the record goes.
struct account {
    char name[TB1S_ACCOUNT_NAME_MAX + 1];
    tb1s_pw_keys keys;
    account() = default;
    account(const account &) = delete;
    account &operator=(const account &) = delete;
    ~account() { tb1s_wipe(&keys, sizeof keys); }
};

// Reads account idx: false at the end of the list (no account there, or an
// empty name).
bool account_at(const tb1s_session *s, int32_t idx, account *a)
{
    a->name[0] = 0;
    return s->ctx->account(s->ctx->user, idx, a->name, sizeof a->name, &a->keys) == 0 && a->name[0] != 0;
}

bool guest_name(const char *user) { return tb1s_ucasecmp(user, "guest") == 0; }

bool as_guest(const logon_claim &c, logon_ok *ok)
{
    ok->guest = 1;
    tb1s_strlcpy(ok->account, c.unreadable ? "" : c.user, sizeof ok->account);
    return true;
}

// While the client's address is blocked, a logon is refused unchecked: a
// right password fails like a wrong one. Every such refusal is counted;
// the first of a block is reported. false when the logon may go on.
bool blocked(tb1s_session *s, tb1s_reply *rep, const logon_claim &c)
{
    int32_t report = 0;
    if (!s->ctx->logon_blocked || !s->ctx->logon_blocked(s->ctx->user, &s->peer, &report))
        return false;
    tb1s_trace("[logon] refused unchecked: the address %s is blocked\n", s->client_text);
    sess_stat(s, STAT_LOGON_BLOCKED, 1);
    if (report)
        sess_event(s, tb1s_event{.kind = tb1s_event_kind::logon_blocked, .user = c.user});
    rep_error(s, rep, NT_STATUS_LOGON_FAILURE, logon_failure_dos(s));
    if (++s->logon_failures >= s->opts.max_login_failures)
        s->stop = 1;
    return true;
}

// A failed password check: refused, and counted against the address.
bool refuse_checked(tb1s_session *s, tb1s_reply *rep, const logon_claim &c, const char *why)
{
    tb1s_trace("[logon] refused: %s\n", why);
    if (s->ctx->logon_failed)
        s->ctx->logon_failed(s->ctx->user, &s->peer);
    logon_fail(s, rep, NT_STATUS_LOGON_FAILURE, logon_failure_dos(s), logon_refusal{.user = c.user});
    return false;
}

// A refusal that tried no password: not counted against the address.
bool refuse_unchecked(tb1s_session *s, tb1s_reply *rep, const logon_refusal &r, const char *why)
{
    tb1s_trace("[logon] refused: %s\n", why);
    logon_fail(s, rep, NT_STATUS_LOGON_FAILURE, logon_failure_dos(s), r);
    return false;
}

// A name no account has.
bool unknown_name(tb1s_session *s, tb1s_reply *rep, const logon_claim &c, bool guests, logon_ok *ok)
{
    if (guests)
        return as_guest(c, ok);
    if (guest_name(c.user))
        return refuse_unchecked(s, rep, logon_refusal{.user = c.user, .guest = 1},
                                "a guest logon, and guests are not allowed");
    if (blocked(s, rep, c))
        return false;
    return refuse_checked(s, rep, c, "no account has that name");
}

// The refusal once no account verified: a kind of response refused by
// legacy_auth alone tried no password; anything else (a wrong password, a
// failed time check, malformed responses) counts against the address. So
// does a lone LM field: it was tried as LMv2 first, and an uncounted miss
// would let a client guess LMv2 passwords without end.
bool refuse_verdict(tb1s_session *s, tb1s_reply *rep, const logon_claim &c, const tb1s_ntlm_outcome &out)
{
    if (out.needs == tb1s_legacy::off)
        return refuse_checked(s, rep, c, out.why);
    tb1s_trace("[logon] refused: %s (legacy_auth=%s would admit it)\n", out.why, tb1s_legacy_name(out.needs));
    if (out.tried && s->ctx->logon_failed)
        s->ctx->logon_failed(s->ctx->user, &s->peer);
    return refuse_unchecked(s, rep, logon_refusal{.user = c.user, .kind = out.kind, .needs = out.needs}, out.why);
}

// An NTLMv2 response made for another server, which a relay would send.
const char *target_refused(const logon_claim &c)
{
    if (!c.target || c.resp.clear || c.resp.nt.size() <= k_v1_len)
        return nullptr;
    return tb1s_ntlm_target_check(c.resp.nt, c.target);
}

tb1s_ntlm_policy policy_of(const tb1s_session *s)
{
    return tb1s_ntlm_policy{s->challenge, auth_now(s), s->opts.ntlm_timecheck, tb1s_legacy(s->opts.legacy_auth)};
}

// A claim that names an account: the accounts of that name (in any letter
// case) are checked in table order, the first that verifies wins.
bool decide_named(tb1s_session *s, tb1s_reply *rep, logon_claim *c, bool guests, logon_ok *ok)
{
    const tb1s_ntlm_policy pol = policy_of(s);
    int32_t named = 0;
    for (int32_t i = 0; i < k_max_users && !c->unreadable; i++) {
        account a;
        if (!account_at(s, i, &a))
            break;
        if (tb1s_ucasecmp(a.name, c->user) != 0)
            continue;
        if (named++ == 0) {
            if (blocked(s, rep, *c))
                return false;
            // Only a challenge this connection issued proves anything: without
            // one the client answered a challenge anyone can know (all zero).
            if (!c->resp.clear && !s->have_challenge)
                return refuse_unchecked(s, rep, logon_refusal{.user = c->user}, "no NEGOTIATE issued a challenge");
            if (const char *why = target_refused(*c))
                return refuse_checked(s, rep, *c, why);
        }
        int v = tb1s_ntlm_verify(&a.keys, a.name, &c->resp, &pol, &ok->out);
        if (v == 0) {
            ok->guest = 0;
            tb1s_strlcpy(ok->account, a.name, sizeof ok->account);
            return true;
        }
        if (v < 0)
            break;
    }
    if (named == 0)
        return unknown_name(s, rep, *c, guests, ok);
    return refuse_verdict(s, rep, *c, ok->out);
}

// A claim without a name: the password is tried against every account.
// One that is none of theirs, or one the policy does not check, is a guest
// while guests are allowed.
bool decide_any(tb1s_session *s, tb1s_reply *rep, logon_claim *c, bool guests, logon_ok *ok)
{
    c->resp.user = nullptr;
    const tb1s_ntlm_policy pol = policy_of(s);
    if (pol.legacy < tb1s_ntlm_kind_level(tb1s_ntlm_kind::clear) || c->unreadable) {
        if (guests)
            return as_guest(*c, ok);
        if (c->unreadable) {
            if (blocked(s, rep, *c))
                return false;
            return refuse_checked(s, rep, *c, "a password that is no account's");
        }
        ok->out.kind = tb1s_ntlm_kind::clear;
        ok->out.needs = tb1s_legacy::plaintext;
        ok->out.why = "clear-text password refused by legacy_auth";
        return refuse_verdict(s, rep, *c, ok->out);
    }
    if (blocked(s, rep, *c))
        return false;
    for (int32_t i = 0; i < k_max_users; i++) {
        account a;
        if (!account_at(s, i, &a))
            break;
        if (tb1s_ntlm_verify(&a.keys, a.name, &c->resp, &pol, &ok->out) == 0) {
            ok->guest = 0;
            tb1s_strlcpy(ok->account, a.name, sizeof ok->account);
            return true;
        }
    }
    if (guests)
        return as_guest(*c, ok);
    return refuse_checked(s, rep, *c, "a password that is no account's");
}

}  // namespace

bool logon_decide(tb1s_session *s, tb1s_reply *rep, logon_claim *c, logon_ok *ok)
{
    sess_refresh_opts(s);
    bool guests = sess_guest_allowed(s);
    c->resp.user = c->user;
    c->resp.domain = c->domain;
    bool nameless = !c->unreadable && c->user[0] == 0;
    bool no_response = c->resp.lm.empty() && c->resp.nt.empty();
    if (c->any_account ? no_response && !c->unreadable : nameless) {
        if (guests)
            return as_guest(*c, ok);
        return refuse_unchecked(s, rep, logon_refusal{.guest = 1}, "anonymous, and guests are not allowed");
    }
    return c->any_account ? decide_any(s, rep, c, guests, ok) : decide_named(s, rep, c, guests, ok);
}

void logon_complete(tb1s_session *s, const logon_ok &ok, const uint8_t key[16], std::span<const uint8_t> tail,
                    bool can_sign)
{
    sess_refresh_opts(s);
    bool keep = !ok.guest && tail.size() <= sizeof s->sign_resp;
    if (ok.guest)
        std::memset(s->sign_key, 0, sizeof s->sign_key);
    else
        std::memcpy(s->sign_key, key, sizeof s->sign_key);
    s->sign_resp_len = keep ? uint32_t(tail.size()) : 0;
    if (keep && !tail.empty())
        std::memcpy(s->sign_resp, tail.data(), tail.size());
    // A client that sets the signature flag in its logon request wants
    // signed replies from then on (rpcclient insists on them): a user
    // logon turns signing on for it even while the option is only
    // "enabled". Guests have no key to sign with.
    bool asks = (s->flags2 & TB1S_FLAGS2_SIGNED) != 0;
    // The dialects before NT LM 0.12 have no signatures.
    bool nt = !s->dialect_known || s->dialect == tb1s_dialect::nt;
    bool required = s->opts.signing == 1 && nt;
    s->signing = required || (nt && can_sign && keep && !ok.guest && asks) ? 1 : 0;
    s->logged_on = 1;
    s->guest = ok.guest;
    tb1s_strlcpy(s->account, ok.guest ? "" : ok.account, sizeof s->account);
    s->accounts_seen = s->ctx->accounts_version ? s->ctx->accounts_version(s->ctx->user) : 0;
    sess_stat(s, ok.guest ? STAT_GUEST_SESSIONS : STAT_SESSIONS, 1);
    sess_event(s, tb1s_event{.kind = tb1s_event_kind::logon_ok, .user = ok.account, .guest = ok.guest});
}

void logon_fail(tb1s_session *s, tb1s_reply *rep, uint32_t nt, uint32_t dos, const logon_refusal &r)
{
    sess_stat(s, STAT_LOGON_FAILED, 1);
    bool refused_kind = r.needs != tb1s_legacy::off;
    sess_event(s, tb1s_event{.kind = tb1s_event_kind::logon_failed,
                             .user = r.user,
                             .guest = r.guest,
                             .hash = refused_kind ? tb1s_ntlm_kind_name(r.kind) : "",
                             .legacy_auth = refused_kind ? tb1s_legacy_name(r.needs) : ""});
    rep_error(s, rep, nt, dos);
    if (++s->logon_failures >= s->opts.max_login_failures)
        s->stop = 1;
}

uint32_t logon_failure_dos(const tb1s_session *) { return TB1S_DOS_BAD_PW; }

void logon_short_reply(tb1s_reply *rep, uint32_t action)
{
    rep->wc = 3;
    rep_andx_none(rep);
    w16(&rep->buf, action);
    w16(&rep->buf, 0);  // ByteCount
}

void logon_refuse_again(tb1s_session *s, tb1s_reply *rep)
{
    rep_error(s, rep, NT_STATUS_REQUEST_NOT_ACCEPTED, TB1S_DOS_SRV_REFUSED);
    logon_short_reply(rep, 0);
}

}  // namespace tb1s
