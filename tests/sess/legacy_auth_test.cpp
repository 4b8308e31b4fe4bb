// Logons with each kind of response in each form that carries it (NTLMSSP
// AUTHENTICATE, the 13-word and the 10-word SESSION_SETUP_ANDX), at each
// level of legacy_auth: what a level admits logs on, with the session key
// of its kind so that signing works; what it refuses fails as a logon
// failure that names the kind and the level that would admit it.
#include <gtest/gtest.h>

#include <string>

#include "cfg/stats.h"
#include "conn.h"
#include "logon.h"
#include "net/sys.h"
#include "ntlm/verify.h"

using namespace tb1s;
using namespace tb1s_test;

namespace {

using kind = tb1s_ntlm_kind;

enum class form { ntlmssp, nt13, lanman10 };

const char *form_name(form f) { return f == form::ntlmssp ? "NTLMSSP" : f == form::nt13 ? "13 words" : "10 words"; }

constexpr int64_t k_now = 1000000000;
const std::string k_user = "alice", k_password = "Secret12";
const bytes k_cc = bytes(8, 0xC3);          // the client challenge
const bytes k_random_key = bytes(16, 0x5A);  // NTLMSSP: the key the client sends encrypted

// A request of one form carrying responses of one kind to the challenge,
// and the key the replies must then be signed with.
struct made {
    smb1_request req;
    bytes sign_key;
};

struct responses {
    bytes lm, nt, key;  // key: the session key of the kind, before any key exchange
    bool ess = false;
};

// The responses of a kind, computed on the client's side from the
// published formulas. info: the server's TargetInfo for NTLMv2.
responses responses_of(kind k, const bytes &chal, const bytes &info)
{
    responses r;
    bytes owf = ntowfv2(k_user, "WORKGROUP", k_password);
    switch (k) {
    case kind::ntlmv2:
        r.nt = ntlmv2_response(owf, chal, k_cc, filetime_of(k_now), info);
        r.lm = lmv2_response(owf, chal, k_cc);
        r.key = session_base_key(owf, r.nt);
        r.ess = true;
        break;
    case kind::lmv2:
        r.lm = lmv2_response(owf, chal, k_cc);
        r.key = hmac_md5(owf, bytes(r.lm.begin(), r.lm.begin() + 16));
        break;
    case kind::ntlm2_session:
        r.lm = cat({k_cc, bytes(16, 0)});
        r.nt = ntlm2_session_response(nt_hash(k_password), chal, k_cc);
        r.key = ntlm2_session_key(k_password, chal, k_cc);
        r.ess = true;
        break;
    case kind::ntlmv1:
        r.nt = desl(nt_hash(k_password), chal);
        r.lm = desl(lm_hash(k_password), chal);
        r.key = ntlmv1_session_key(k_password);
        break;
    case kind::lm:
        r.lm = desl(lm_hash(k_password), chal);
        r.key = lm_session_key(k_password);
        break;
    case kind::clear:
        r.lm = le().ascii(k_password);
        r.key = bytes(16, 0);
        break;
    case kind::none:
        break;
    }
    return r;
}

made make(form f, kind k, const bytes &chal, const bytes &info)
{
    responses r = responses_of(k, chal, info);
    made m;
    if (f == form::ntlmssp) {
        auth_fields a;
        a.lm = r.lm;
        a.nt = r.nt;
        a.user = utf16le(k_user);
        a.domain = utf16le("WORKGROUP");
        a.workstation = utf16le("PC");
        a.enc_key = rc4(r.key, k_random_key);
        if (!r.ess)
            a.flags &= ~0x00080000u;
        m.req = setup_ext_request(spnego_wrap_resp(authenticate_message(a)));
        m.sign_key = k_random_key;
    } else if (f == form::nt13) {
        m.req = setup_nonext_request(r.lm, r.nt, nonext_texts{k_user, "WORKGROUP"});
        bool lm_verified = k == kind::lm || k == kind::lmv2;
        m.sign_key = cat({r.key, lm_verified ? r.lm : r.nt});
    } else {
        m.req = setup_lanman_request(r.lm, k_user, "WORKGROUP");
    }
    m.req.flags2 |= 0x0004;  // the client asks for signatures
    return m;
}

// The NEGOTIATE of the form: NT LM 0.12 with extended security for
// NTLMSSP, without it for the 13 words, LANMAN2.1 for the 10 words.
smb1_request negotiate_of(form f)
{
    if (f == form::lanman10) {
        smb1_request r = negotiate_request({"LANMAN2.1"});
        r.flags2 = 0x0001;
        return r;
    }
    smb1_request r = negotiate_request();
    if (f == form::nt13)
        r.flags2 &= uint16_t(~0x0800);
    return r;
}

// The challenge and TargetInfo the client answers.
void challenge_of(form f, const smb1_reply &nego, const session_rig &rig, bytes *chal, bytes *info)
{
    if (f == form::ntlmssp) {
        ASSERT_TRUE(read_challenge(ntlm_in(reply_blob(nego)), chal, info));
        return;
    }
    *chal = bytes(rig.s->challenge, rig.s->challenge + 8);
    *info = av_pairs({{2, utf16le("WORKGROUP")}, {1, utf16le("PC")}, {0, {}}});
}

const char *k_levels[] = {"off", "ntlmv1", "lm", "plaintext"};

// LOGON_FAILURE as the form's clients ask for it: LANMAN clients know no
// NT statuses, and read a bad password as ERRSRV/ERRbadpw.
uint32_t failure_of(form f) { return f == form::lanman10 ? tb1s_dos(TB1S_ERRSRV, 2) : NT_STATUS_LOGON_FAILURE; }

// Every kind in every form that carries it, at every level: admitted from
// its own level on, else refused as LOGON_FAILURE with the kind and the
// level named in the event, and not counted against the address.
TEST(LegacyAuth, EachKindInEachFormAtEachLevel)
{
    struct row {
        form f;
        kind k;
    } rows[] = {
        {form::ntlmssp, kind::ntlmv2},  {form::ntlmssp, kind::ntlm2_session}, {form::ntlmssp, kind::ntlmv1},
        {form::ntlmssp, kind::lm},      {form::nt13, kind::ntlmv2},           {form::nt13, kind::lmv2},
        {form::nt13, kind::ntlmv1},     {form::nt13, kind::lm},               {form::lanman10, kind::lmv2},
        {form::lanman10, kind::lm},     {form::lanman10, kind::clear},
    };
    for (const row &r : rows) {
        for (int level = 0; level < 4; level++) {
            std::string what = std::string(form_name(r.f)) + ", " + tb1s_ntlm_kind_name(r.k) + ", legacy_auth=" +
                               k_levels[level];
            smb1_world g;
            g.set("clock", std::to_string(k_now));
            g.set("guest", "off");
            g.set("max_address_failures", "1");
            g.user(k_user, k_password);
            // The clear-text password goes out only where the NEGOTIATE
            // announced it; the level the logon meets may have changed since.
            // The LANMAN answer under plaintext announces clear text, and a
            // client then sends no response at all.
            bool lanman_response = r.f == form::lanman10 && r.k != kind::clear && level == 3;
            g.set("legacy_auth", r.k == kind::clear ? "plaintext" : lanman_response ? "lm" : k_levels[level]);
            session_rig rig(g);
            smb1_reply nego = rig.serve(negotiate_of(r.f));
            ASSERT_EQ(nego.status, 0u) << what;
            g.set("legacy_auth", k_levels[level]);
            bytes chal, info;
            challenge_of(r.f, nego, rig, &chal, &info);
            made m = make(r.f, r.k, chal, info);
            stat_watch w;
            smb1_reply p = rig.serve(m.req);
            bool admitted = level >= int(tb1s_ntlm_kind_level(r.k));
            if (!admitted) {
                EXPECT_EQ(p.status, failure_of(r.f)) << what;
                EXPECT_EQ(rig.s->logged_on, 0) << what;
                EXPECT_EQ(w.delta(STAT_LOGON_FAILED), 1) << what;
                std::vector<event_rec> failed = g.events_of(tb1s_event_kind::logon_failed);
                ASSERT_EQ(failed.size(), 1u) << what;
                EXPECT_EQ(failed[0].user, k_user) << what;
                EXPECT_EQ(failed[0].hash, tb1s_ntlm_kind_name(r.k)) << what;
                EXPECT_EQ(failed[0].legacy_auth, tb1s_legacy_name(tb1s_ntlm_kind_level(r.k))) << what;
                // Refused by its kind alone, no password was tried; but a
                // lone LM field was tried as LMv2 first, and that counts.
                bool tried = r.k == kind::lm;
                int32_t report = 0;
                EXPECT_EQ(tb1s_throttle_blocked(&g.throttle, &rig.s->peer, tb1s_now_ms(), &report), tried ? 1 : 0)
                    << what << (tried ? ": LMv2 was tried" : ": no password was tried");
                continue;
            }
            ASSERT_EQ(p.status, 0u) << what;
            EXPECT_EQ(rig.s->logged_on, 1) << what;
            EXPECT_EQ(rig.s->guest, 0) << what;
            EXPECT_EQ(w.delta(STAT_SESSIONS), 1) << what;
            EXPECT_EQ(g.events_of(tb1s_event_kind::logon_ok).at(0).user, k_user) << what;
            smb1_reply after = rig.serve(echo_request());
            if (r.f == form::lanman10) {
                // The LANMAN dialects have no signatures.
                EXPECT_EQ(to_hex(after.signature), "0000000000000000") << what;
                EXPECT_EQ(after.flags2 & 0x0004, 0) << what;
            } else {
                EXPECT_EQ(to_hex(p.signature), to_hex(smb1_signature(m.sign_key, p.raw, 1))) << what;
                EXPECT_EQ(to_hex(after.signature), to_hex(smb1_signature(m.sign_key, after.raw, 3))) << what;
            }
        }
    }
}

// The responses of a wrong password are a failed password check whatever
// their kind, counted against the address once the level admits the kind.
TEST(LegacyAuth, WrongPasswordOfAnAdmittedKindCountsAgainstTheAddress)
{
    for (form f : {form::ntlmssp, form::nt13, form::lanman10}) {
        smb1_world g;
        g.set("clock", std::to_string(k_now));
        g.set("guest", "on");  // a declared user with a wrong password is never a guest
        g.set("legacy_auth", "lm");
        g.set("max_address_failures", "1");
        g.user(k_user, "other password");
        session_rig rig(g);
        smb1_reply nego = rig.serve(negotiate_of(f));
        bytes chal, info;
        challenge_of(f, nego, rig, &chal, &info);
        smb1_reply p = rig.serve(make(f, kind::lm, chal, info).req);
        EXPECT_EQ(p.status, failure_of(f)) << form_name(f);
        std::vector<event_rec> failed = g.events_of(tb1s_event_kind::logon_failed);
        ASSERT_EQ(failed.size(), 1u) << form_name(f);
        EXPECT_EQ(failed[0].hash, "") << form_name(f) << ": the kind was admitted";
        EXPECT_EQ(tb1s_throttle_blocked(&g.throttle, &rig.s->peer, tb1s_now_ms(), nullptr), 1) << form_name(f);
    }
}

}  // namespace
