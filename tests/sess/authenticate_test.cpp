// The decisions on an AUTHENTICATE_MESSAGE that the logon makes around the
// check of its responses, through the runner: what a name no account has
// and an NT response of no known length become with guests on and off, an
// anonymous message that names an account, responses made for another
// server, the key exchange, and the wipes of the password-derived values.
// The responses' own checks are in tests/ntlm (ServerPath, Verify).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cfg/stats.h"
#include "conn.h"
#include "logon.h"
#include "net/sys.h"
#include "wipes.h"

using namespace tb1s;
using namespace tb1s_test;

namespace {

constexpr int64_t k_now = 1000000000;
const bytes k_cc(8, 0x3C);
const bytes k_random_key(16, 0x5A);

// An AUTHENTICATE_MESSAGE from `user` with `password` (hashed with the
// domain sent) to the session's challenge, naming the default server, then
// changed by `edit`.
bytes authenticate(const bytes &chal, const std::string &user, const std::string &password,
                   const std::function<void(auth_fields &)> &edit = {},
                   const std::vector<av_pair> &names = {{2, utf16le("TALVERNBEACON")}, {1, utf16le("TALVERNBEACON")}})
{
    bytes owf = ntowfv2(user, "WORKGROUP", password);
    std::vector<av_pair> av = names;
    av.push_back({7, filetime_bytes(filetime_of(k_now))});
    av.push_back({0, {}});
    auth_fields f;
    f.nt = ntlmv2_response(owf, chal, k_cc, filetime_of(k_now), av_pairs(av));
    f.lm = lmv2_response(owf, chal, k_cc);
    f.user = utf16le(user);
    f.domain = utf16le("WORKGROUP");
    f.workstation = utf16le("PC");
    f.enc_key = rc4(session_base_key(owf, f.nt), k_random_key);
    if (edit)
        edit(f);
    return authenticate_message(f);
}

struct served {
    smb1_reply reply;
    int32_t logged_on, guest;
    bool blocked;  // the failure counted against the address (max_address_failures 1)
    int64_t failed;
};

// One NEGOTIATE and the AUTHENTICATE_MESSAGE `make` writes for the
// session's challenge, with alice/secret declared.
served serve(const char *guest, const std::function<bytes(const bytes &)> &make)
{
    smb1_world g;
    g.set("clock", std::to_string(k_now));
    g.set("guest", guest);
    g.set("max_address_failures", "1");
    g.user("alice", "secret");
    session_rig rig(g);
    EXPECT_EQ(rig.serve(negotiate_request()).status, 0u);
    bytes chal(rig.s->challenge, rig.s->challenge + 8);
    stat_watch w;
    served out;
    out.reply = rig.serve(setup_ext_request(spnego_wrap_resp(make(chal))));
    out.logged_on = rig.s->logged_on;
    out.guest = rig.s->guest;
    out.failed = w.delta(STAT_LOGON_FAILED);
    int32_t report = 0;
    out.blocked = tb1s_throttle_blocked(&g.throttle, &rig.s->peer, tb1s_now_ms(), &report) != 0;
    return out;
}

// What the old verifier of the message decided alone (a guest for an NT
// response of no NTLMv2 length, an anonymous message for any account) the
// logon decides now from the name: a declared user is never a guest; a
// name no account has is one while guests are allowed.
TEST(Authenticate, GuestMappingAroundTheCheck)
{
    enum outcome_t { user_logon, guest_logon, refused_counted, refused_uncounted, invalid };
    struct row {
        const char *what;
        const char *user;
        std::function<void(auth_fields &)> edit;
        std::vector<av_pair> names;
        outcome_t guests_on, guests_off;
    };
    const std::vector<av_pair> ours = {{2, utf16le("TALVERNBEACON")}, {1, utf16le("TALVERNBEACON")}};
    const std::vector<av_pair> theirs = {{2, utf16le("OTHERSERVER")}, {1, utf16le("OTHERSERVER")}};
    auto nt_of = [](size_t n) { return [n](auth_fields &f) { f.nt.resize(n); }; };
    std::vector<row> rows = {
        {"the account's password", "alice", {}, ours, user_logon, user_logon},
        {"the account's name in upper case", "ALICE", {}, ours, user_logon, user_logon},
        {"a wrong password", "alice", [](auth_fields &f) { f.nt[0] ^= 1;
             f.lm[0] ^= 1; }, ours, refused_counted, refused_counted},
        {"a name no account has", "carol", {}, ours, guest_logon, refused_counted},
        {"a name that does not convert", "carol", [](auth_fields &f) { f.user.push_back('x'); }, ours, guest_logon,
         refused_counted},
        // A relay's response: made for another server's CHALLENGE_MESSAGE.
        {"the account, responses for another server", "alice", {}, theirs, refused_counted, refused_counted},
        {"no account's name, responses for another server", "carol", {}, theirs, guest_logon, refused_counted},
        {"an anonymous message naming the account", "alice",
         [](auth_fields &f) {
             f.nt.clear();
             f.lm = {0};
             f.flags = 0x62000a05;
         },
         ours, refused_counted, refused_counted},
        {"the key exchange without a 16-byte key", "alice", [](auth_fields &f) { f.enc_key.resize(15); }, ours,
         invalid, invalid},
        {"NTLM without extended session security, an NTLMv2 response", "alice",
         [](auth_fields &f) {
             f.flags = 0x00000205;
             f.enc_key.clear();
         },
         ours, user_logon, user_logon},
    };
    for (size_t n : {size_t(1), size_t(40), size_t(47), size_t(1041)}) {
        rows.push_back({"an NT response of no known length, the account", "alice", nt_of(n), ours, refused_counted,
                        refused_counted});
        rows.push_back({"an NT response of no known length, no account's name", "carol", nt_of(n), ours, guest_logon,
                        refused_counted});
    }
    for (const row &r : rows) {
        for (const char *guest : {"on", "off"}) {
            std::string what = std::string(r.what) + " (" + r.user + "), guests " + guest;
            outcome_t want = std::string(guest) == "on" ? r.guests_on : r.guests_off;
            served got = serve(guest, [&](const bytes &chal) {
                return authenticate(chal, r.user, "secret", r.edit, r.names);
            });
            uint32_t status = want == user_logon || want == guest_logon ? 0u
                              : want == invalid                          ? NT_STATUS_INVALID_PARAMETER
                                                                         : NT_STATUS_LOGON_FAILURE;
            EXPECT_EQ(got.reply.status, status) << what;
            EXPECT_EQ(got.logged_on, status == 0 ? 1 : 0) << what;
            EXPECT_EQ(got.guest, want == guest_logon ? 1 : 0) << what;
            EXPECT_EQ(got.failed, status == 0 ? 0 : 1) << what;
            EXPECT_EQ(got.blocked, want == refused_counted) << what;
        }
    }
}

// A lone 24-byte LM field that is no LMv2 response of the account may be
// an LM response, which legacy_auth=off refuses as a kind; but the LMv2
// check tried the password, so the miss counts against the address, else
// LMv2 guesses would go on unthrottled. The right password logs on.
TEST(Authenticate, LoneLmv2GuessesCountAgainstTheAddress)
{
    for (const char *password : {"secret", "wrong"}) {
        served got = serve("off", [&](const bytes &chal) {
            return authenticate(chal, "alice", password, [](auth_fields &f) {
                f.nt.clear();
                f.enc_key.clear();
                f.flags &= ~0x40000000u;
            });
        });
        bool right = std::string(password) == "secret";
        EXPECT_EQ(got.reply.status, right ? 0u : NT_STATUS_LOGON_FAILURE) << password;
        EXPECT_EQ(got.logged_on, right ? 1 : 0) << password;
        EXPECT_EQ(got.blocked, !right) << password << ": a failed LMv2 guess counts against the address";
    }
}

// Every password-derived value of a logon is wiped before the request's
// answer: the account's keys, NTOWFv2, the session base key and the
// exchanged key (the session keeps its own copy of the signing key), on
// the verified path and on the exits after a proof was computed.
TEST(Authenticate, WipesPasswordDerivedValues)
{
    const std::string pw = "correct horse battery staple, correct horse battery staple!";
    struct row {
        const char *what;
        bool ntlmssp;
        std::string password;  // the client's
        std::function<void(auth_fields &)> edit;
        uint32_t status;
        bool has_base;  // the base key was computed
    };
    const row rows[] = {
        {"NTLMSSP, verified", true, pw, {}, 0, true},
        {"NTLMSSP, the proof does not match", true, "Passwort", {}, NT_STATUS_LOGON_FAILURE, false},
        {"NTLMSSP, a 15-byte exchanged key", true, pw, [](auth_fields &f) { f.enc_key.resize(15); },
         NT_STATUS_INVALID_PARAMETER, true},
        {"13 words, verified", false, pw, {}, 0, true},
        {"13 words, the proof does not match", false, "Passwort", {}, NT_STATUS_LOGON_FAILURE, false},
    };
    for (const row &r : rows) {
        smb1_world g;
        g.set("clock", std::to_string(k_now));
        g.set("guest", "off");
        g.user("alice", pw);
        session_rig rig(g);
        smb1_request n = negotiate_request();
        if (!r.ntlmssp)
            n.flags2 &= uint16_t(~0x0800);
        ASSERT_EQ(rig.serve(n).status, 0u) << r.what;
        bytes chal(rig.s->challenge, rig.s->challenge + 8);
        const std::string domain = r.ntlmssp ? "WORKGROUP" : "";
        const bytes owf = ntowfv2("alice", domain, pw);
        smb1_request q;
        bytes nt;
        if (r.ntlmssp) {
            bytes msg = authenticate(chal, "alice", r.password, r.edit);
            q = setup_ext_request(spnego_wrap_resp(msg));
            bytes client_owf = ntowfv2("alice", "WORKGROUP", r.password);
            std::vector<av_pair> av = {{2, utf16le("TALVERNBEACON")}, {1, utf16le("TALVERNBEACON")},
                                       {7, filetime_bytes(filetime_of(k_now))}, {0, {}}};
            nt = ntlmv2_response(client_owf, chal, k_cc, filetime_of(k_now), av_pairs(av));
        } else {
            bytes client_owf = ntowfv2("alice", "", r.password);
            nt = ntlmv2_response(client_owf, chal, k_cc, filetime_of(k_now), av_pairs({{0, {}}}));
            q = setup_nonext_request(lmv2_response(client_owf, chal, k_cc), nt, "alice");
        }
        const bytes base = session_base_key(owf, nt);
        wipe_recorder rec;  // records the logon only
        smb1_reply p = rig.serve(q);
        EXPECT_EQ(p.status, r.status) << r.what;
        EXPECT_TRUE(rec.wiped(nt_hash(pw))) << r.what << ": the account's NT hash";
        EXPECT_TRUE(rec.wiped(owf)) << r.what << ": NTOWFv2";
        if (r.has_base) {
            EXPECT_TRUE(rec.wiped(base)) << r.what << ": the session base key";
        }
        if (r.ntlmssp && r.status == 0) {
            EXPECT_TRUE(rec.wiped(k_random_key)) << r.what << ": the exchanged key";
            EXPECT_EQ(to_hex(bytes(rig.s->sign_key, rig.s->sign_key + 16)), to_hex(k_random_key)) << r.what;
        }
    }
}

}  // namespace
