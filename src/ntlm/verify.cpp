#include "ntlm/verify.h"

#include <cstring>
#include <iterator>

#include "crypto/crypto.h"
#include "ntlm/proofs.h"
#include "util/text.h"

namespace tb1s {

namespace {

using kind = tb1s_ntlm_kind;

// One row per kind, in the order of the enumeration.
struct kind_row {
    kind k;
    tb1s_legacy level;    // the lowest level that admits it
    const char *name;
    const char *refused;  // why, when the level is below that
};
constexpr kind_row k_kinds[] = {
    {kind::none, tb1s_legacy::off, "none", ""},
    {kind::ntlmv2, tb1s_legacy::off, "NTLMv2", ""},
    {kind::lmv2, tb1s_legacy::off, "LMv2", ""},
    {kind::ntlm2_session, tb1s_legacy::ntlmv1, "NTLM2 session", "NTLM2 session response refused by legacy_auth"},
    {kind::ntlmv1, tb1s_legacy::ntlmv1, "NTLMv1", "NTLMv1 response refused by legacy_auth"},
    {kind::lm, tb1s_legacy::lm, "LM", "LM response refused by legacy_auth"},
    {kind::clear, tb1s_legacy::plaintext, "clear text", "clear-text password refused by legacy_auth"},
};
constexpr const char *k_level_names[] = {"off", "ntlmv1", "lm", "plaintext"};

const kind_row &row_of(kind k)
{
    size_t i = size_t(k);
    return i < std::size(k_kinds) ? k_kinds[i] : k_kinds[0];
}

bool all_zero(std::span<const uint8_t> s)
{
    uint8_t any = 0;
    for (uint8_t b : s)
        any |= b;
    return any == 0;
}

// One check in progress: its inputs, its outcome and its secrets.
struct check {
    const tb1s_pw_keys *keys;
    const char *account;
    const tb1s_ntlm_resp *r;
    const tb1s_ntlm_policy *pol;
    tb1s_ntlm_outcome *out;
    ntlm_work *w;
};

int decide(tb1s_ntlm_outcome *out, int verdict, const char *why)
{
    out->why = why;
    return verdict;
}

// The kind of response the fields hold, from their lengths and shapes, or
// the reason they hold none. A lone 24-byte LM field is taken as LMv2
// until its check says otherwise.
const char *classify(const tb1s_ntlm_resp *r, kind *k)
{
    *k = kind::none;
    if (r->clear) {
        *k = kind::clear;
        return nullptr;
    }
    if (r->nt.empty()) {
        if (r->lm.empty())
            return "no response";
        if (r->lm.size() != TB1S_RESP24)
            return "no NT response, and an LM field that is not 24 bytes";
        *k = kind::lmv2;
        return nullptr;
    }
    if (r->nt.size() == TB1S_RESP24) {
        bool session = r->ess && r->lm.size() == TB1S_RESP24 && all_zero(r->lm.subspan(8));
        *k = session ? kind::ntlm2_session : kind::ntlmv1;
        return nullptr;
    }
    if (r->nt.size() < TB1S_V2_MIN || r->nt.size() > TB1S_V2_MAX)
        return "NT response length is neither NTLMv1 nor NTLMv2";
    *k = kind::ntlmv2;
    if (r->nt[16] != 1 || r->nt[17] != 1)
        return "NTLMv2 blob version is not 1.1";
    return nullptr;
}

int verify_lm(const check &c)
{
    c.out->kind = kind::lm;
    if (!c.keys->has_lm)
        return decide(c.out, 1, "the account's password has no LM hash");
    tb1s_desl(c.keys->lm_hash, c.pol->challenge, c.w->expect);
    if (!tb1s_ct_equal(c.w->expect, c.r->lm.data(), TB1S_RESP24))
        return decide(c.out, 1, "LM response does not match");
    std::memcpy(c.out->session_key, c.keys->lm_hash, 8);
    return decide(c.out, 0, "LM response verified");
}

// NTOWFv2 with the domain sent, then with the empty one. The NTLMv2
// response (when nt is not empty) or else the LMv2 response verifies.
int verify_v2(const check &c, bool lmv2)
{
    const tb1s_ntlm_resp *r = c.r;
    const char *sent = r->domain ? r->domain : "";
    const char *domains[2] = {sent, ""};
    for (int i = 0; i < (sent[0] ? 2 : 1); i++) {
        ntlm_ntowfv2(c.keys->nt_hash, c.account, domains[i], c.w->ntowf);
        if (!r->nt.empty() &&
            ntlm_v2_proof(c.w->ntowf, c.pol->challenge, r->nt.data(), r->nt.size(), c.w->expect)) {
            ntlm_hmac(c.w->ntowf, r->nt.data(), TB1S_V2_PROOF_LEN, nullptr, 0, c.out->session_key);
            return decide(c.out, 0, i == 0 ? "NTLMv2 response verified" : "NTLMv2 response verified, empty domain");
        }
        if (lmv2 && ntlm_lmv2_proof(c.w->ntowf, c.pol->challenge, r->lm.data(), c.w->expect)) {
            c.out->kind = kind::lmv2;
            ntlm_hmac(c.w->ntowf, r->lm.data(), 16, nullptr, 0, c.out->session_key);
            return decide(c.out, 0, i == 0 ? "LMv2 response verified" : "LMv2 response verified, empty domain");
        }
    }
    return decide(c.out, 1, r->nt.empty() ? "LMv2 response does not match" : "NTLMv2 and LMv2 responses do not match");
}

int verify_ntlmv2(const check &c)
{
    if (c.pol->timecheck)
        if (const char *why = ntlm_v2_time(c.r->nt.data(), c.pol->now))
            return decide(c.out, -1, why);
    return verify_v2(c, c.r->lm.size() == TB1S_RESP24 && !all_zero(c.r->lm));
}

// A lone LM field: LMv2, else LM where the policy admits it.
int verify_lm_field(const check &c)
{
    if (verify_v2(c, true) == 0)
        return 0;
    if (c.pol->legacy >= tb1s_legacy::lm)
        return verify_lm(c);
    c.out->kind = kind::lm;
    c.out->needs = tb1s_legacy::lm;
    c.out->tried = 1;
    return decide(c.out, -1, "a lone LM field that is no LMv2 response: LM responses are refused by legacy_auth");
}

// NTLMv1 or the NTLM2 session response; an NTLMv1 logon that fails may
// still verify by its LM response where the policy admits LM.
int verify_v1(const check &c)
{
    const tb1s_ntlm_resp *r = c.r;
    ntlm_work *w = c.w;
    const uint8_t *chal = c.pol->challenge;
    bool session = c.out->kind == kind::ntlm2_session;
    if (session) {
        tb1s_md5_ctx m;
        tb1s_md5_init(&m);
        tb1s_md5_update(&m, chal, 8);
        tb1s_md5_update(&m, r->lm.data(), 8);
        tb1s_md5_final(&m, w->md5);
    }
    tb1s_desl(c.keys->nt_hash, session ? w->md5 : chal, w->expect);
    if (!tb1s_ct_equal(w->expect, r->nt.data(), TB1S_RESP24)) {
        if (session)
            return decide(c.out, 1, "NTLM2 session response does not match");
        if (c.pol->legacy < tb1s_legacy::lm || r->lm.size() != TB1S_RESP24)
            return decide(c.out, 1, "NTLMv1 response does not match");
        if (verify_lm(c) == 0)
            return 0;
        c.out->kind = kind::ntlmv1;
        return decide(c.out, 1, "neither the NTLMv1 nor the LM response matches");
    }
    tb1s_md4(c.keys->nt_hash, 16, w->base);
    if (r->ess && r->lm.size() >= 8)
        ntlm_hmac(w->base, chal, 8, r->lm.data(), 8, c.out->session_key);
    else
        std::memcpy(c.out->session_key, w->base, 16);
    return decide(c.out, 0, session ? "NTLM2 session response verified" : "NTLMv1 response verified");
}

// The NT field as UTF-16LE when it is not empty, else the LM field as OEM
// text, which may be upper-cased; each up to its first NUL.
int verify_clear(const check &c)
{
    const tb1s_ntlm_resp *r = c.r;
    int ok;
    if (!r->nt.empty()) {
        size_t n = 0;
        while (n + 1 < r->nt.size() && (r->nt[n] | r->nt[n + 1]) != 0)
            n += 2;
        int32_t len = tb1s_utf16_to_utf8(r->nt.data(), n, c.w->text, sizeof c.w->text);
        ok = len >= 0 && tb1s_pw_clear_matches(c.keys, c.account, reinterpret_cast<const uint8_t *>(c.w->text),
                                               uint64_t(len), 0);
    } else {
        size_t n = 0;
        while (n < r->lm.size() && r->lm[n] != 0)
            n++;
        ok = tb1s_pw_clear_matches(c.keys, c.account, r->lm.data(), n, 1);
    }
    return ok ? decide(c.out, 0, "clear-text password verified") : decide(c.out, 1, "clear-text password does not match");
}

}  // namespace

int tb1s_ntlm_verify(const tb1s_pw_keys *keys, const char *account, const tb1s_ntlm_resp *resp,
                     const tb1s_ntlm_policy *policy, tb1s_ntlm_outcome *outcome)
{
    ntlm_work w;
    *outcome = tb1s_ntlm_outcome{};
    outcome->why = "";
    if (!keys || !resp || !policy || !policy->challenge)
        return decide(outcome, -1, "missing argument");
    kind k;
    const char *malformed = classify(resp, &k);
    outcome->kind = k;
    if (malformed)
        return decide(outcome, -1, malformed);
    if (row_of(k).level > policy->legacy) {
        outcome->needs = row_of(k).level;
        return decide(outcome, -1, row_of(k).refused);
    }
    const char *acct = account ? account : "";
    if (resp->user && acct[0] && tb1s_ucasecmp(acct, resp->user) != 0)
        return decide(outcome, 1, "another account");

    const check c{keys, acct, resp, policy, outcome, &w};
    switch (k) {
    case kind::ntlmv2:
        return verify_ntlmv2(c);
    case kind::lmv2:
        return verify_lm_field(c);
    case kind::ntlm2_session:
    case kind::ntlmv1:
        return verify_v1(c);
    case kind::clear:
        return verify_clear(c);
    default:
        return decide(outcome, -1, "no response");
    }
}

tb1s_legacy tb1s_ntlm_kind_level(tb1s_ntlm_kind k) { return row_of(k).level; }

const char *tb1s_ntlm_kind_name(tb1s_ntlm_kind k) { return row_of(k).name; }

const char *tb1s_legacy_name(tb1s_legacy level)
{
    size_t i = size_t(level);
    return i < std::size(k_level_names) ? k_level_names[i] : "?";
}

}  // namespace tb1s
