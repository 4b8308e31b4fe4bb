/*
 * Tests the NTLM response check tb1s_ntlm_verify against a test-side client. That client computes
 * NTLMv2, LMv2, NTLMv1, NTLM2 session, LM and clear-text responses to the fixed challenge.
 * Builders such as v2, v1 and session produce a sent record. run copies that record into
 * exact-size buffers, fills the outcome with leftovers, calls the check, and returns the verdict,
 * kind, required level, session key and reason. want_key recomputes on the client's side the key
 * each kind should yield. Tables then cover the legacy levels, published values, domains,
 * timestamps, lengths, names, clear text, argument checks and the wiping of secrets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "crypto/pwhash.h"
#include "ntlm/ntlmssp.h"
#include "ntlm/verify.h"
#include "ntlm_client.h"
#include "support.h"
#include "wipes.h"

using namespace tb1s;

namespace {

using namespace tb1s_test;
using kind = tb1s_ntlm_kind;
using level = tb1s_legacy;

// The published MS-NLMP example: user "User", domain
// "Domain", password "Password", these challenges.
const bytes k_chal = from_hex("0123456789abcdef");
// The client challenge used in every v2 and NTLM2 session response: eight 0xAA bytes.
const bytes k_cc = bytes(8, 0xAA);
// The server's current time in seconds, as handed to the policy. Blob timestamps are set relative
// to it.
constexpr int64_t k_now = 1700000000;

// Derives an account's stored keys from its name and password, and fails the test if the
// derivation does not return 0.
tb1s_pw_keys keys_of(const char *account, const char *password)
{
    tb1s_pw_keys k;
    EXPECT_EQ(tb1s_pw_keys_make(account, password, &k), 0);
    return k;
}

// What a client sends, and the NTOWFv2 it computed its v2 responses with.
struct sent {
    bytes lm, nt;
    // An empty optional passes a null pointer to the check, so no name or domain is sent at all.
    std::optional<std::string> user = "User";
    std::optional<std::string> domain = "Domain";
    // ess is set only by session() or by rows that change it; clear is set only by the clear-text
    // builders.
    int32_t ess = 0;
    int32_t clear = 0;
    // owf is never sent. It is kept so want_key can derive the v2 session keys the client would
    // compute.
    bytes owf;
};

// The 16-byte session key is kept as 32 hex digits, so it compares directly with want_key and
// k_zero_key.
struct result {
    int verdict;
    kind k;
    level needs;
    std::string key;
    std::string why;
};

// Runs the check on exact-size heap copies of the fields, so that a read
// past either is caught, with an outcome record full of leftovers.
result run(const sent &s, level lv, int32_t timecheck = 1, const tb1s_pw_keys *keys = nullptr,
           const char *account = "User")
{
    // Static, so the keys for User/Password are derived once and used by every call that passes no
    // keys.
    static const tb1s_pw_keys k_user = keys_of("User", "Password");
    auto copy = [](const bytes &b) {
        // An empty field still gets a one-byte allocation; its span length stays 0.
        std::unique_ptr<uint8_t[]> c(new uint8_t[b.size() ? b.size() : 1]);
        if (!b.empty())
            std::memcpy(c.get(), b.data(), b.size());
        return c;
    };
    auto lm = copy(s.lm), nt = copy(s.nt);
    tb1s_ntlm_resp r{};
    r.lm = std::span<const uint8_t>(lm.get(), s.lm.size());
    r.nt = std::span<const uint8_t>(nt.get(), s.nt.size());
    r.user = s.user ? s.user->c_str() : nullptr;
    r.domain = s.domain ? s.domain->c_str() : nullptr;
    r.ess = s.ess;
    r.clear = s.clear;
    // The fields are, in order: challenge pointer, current time, time-check switch and legacy
    // level.
    tb1s_ntlm_policy pol{k_chal.data(), k_now, timecheck, lv};
    tb1s_ntlm_outcome out;
    // The 0xEE fill makes any field the check leaves unset show up as a wrong kind, level or key.
    // why is cleared first so the check below can tell whether a reason was set.
    std::memset(&out, 0xEE, sizeof out);
    out.why = nullptr;
    result res{};
    // account is the name whose keys are passed. With no keys given it is User, matching k_user.
    res.verdict = tb1s_ntlm_verify(keys ? keys : &k_user, account, &r, &pol, &out);
    res.k = out.kind;
    res.needs = out.needs;
    res.key = to_hex(out.session_key, 16);
    res.why = out.why ? out.why : "(null)";
    // Every call, whatever its verdict, must leave a non-empty reason.
    EXPECT_TRUE(out.why && out.why[0]) << "a reason for every verdict";
    return res;
}

// Client-side responses of "User" / "Password" to k_chal.
bytes av_list(int64_t ts) { return av_pairs({{2, utf16le("DOM")}, {1, utf16le("PC")}, {7, filetime_bytes(filetime_of(ts))}, {0, {}}}); }

// The NTOWFv2 is taken over hash_domain while Domain is sent, so a different hash_domain tests
// which domains the check tries. The default time, k_now - 60, is inside the window. ts 0 writes a
// blob time of 0, and the AV list carries a timestamp pair 7 built from ts.
sent v2(const std::string &hash_domain = "Domain", int64_t ts = k_now - 60)
{
    sent s;
    s.owf = ntowfv2("User", hash_domain, "Password");
    s.nt = ntlmv2_response(s.owf, k_chal, k_cc, ts ? filetime_of(ts) : 0, av_list(ts));
    s.lm = lmv2_response(s.owf, k_chal, k_cc);
    return s;
}
// Only the LMv2 response is kept; the NT field is emptied.
sent lmv2_alone(const std::string &hash_domain = "Domain")
{
    sent s = v2(hash_domain);
    s.nt.clear();
    return s;
}
// DESL of the NT hash and of the LM hash over the challenge, giving 24 bytes each.
sent v1(const std::string &password = "Password")
{
    sent s;
    s.nt = desl(nt_hash(password), k_chal);
    s.lm = desl(lm_hash(password), k_chal);
    return s;
}
// The LM field carries the client challenge followed by 16 zero bytes, 24 bytes in all, and ess is
// set. want_key reads its first 8 bytes back.
sent session(const std::string &password = "Password")
{
    sent s;
    s.ess = 1;
    s.lm = cat({k_cc, bytes(16, 0)});
    s.nt = ntlm2_session_response(nt_hash(password), k_chal, k_cc);
    return s;
}
// Only an LM response is sent; the NT field stays empty.
sent lm_alone(const std::string &password = "Password")
{
    sent s;
    s.lm = desl(lm_hash(password), k_chal);
    return s;
}
// Unicode clear text: the password as UTF-16LE in the NT field, with the clear flag set.
sent clear_nt(const std::string &text)
{
    sent s;
    s.clear = 1;
    s.nt = utf16le(text);
    return s;
}
// OEM clear text: the password's bytes as given, unconverted, in the LM field.
sent clear_lm(const std::string &text)
{
    sent s;
    s.clear = 1;
    s.lm = bytes(text.begin(), text.end());
    return s;
}

// The session key each kind gives, computed on the client's side.
std::string want_key(const sent &s, kind k)
{
    // base is MD4 of the NT hash. Each v2 kind gives HMAC-MD5 under the NTOWFv2 over the first 16
    // bytes of its own response. NTLMv1 and NTLM2 session give base, or with ess the HMAC-MD5 of
    // base over the challenge plus the first 8 LM-field bytes. LM gives the LM hash with its last
    // 8 bytes zeroed. Any other kind, clear included, gives 16 zero bytes.
    const bytes base = md4(nt_hash("Password"));
    switch (k) {
    case kind::ntlmv2:
        return to_hex(hmac_md5(s.owf, bytes(s.nt.begin(), s.nt.begin() + 16)));
    case kind::lmv2:
        return to_hex(hmac_md5(s.owf, bytes(s.lm.begin(), s.lm.begin() + 16)));
    case kind::ntlmv1:
    case kind::ntlm2_session:
        return to_hex(s.ess ? hmac_md5(base, cat({k_chal, bytes(s.lm.begin(), s.lm.begin() + 8)})) : base);
    case kind::lm: {
        bytes key = lm_hash("Password");
        std::fill(key.begin() + 8, key.end(), 0);
        return to_hex(key);
    }
    default:
        return std::string(32, '0');
    }
}

// 16 zero bytes as hex: the key that every refused or failed check must leave.
const std::string k_zero_key(32, '0');

// Every kind at every level: admitted from its own level on, with its
// session key; below it refused, naming the level that would admit it.
TEST(Verify, EachKindAtEachLevel)
{
    struct row {
        const char *what;
        sent s;
        kind k;
        level lowest;
    };
    // Each row gives a response kind and the most restrictive level that still admits it. NTLMv2
    // and LMv2 pass at off, NTLMv1 and NTLM2 session need ntlmv1, LM needs lm, and clear text
    // needs plaintext.
    const row rows[] = {
        {"NTLMv2 and LMv2", v2(), kind::ntlmv2, level::off},
        {"LMv2 alone", lmv2_alone(), kind::lmv2, level::off},
        {"NTLM2 session response", session(), kind::ntlm2_session, level::ntlmv1},
        {"NTLMv1 and LM", v1(), kind::ntlmv1, level::ntlmv1},
        {"LM alone", lm_alone(), kind::lm, level::lm},
        {"clear text, Unicode", clear_nt("Password"), kind::clear, level::plaintext},
        {"clear text, OEM upper-cased", clear_lm("PASSWORD"), kind::clear, level::plaintext},
    };
    for (const row &r : rows) {
        // The loop goes through the levels in increasing leniency, and the test lv >= r.lowest
        // relies on the enum ordering off < ntlmv1 < lm < plaintext.
        for (level lv : {level::off, level::ntlmv1, level::lm, level::plaintext}) {
            std::string at = std::string(r.what) + " at " + tb1s_legacy_name(lv);
            result got = run(r.s, lv);
            if (lv >= r.lowest) {
                EXPECT_EQ(got.verdict, 0) << at << ": " << got.why;
                EXPECT_EQ(got.k, r.k) << at;
                EXPECT_EQ(got.needs, level::off) << at;
                EXPECT_EQ(got.key, want_key(r.s, r.k)) << at;
            } else {
                EXPECT_EQ(got.verdict, -1) << at;
                // A refusal still names the detected kind, but it leaves a zero key.
                EXPECT_EQ(got.k, r.k) << at;
                EXPECT_EQ(got.needs, r.lowest) << at;
                // The level the refusal reports must equal the kind's own level from
                // tb1s_ntlm_kind_level.
                EXPECT_EQ(tb1s_ntlm_kind_level(r.k), r.lowest) << at;
                EXPECT_EQ(got.key, k_zero_key) << at;
            }
        }
    }
}

// The published MS-NLMP NTLMv1 values, through the
// check and the key exchange: its NTLMv1 and LM responses, the NTLM2
// session response with its key exchange key, the LM session key, and the
// encrypted random session key 55..55 of the NTLMv1 example.
TEST(Verify, PublishedNtlmv1Values)
{
    struct row {
        const char *what;
        const char *lm, *nt;
        int32_t ess;
        level lv;
        kind k;
        const char *key;
    };
    // The LM row damages the last NT byte, so the NTLMv1 proof fails and at level lm the LM
    // response is admitted instead. Its key is half LM-hash bytes and half zeros. The NTLM2
    // session row carries the client challenge and zeros in its LM field.
    const row rows[] = {
        {"NTLMv1", "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13", "67c43011f30298a2ad35ece64f16331c44bdbed927841f94",
         0, level::ntlmv1, kind::ntlmv1, "d87262b0cde4b1cb7499becccdf10784"},
        {"LM (the NTLMv1 response damaged)", "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13",
         "67c43011f30298a2ad35ece64f16331c44bdbed927841f95", 0, level::lm, kind::lm,
         "e52cac67419a9a220000000000000000"},
        {"NTLM2 session response", "aaaaaaaaaaaaaaaa00000000000000000000000000000000",
         "7537f803ae367128ca458204bde7caf81e97ed2683267232", 1, level::ntlmv1, kind::ntlm2_session,
         "eb93429a8bd952f8b89c55b87f475edc"},
    };
    for (const row &r : rows) {
        sent s;
        s.lm = from_hex(r.lm);
        s.nt = from_hex(r.nt);
        s.ess = r.ess;
        result got = run(s, r.lv);
        EXPECT_EQ(got.verdict, 0) << r.what << ": " << got.why;
        EXPECT_EQ(got.k, r.k) << r.what;
        EXPECT_EQ(got.key, r.key) << r.what;
    }
    // Ties the test client to the published responses, so the rows built elsewhere by v1() and
    // session() rest on checked computations.
    EXPECT_EQ(to_hex(v1().nt), rows[0].nt) << "the test client disagrees";
    EXPECT_EQ(to_hex(session().nt), rows[2].nt) << "the test client disagrees";

    // Under the KEY_EXCH flag, the exchange takes the NTLMv1 base key and the encrypted random
    // session key. It must return sixteen 0x55 bytes.
    const bytes base = from_hex("d87262b0cde4b1cb7499becccdf10784");
    uint8_t out[16];
    EXPECT_EQ(tb1s_ntlm_key_exchange(TB1S_NTLM_FLAG_KEY_EXCH, base.data(),
                                     from_hex("518822b1b3f350c8958682ecbb3e3cb7"), out),
              0);
    EXPECT_EQ(to_hex(out, 16), std::string(32, '5'));
}

// The MS-NLMP NTLMv2 example: its blob carries the time 0, which
// the time check refuses; without it the base key and the exchanged key
// are the published ones.
TEST(Verify, PublishedNtlmv2Values)
{
    sent s;
    s.owf = ntowfv2("User", "Domain", "Password");
    s.nt = ntlmv2_response(s.owf, k_chal, k_cc, 0, av_pairs({{2, utf16le("Domain")}, {1, utf16le("Server")}, {0, {}}}));
    s.lm = from_hex("86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    ASSERT_EQ(to_hex(bytes(s.nt.begin(), s.nt.begin() + 16)), "68cd0ab851e51c96aabc927bebef6a1c");
    // With the time check on, the blob time 0 is refused with -1, yet the kind is still reported
    // as NTLMv2.
    result on = run(s, level::off, 1);
    EXPECT_EQ(on.verdict, -1);
    EXPECT_EQ(on.k, kind::ntlmv2);
    // With the time check off the same response is admitted, and its key feeds the key exchange
    // below, which again yields sixteen 0x55 bytes.
    result off = run(s, level::off, 0);
    EXPECT_EQ(off.verdict, 0) << off.why;
    EXPECT_EQ(off.key, "8de40ccadbc14a82f15cb0ad0de95ca3");
    uint8_t out[16];
    EXPECT_EQ(tb1s_ntlm_key_exchange(TB1S_NTLM_FLAG_KEY_EXCH, from_hex(off.key).data(),
                                     from_hex("c5dad2544fc9799094ce1ce90bc9d03e"), out),
              0);
    EXPECT_EQ(to_hex(out, 16), std::string(32, '5'));

    s.nt[20] ^= 1;  // a reserved byte of the blob: the proof covers it
    // The flipped byte breaks the NTLMv2 proof, and the check admits the LMv2 response in the LM
    // field instead of refusing.
    result lmv2_only = run(s, level::off, 0);
    EXPECT_EQ(lmv2_only.verdict, 0) << "the published LMv2 response verifies on its own";
    EXPECT_EQ(lmv2_only.k, kind::lmv2);
}

// One case: a builder run when the case is executed, the level, the expected verdict and kind, the
// time-check switch (on by default) and the level a refusal must name (off when none).
struct vcase {
    const char *what;
    std::function<sent()> make;
    level lv;
    int verdict;
    kind k;
    int32_t timecheck = 1;
    level needs = level::off;
};

// Returns a changed copy of a built response, so each row can state its variation inline.
sent with(sent s, const std::function<void(sent &)> &change)
{
    change(s);
    return s;
}

TEST(Verify, Cases)
{
    // A password over 14 characters, used after the table to show that such an account never
    // matches by LM.
    const tb1s_pw_keys long_pw = keys_of("User", "a password longer than 14");
    // Verdict 0 admits, 1 is a response that does not match, and -1 is a refusal for policy, time,
    // shape or a missing input. A wrong NTLMv2 beside a valid LMv2 is admitted as lmv2. The blob
    // time may be up to 7200 s either side of k_now. The domain sent is used as given, case kept,
    // and then the empty one is tried. The user name is compared without regard to case, and a
    // policy refusal comes before a name mismatch.
    const vcase cases[] = {
        // v2: either response is enough
        {"NTLMv2 with an empty LM field", [] { return with(v2(), [](sent &s) { s.lm.clear(); }); }, level::off, 0,
         kind::ntlmv2},
        {"NTLMv2 with an all-zero LMv2", [] { return with(v2(), [](sent &s) { s.lm.assign(24, 0); }); }, level::off,
         0, kind::ntlmv2},
        {"NTLMv2 with a wrong LMv2", [] { return with(v2(), [](sent &s) { s.lm[0] ^= 1; }); }, level::off, 0,
         kind::ntlmv2},
        {"NTLMv2 with a 16-byte LM field", [] { return with(v2(), [](sent &s) { s.lm.resize(16); }); }, level::off,
         0, kind::ntlmv2},
        {"a wrong NTLMv2 beside a valid LMv2", [] { return with(v2(), [](sent &s) { s.nt[0] ^= 1; }); }, level::off,
         0, kind::lmv2},
        {"both wrong", [] { return with(v2(), [](sent &s) { s.nt[0] ^= 1;
                 // With both proofs damaged the verdict is 1, reported under kind ntlmv2.
                 s.lm[0] ^= 1; }); }, level::off, 1,
         kind::ntlmv2},
        {"wrong password, NTLMv2",
         [] {
             // Both responses are computed with a wrong password under the right domain and time,
             // so only the proof differs.
             sent s = v2();
             bytes owf = ntowfv2("User", "Domain", "Passwort");
             s.nt = ntlmv2_response(owf, k_chal, k_cc, filetime_of(k_now), av_list(k_now));
             s.lm = lmv2_response(owf, k_chal, k_cc);
             return s;
         },
         level::off, 1, kind::ntlmv2},
        // the domain sent, then the empty one
        {"hashed with the empty domain, Domain sent", [] { return v2(""); }, level::off, 0, kind::ntlmv2},
        {"LMv2 alone hashed with the empty domain", [] { return lmv2_alone(""); }, level::off, 0, kind::lmv2},
        {"hashed with Domain, none sent", [] { return with(v2(), [](sent &s) { s.domain.reset(); }); }, level::off,
         1, kind::ntlmv2},
        {"hashed with Domain, DOMAIN sent", [] { return with(v2(), [](sent &s) { s.domain = "DOMAIN"; }); },
         level::off, 1, kind::ntlmv2},
        {"hashed with Other, Domain sent", [] { return v2("Other"); }, level::off, 1, kind::ntlmv2},
        // the blob's timestamp
        {"blob time 7200 s early", [] { return v2("Domain", k_now - 7200); }, level::off, 0, kind::ntlmv2},
        {"blob time 7201 s early", [] { return v2("Domain", k_now - 7201); }, level::off, -1, kind::ntlmv2},
        {"blob time 7200 s late", [] { return v2("Domain", k_now + 7200); }, level::off, 0, kind::ntlmv2},
        {"blob time 7201 s late", [] { return v2("Domain", k_now + 7201); }, level::off, -1, kind::ntlmv2},
        {"blob time 0", [] { return v2("Domain", 0); }, level::off, -1, kind::ntlmv2},
        {"blob time 0, time check off", [] { return v2("Domain", 0); }, level::off, 0, kind::ntlmv2, 0},
        {"blob time far off, time check off", [] { return v2("Domain", k_now - 99999); }, level::off, 0,
         kind::ntlmv2, 0},
        {"blob time on time, no timestamp pair",
         [] {
             // The blob time itself is k_now, but the AV list holds only the terminating pair. The
             // case is admitted, so a missing timestamp pair is not a refusal.
             sent s = v2();
             s.nt = ntlmv2_response(s.owf, k_chal, k_cc, filetime_of(k_now), av_pairs({{0, {}}}));
             return s;
         },
         level::off, 0, kind::ntlmv2},
        {"a wrong NTLMv2 blob time beside a valid LMv2", [] { return v2("Domain", k_now - 99999); }, level::off, -1,
         kind::ntlmv2},
        // lengths and shapes
        {"no response", [] { return sent{}; }, level::plaintext, -1, kind::none},
        {"1-byte NT response", [] { return with(v2(), [](sent &s) { s.nt.resize(1); }); }, level::plaintext, -1,
         kind::none},
        {"23-byte NT response", [] { return with(v1(), [](sent &s) { s.nt.resize(23); }); }, level::plaintext, -1,
         kind::none},
        {"25-byte NT response", [] { return with(v1(), [](sent &s) { s.nt.push_back(0); }); }, level::plaintext, -1,
         kind::none},
        {"43-byte NT response", [] { return with(v2(), [](sent &s) { s.nt.resize(43); }); }, level::plaintext, -1,
         kind::none},
        {"1041-byte NT response", [] { return with(v2(), [](sent &s) { s.nt.resize(1041); }); }, level::plaintext, -1,
         kind::none},
        {"1040-byte NTLMv2 response",
         [] {
             // A 984-byte pair makes the response exactly 1040 bytes, which is admitted. The
             // 1041-byte row above is refused with kind none.
             sent s = v2();
             bytes av = av_pairs({{9, bytes(984, 'x')}, {0, {}}});
             s.nt = ntlmv2_response(s.owf, k_chal, k_cc, filetime_of(k_now), av);
             EXPECT_EQ(s.nt.size(), 1040u);
             return s;
         },
         level::off, 0, kind::ntlmv2},
        {"blob version 2", [] { return with(v2(), [](sent &s) { s.nt[16] = 2; }); }, level::off, -1, kind::ntlmv2},
        {"high blob version 0", [] { return with(v2(), [](sent &s) { s.nt[17] = 0; }); }, level::off, -1,
         kind::ntlmv2},
        {"23-byte LM field alone", [] { return with(lm_alone(), [](sent &s) { s.lm.resize(23); }); },
         level::plaintext, -1, kind::none},
        {"25-byte LM field alone", [] { return with(lm_alone(), [](sent &s) { s.lm.push_back(0); }); },
         level::plaintext, -1, kind::none},
        // the account named
        {"user name in other case", [] { return with(v2(), [](sent &s) { s.user = "USER"; }); }, level::off, 0,
         kind::ntlmv2},
        {"another account named", [] { return with(v2(), [](sent &s) { s.user = "Bob"; }); }, level::off, 1,
         kind::ntlmv2},
        {"no name given: not compared", [] { return with(v2(), [](sent &s) { s.user.reset(); }); }, level::off, 0,
         kind::ntlmv2},
        {"another account named, refused kind: the policy first",
         [] { return with(v1(), [](sent &s) { s.user = "Bob"; }); }, level::off, -1, kind::ntlmv1,
         1, level::ntlmv1},
        // v1 and LM
        {"wrong password, NTLMv1", [] { return v1("Passwort"); }, level::ntlmv1, 1, kind::ntlmv1},
        {"wrong password, NTLM2 session", [] { return session("Passwort"); }, level::ntlmv1, 1,
         kind::ntlm2_session},
        {"wrong password, LM", [] { return lm_alone("Passwort"); }, level::lm, 1, kind::lm},
        {"damaged NTLMv1, valid LM: refused below lm",
         [] { return with(v1(), [](sent &s) { s.nt[0] ^= 1; }); }, level::ntlmv1, 1, kind::ntlmv1},
        {"damaged NTLMv1, valid LM: LM at lm", [] { return with(v1(), [](sent &s) { s.nt[0] ^= 1; }); }, level::lm,
         0, kind::lm},
        {"damaged NTLMv1 and LM", [] { return with(v1(), [](sent &s) { s.nt[0] ^= 1;
                 // With both the NTLMv1 and the LM response damaged at level lm, the verdict is 1
                 // and the kind is reported as ntlmv1, not lm.
                 s.lm[0] ^= 1; }); },
         level::lm, 1, kind::ntlmv1},
        {"NTLM2 session response without ess is NTLMv1",
         [] { return with(session(), [](sent &s) { s.ess = 0; }); }, level::ntlmv1, 1, kind::ntlmv1},
        {"NTLMv1 with ess: the key exchange key over the LM field", [] { return with(v1(), [](sent &s) { s.ess = 1; }); },
         level::ntlmv1, 0, kind::ntlmv1},
        {"lone LM field, valid LMv2 at off", [] { return lmv2_alone(); }, level::off, 0, kind::lmv2},
        {"lone LM field, valid LM at ntlmv1", [] { return lm_alone(); }, level::ntlmv1, -1, kind::lm, 1,
         level::lm},
        // clear text
        {"clear Unicode with its NUL", [] { return clear_nt(std::string("Password\0", 9)); }, level::plaintext, 0,
         kind::clear},
        {"clear Unicode upper-cased", [] { return clear_nt("PASSWORD"); }, level::plaintext, 1, kind::clear},
        {"clear OEM as typed", [] { return clear_lm("Password"); }, level::plaintext, 0, kind::clear},
        {"clear OEM cut at its NUL", [] { return clear_lm(std::string("PASSWORD\0junk", 13)); }, level::plaintext, 0,
         kind::clear},
        {"clear OEM wrong", [] { return clear_lm("PASSWORT"); }, level::plaintext, 1, kind::clear},
        {"clear Unicode wins over a right OEM field",
         [] {
             // The Unicode field is wrong and the OEM field is right, and the verdict is 1, so the
             // OEM field is not tried once an NT field is present.
             sent s = clear_nt("wrong");
             s.lm = bytes{'P', 'A', 'S', 'S', 'W', 'O', 'R', 'D'};
             return s;
         },
         level::plaintext, 1, kind::clear},
        {"clear Unicode that is not UTF-16", [] { return with(clear_nt("Password"), [](sent &s) { s.nt = from_hex("00d8 4100"); }); },
         level::plaintext, 1, kind::clear},
    };
    // Every case must give its verdict, kind and required level. The key must match want_key when
    // admitted and be all zero otherwise.
    for (const vcase &c : cases) {
        sent s = c.make();
        result got = run(s, c.lv, c.timecheck);
        EXPECT_EQ(got.verdict, c.verdict) << c.what << ": " << got.why;
        EXPECT_EQ(got.k, c.k) << c.what;
        EXPECT_EQ(got.needs, c.needs) << c.what;
        EXPECT_EQ(got.key, c.verdict == 0 ? want_key(s, c.k) : k_zero_key) << c.what;
    }

    // An account whose password has no LM hash never verifies by LM, not
    // even with the response of an all-zero hash.
    for (const sent &s : {lm_alone("a password longer than 14"),
                          with(lm_alone(), [](sent &x) { x.lm = desl(bytes(16, 0), k_chal); })}) {
        // Both the real LM response and the response of an all-zero LM hash give 1 for this
        // account.
        result got = run(s, level::lm, 1, &long_pw);
        EXPECT_EQ(got.verdict, 1) << got.why;
        EXPECT_EQ(got.k, kind::lm);
    }
    // Without a name to compare, another account's NTLMv2 response is a
    // mismatch. A lone LM field that is no LMv2 response of this account
    // may be an LM response, which legacy_auth=off refuses, naming lm.
    const tb1s_pw_keys bob = keys_of("Bob", "Password");
    // v2("") is hashed with the empty domain and Domain is sent, the shape that verifies for a
    // matching account. Bob's keys still do not match, so the verdict is 1 with a zero key.
    result other = run(with(v2(""), [](sent &x) { x.user.reset(); }), level::off, 1, &bob, "Bob");
    EXPECT_EQ(other.verdict, 1) << other.why;
    EXPECT_EQ(other.key, k_zero_key);
    other = run(with(lmv2_alone(""), [](sent &x) { x.user.reset(); }), level::off, 1, &bob, "Bob");
    EXPECT_EQ(other.verdict, -1) << other.why;
    EXPECT_EQ(other.needs, level::lm);
    EXPECT_EQ(other.key, k_zero_key);
    // The account has an empty password. With clear set, an empty LM field is taken as that empty
    // password rather than as no response, and GUEST matches guest.
    const tb1s_pw_keys empty = keys_of("guest", "");
    sent nothing = clear_lm("");
    nothing.user = "GUEST";
    EXPECT_EQ(run(nothing, level::plaintext, 1, &empty, "guest").verdict, 0) << "the empty clear-text password";
}

TEST(Verify, MissingArgumentsAreRefusedWithResetOutputs)
{
    const tb1s_pw_keys k = keys_of("User", "Password");
    sent s = v2();
    tb1s_ntlm_resp r{};
    r.nt = s.nt;
    r.lm = s.lm;
    tb1s_ntlm_policy pol{k_chal.data(), k_now, 1, level::plaintext};
    // no_chal differs from pol only in its null challenge pointer.
    tb1s_ntlm_policy no_chal{nullptr, k_now, 1, level::plaintext};
    struct row {
        const char *what;
        const tb1s_pw_keys *keys;
        const tb1s_ntlm_resp *resp;
        const tb1s_ntlm_policy *pol;
    };
    // Each row leaves out one input. Every row must give -1 with kind none, needs off, a zero key
    // and a reason, so all outputs overwrite the 0xEE fill even on early refusal.
    for (const row &x : {row{"keys", nullptr, &r, &pol}, row{"responses", &k, nullptr, &pol},
                         row{"policy", &k, &r, nullptr}, row{"challenge", &k, &r, &no_chal}}) {
        tb1s_ntlm_outcome out;
        std::memset(&out, 0xEE, sizeof out);
        EXPECT_EQ(tb1s_ntlm_verify(x.keys, "User", x.resp, x.pol, &out), -1) << x.what;
        EXPECT_EQ(out.kind, kind::none) << x.what;
        EXPECT_EQ(out.needs, level::off) << x.what;
        EXPECT_EQ(to_hex(out.session_key, 16), k_zero_key) << x.what;
        EXPECT_TRUE(out.why && out.why[0]) << x.what;
    }
}

// The secrets of a check live in one record wiped as its last act.
TEST(Verify, WipesItsSecretsLast)
{
    const std::string pw = "correct horse battery staple";
    const tb1s_pw_keys k = keys_of("User", pw.c_str());
    {
        // Each block runs one check and asks the recorder whether the secret that check derived
        // was the last one wiped. The secrets are the NTOWFv2 for v2 responses, MD4 of the NT hash
        // for NTLMv1, and the password bytes for Unicode clear text.
        bytes owf = ntowfv2("User", "Domain", pw);
        sent s;
        s.nt = ntlmv2_response(owf, k_chal, k_cc, filetime_of(k_now), av_list(k_now));
        wipe_recorder rec;
        EXPECT_EQ(run(s, level::off, 1, &k).verdict, 0);
        EXPECT_TRUE(rec.wiped_last(owf)) << "NTOWFv2";
    }
    {
        // The LMv2 response here is computed with the empty domain while Domain is sent, so the
        // NTOWFv2 that matches, and must be wiped last, is the empty-domain one.
        bytes owf = ntowfv2("User", "", pw);
        sent s;
        s.lm = lmv2_response(owf, k_chal, k_cc);
        wipe_recorder rec;
        EXPECT_EQ(run(s, level::off, 1, &k).verdict, 0);
        EXPECT_TRUE(rec.wiped_last(owf)) << "NTOWFv2 of an LMv2 response alone";
    }
    {
        bytes owf = ntowfv2("User", "", pw);
        sent s;
        s.domain.reset();  // one NTOWFv2 only: with a domain sent the empty one is tried after it
        s.nt = ntlmv2_response(owf, k_chal, k_cc, filetime_of(k_now), av_list(k_now));
        s.nt[0] ^= 1;
        wipe_recorder rec;
        EXPECT_EQ(run(s, level::off, 1, &k).verdict, 1);
        EXPECT_TRUE(rec.wiped_last(owf)) << "NTOWFv2 of a proof that does not match";
    }
    {
        sent s;
        s.nt = desl(nt_hash(pw), k_chal);
        wipe_recorder rec;
        EXPECT_EQ(run(s, level::ntlmv1, 1, &k).verdict, 0);
        // The NTLMv1 secret checked is the session base key, MD4 of the NT hash, not the NT hash
        // itself.
        EXPECT_TRUE(rec.wiped_last(md4(nt_hash(pw)))) << "the session base key";
    }
    {
        sent s = clear_nt(pw);
        wipe_recorder rec;
        EXPECT_EQ(run(s, level::plaintext, 1, &k).verdict, 0);
        // The Unicode clear text is compared with the password's narrow bytes, so the last secret
        // wiped is the converted password.
        EXPECT_TRUE(rec.wiped_last(bytes(pw.begin(), pw.end()))) << "the converted password";
    }
}

TEST(Verify, Names)
{
    EXPECT_STREQ(tb1s_ntlm_kind_name(kind::ntlm2_session), "NTLM2 session");
    EXPECT_STREQ(tb1s_ntlm_kind_name(kind::ntlmv1), "NTLMv1");
    EXPECT_STREQ(tb1s_legacy_name(level::ntlmv1), "ntlmv1");
    EXPECT_STREQ(tb1s_legacy_name(level::plaintext), "plaintext");
    // Values outside the enums map to fallback names: "?" for a level and "none" for a kind.
    EXPECT_STREQ(tb1s_legacy_name(tb1s_legacy(9)), "?");
    EXPECT_STREQ(tb1s_ntlm_kind_name(tb1s_ntlm_kind(99)), "none");
}

}  // namespace
