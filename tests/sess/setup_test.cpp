// SESSION_SETUP_ANDX: whole logons through the real runner (the client
// computes each leg from the server's reply), the failure replies and their
// counting, the failure limit, UIDs and signing.
#include <gtest/gtest.h>

#include <cstring>

#include "cfg/stats.h"
#include "cmd/logon/logon.h"
#include "conn.h"
#include "crypto/crypto.h"
#include "logon.h"
#include "smb1.h"

using namespace tb1s;

using namespace tb1s_test;

namespace {

smb1_request logoff()
{
    smb1_request r;
    r.cmd = 0x74;
    r.words = le().u8(0xFF).u8(0).u16(0);
    return r;
}

// The replies of an extended-security logon and an ECHO after it, as the
// client saw them.
struct ext_run {
    std::vector<smb1_reply> replies;  // NEGOTIATE, challenge leg, final leg, ECHO
    bytes key;                        // the session key the client derived
};

ext_run ext_logon(test_world &w, ext_client client)
{
    dialogue d(w);
    int leg = 0;
    d.next = [&](const bytes &msg) -> bytes {
        smb1_reply r;
        if (!parse_reply(msg, &r))
            return {};
        switch (leg++) {
        case 0:
            return smb1_frame(client.negotiate_leg());
        case 1:
            return smb1_frame(client.authenticate_leg(reply_blob(r)));
        case 2:
            // Once the logon's answer is signed, so is every request: a
            // guest's key is zero, a user's the one the client derived.
            if (r.flags2 & 0x0004)
                return nbss(smb1_signed(echo_request(), (r.word(2) & 1) ? bytes(16, 0) : client.key, 2));
            return smb1_frame(echo_request());
        default:
            return {};
        }
    };
    d.run(smb1_frame(negotiate_request()));
    ext_run out;
    out.replies = replies_of(d.sent);
    out.key = client.key;
    return out;
}

// The whole extended-security exchange for the kinds of client and the
// logon it ends in.
TEST(SessionSetup, ExtendedExchanges)
{
    struct row {
        const char *what;
        const char *guest;
        const char *signing;
        bool spnego, key_exch, anonymous;
        bool client_signs;  // the final leg carries FLAGS2 0x0004
        std::string user, password;
        uint32_t status;  // of the final leg
        bool as_guest;
    } rows[] = {
        {"user, SPNEGO, key exchange", "off", "enabled", true, true, false, false, "alice", "secret", 0, false},
        {"user asking for signatures, signing enabled", "off", "enabled", true, true, false, true, "alice", "secret",
         0, false},
        {"user, SPNEGO, no key exchange, signing required", "off", "required", true, false, false, false, "alice",
         "secret", 0, false},
        {"user in other case, key exchange, signing required", "off", "required", true, true, false, false, "ALICE",
         "secret", 0, false},
        {"second account, bare NTLMSSP, signing required", "off", "required", false, true, false, false, "bob",
         "hunter2", 0, false},
        {"wrong password", "off", "enabled", true, true, false, false, "alice", "wrong", NT_STATUS_LOGON_FAILURE, false},
        {"unknown user", "off", "enabled", true, true, false, false, "carol", "secret", NT_STATUS_LOGON_FAILURE, false},
        {"empty user name, guests off", "off", "enabled", true, true, false, false, "", "", NT_STATUS_LOGON_FAILURE, false},
        {"anonymous, guests off", "off", "enabled", true, true, true, false, "", "", NT_STATUS_LOGON_FAILURE, false},
        // A declared user logs on as that user whatever `guest` says, and a
        // wrong password is never a guest.
        {"right password, guests on", "on", "enabled", true, true, false, false, "alice", "secret", 0, false},
        {"wrong password, guests on", "on", "required", true, true, false, false, "alice", "wrong",
         NT_STATUS_LOGON_FAILURE, false},
        {"unknown user, guests on", "on", "enabled", true, true, false, false, "carol", "secret", 0, true},
        {"guest asking for signatures, signing enabled", "on", "enabled", true, true, false, true, "carol", "x", 0,
         true},
        {"guest in upper case, guests on, signing required", "on", "required", true, true, false, false, "GUEST", "",
         0, true},
        {"anonymous, guests on, bare NTLMSSP", "on", "enabled", false, true, true, false, "", "", 0, true},
    };
    for (const row &r : rows) {
        smb1_world g;
        g.set("guest", r.guest);
        g.set("signing", r.signing);
        g.user("alice", "secret");
        g.user("bob", "hunter2");
        bool required = std::string(r.signing) == "required";
        ext_client client;
        client.spnego = r.spnego;
        client.creds.user = r.user;
        client.creds.password = r.password;
        client.creds.domain = "WORKGROUP";
        client.creds.key_exch = r.key_exch;
        client.anonymous = r.anonymous;
        client.sign = r.client_signs;
        stat_watch w;
        ext_run run = ext_logon(g, client);
        ASSERT_EQ(run.replies.size(), 4u) << r.what;
        const smb1_reply &chal = run.replies[1], &fin = run.replies[2];

        // One logon event: the account for a user logon, else the name the
        // client gave (none for an anonymous one).
        std::vector<event_rec> ev = g.events();
        ASSERT_EQ(ev.size(), 3u) << r.what << ": accepted, the logon, the disconnect";
        EXPECT_EQ(ev[1].kind, r.status == 0 ? tb1s_event_kind::logon_ok : tb1s_event_kind::logon_failed) << r.what;
        std::string account = r.user == "ALICE" ? "alice" : r.user;
        EXPECT_EQ(ev[1].user, r.status == 0 && !r.as_guest ? account : r.anonymous ? "" : r.user) << r.what;
        EXPECT_EQ(ev[1].guest, r.as_guest || r.anonymous || r.user.empty() ? 1 : 0) << r.what;
        EXPECT_EQ(ev[1].peer, "127.0.0.1") << r.what;

        EXPECT_EQ(chal.status, NT_STATUS_MORE_PROCESSING_REQUIRED) << r.what;
        EXPECT_EQ(chal.uid, 1) << r.what;
        EXPECT_EQ(chal.wc, 4) << r.what;
        EXPECT_EQ(chal.word(0), 0x00FF) << r.what;
        EXPECT_EQ(chal.word(2), 0) << r.what << ": Action";
        bytes blob = reply_blob(chal);
        EXPECT_EQ(blob[0], r.spnego ? 0xA1 : 'N') << r.what << ": a negTokenResp, or the bare message";
        EXPECT_EQ(to_hex(chal.data), to_hex(cat({blob, server_texts()}))) << r.what << ": the texts in both forms";
        EXPECT_EQ(chal.flags2 & 0x8000, 0) << r.what << ": the texts are 8-bit";
        EXPECT_EQ(to_hex(chal.signature), "0000000000000000") << r.what;

        EXPECT_EQ(fin.status, r.status) << r.what;
        EXPECT_EQ(fin.uid, 1) << r.what;
        if (r.status != 0) {
            EXPECT_EQ(to_hex(body(fin)), "03ff00000000000000") << r.what;
            EXPECT_EQ(w.delta(STAT_LOGON_FAILED), 1) << r.what;
            EXPECT_EQ(w.delta(STAT_SESSIONS) + w.delta(STAT_GUEST_SESSIONS), 0) << r.what;
            continue;
        }
        EXPECT_EQ(fin.wc, 4) << r.what;
        EXPECT_EQ(fin.word(2), r.as_guest ? 1 : 0) << r.what << ": Action";
        tb1s_buf done{};
        tb1s_spnego_done(&done);
        bytes want = r.spnego ? cat({bytes(done.data, done.data + done.len), server_texts()}) : server_texts();
        tb1s_buf_free(&done);
        EXPECT_EQ(fin.word(3), r.spnego ? 23 : 0) << r.what;
        EXPECT_EQ(fin.byte_count, want.size()) << r.what;
        EXPECT_EQ(to_hex(fin.data), to_hex(want)) << r.what;
        EXPECT_EQ(w.delta(STAT_SESSIONS), r.as_guest ? 0 : 1) << r.what;
        EXPECT_EQ(w.delta(STAT_GUEST_SESSIONS), r.as_guest ? 1 : 0) << r.what;
        EXPECT_EQ(w.delta(STAT_SIGN_REQUIRED_SESSIONS), required ? 1 : 0) << r.what;
        EXPECT_EQ(w.delta(STAT_LOGON_FAILED), 0) << r.what;

        // Signing starts with the final reply (sequence number 1, the logon
        // request being 0) when the option requires it or a user asks for
        // it. A user's key signs; a guest's key is zero unless the empty
        // password verified.
        const smb1_reply &after = run.replies[3];
        if (!required && !(r.client_signs && !r.as_guest)) {
            EXPECT_EQ(to_hex(fin.signature), "0000000000000000") << r.what;
            EXPECT_EQ(to_hex(after.signature), "0000000000000000") << r.what;
        } else {
            bytes key = r.as_guest ? bytes(16, 0) : run.key;
            EXPECT_EQ(fin.flags2 & 0x0004, 0x0004) << r.what;
            EXPECT_EQ(to_hex(fin.signature), to_hex(smb1_signature(key, fin.raw, 1))) << r.what;
            EXPECT_EQ(to_hex(after.signature), to_hex(smb1_signature(key, after.raw, 3))) << r.what;
        }
    }
}

// With guests on, an AUTHENTICATE_MESSAGE that does not parse is not a
// guest logon.
TEST(SessionSetup, MalformedAuthenticateIsInvalidParameterOnBothPaths)
{
    for (const char *guest : {"on", "off"}) {
        smb1_world g;
        g.set("guest", guest);
        g.user("alice", "secret");
        ntlm_creds creds;
        creds.user = "alice";
        creds.password = "secret";
        session_rig rig(g);
        smb1_reply nego = rig.serve(negotiate_request());
        bytes key;
        bytes m = ntlm_authenticate(ntlm_in(reply_blob(nego)), creds, &key);
        m.resize(m.size() - 10);  // the EncryptedRandomSessionKey field reaches past the end
        stat_watch w;
        smb1_reply p = rig.serve(setup_ext_request(spnego_wrap_resp(m)));
        EXPECT_EQ(p.status, NT_STATUS_INVALID_PARAMETER) << guest;
        EXPECT_EQ(w.delta(STAT_LOGON_FAILED), 1) << guest;
        EXPECT_EQ(rig.s->logged_on, 0) << guest;
    }
}

// Only a challenge the connection's NEGOTIATE issued can verify an account:
// without one the session's challenge is not fresh (all zero), and a
// response to it could have been collected in advance. Guests still log on.
TEST(SessionSetup, AccountLogonWithoutNegotiateIsRefused)
{
    smb1_world g;
    g.set("guest", "off");
    g.user("alice", "secret");
    ntlm_creds creds;
    creds.user = "alice";
    creds.password = "secret";
    for (bool negotiated : {true, false}) {  // the same client, with and without a NEGOTIATE first
        session_rig rig(g);
        if (negotiated)
            rig.serve(negotiate_request());
        smb1_reply chal = rig.serve(setup_ext_request(spnego_wrap_init(ntlm_negotiate())));
        ASSERT_EQ(chal.status, NT_STATUS_MORE_PROCESSING_REQUIRED);
        bytes key;
        stat_watch w;
        smb1_reply p = rig.serve(setup_ext_request(spnego_wrap_resp(ntlm_authenticate(ntlm_in(reply_blob(chal)),
                                                                                       creds, &key))));
        EXPECT_EQ(p.status, negotiated ? 0u : NT_STATUS_LOGON_FAILURE) << negotiated;
        EXPECT_EQ(rig.s->logged_on, negotiated ? 1 : 0) << negotiated;
        EXPECT_EQ(w.delta(STAT_LOGON_FAILED), negotiated ? 0 : 1) << negotiated;
    }

    // The 13-word form answers the challenge in the session, issued or not.
    g.set("ntlm_timecheck", "off");
    const bytes owf = ntowfv2("alice", "", "secret");
    for (bool negotiated : {true, false}) {
        session_rig rig(g);
        if (negotiated)
            rig.serve(negotiate_request());
        bytes challenge(rig.s->challenge, rig.s->challenge + 8);
        EXPECT_EQ(challenge == bytes(8, 0), !negotiated);
        bytes nt = ntlmv2_response(owf, challenge, bytes(8, 0xAA), 0, av_pairs({{0, {}}}));
        smb1_reply p = rig.serve(setup_nonext_request(lmv2_response(owf, challenge, bytes(8, 0xAA)), nt, "alice"));
        EXPECT_EQ(p.status, negotiated ? 0u : NT_STATUS_LOGON_FAILURE) << negotiated;
        EXPECT_EQ(rig.s->logged_on, negotiated ? 1 : 0) << negotiated;
    }

    g.set("guest", "on");
    session_rig guest(g);
    smb1_reply p = guest.serve(setup_nonext_request({}, {}));
    EXPECT_EQ(p.status, 0u) << "a guest proves nothing, so needs no challenge";
    EXPECT_EQ(guest.s->guest, 1);
}

// A client that takes the challenge from the NEGOTIATE reply and logs on in
// one leg gets no UID.
TEST(SessionSetup, SingleLegLogonKeepsUidZero)
{
    smb1_world g;
    g.set("guest", "off");
    g.user("alice", "secret");
    ntlm_creds creds;
    creds.user = "alice";
    creds.password = "secret";
    session_rig rig(g);
    smb1_reply nego = rig.serve(negotiate_request());
    bytes key;
    smb1_reply p = rig.serve(setup_ext_request(spnego_wrap_resp(ntlm_authenticate(ntlm_in(reply_blob(nego)), creds,
                                                                                   &key))));
    EXPECT_EQ(p.status, 0u);
    EXPECT_EQ(p.uid, 0);
    EXPECT_EQ(rig.s->logged_on, 1);
    EXPECT_EQ(to_hex(bytes(rig.s->sign_key, rig.s->sign_key + 16)), to_hex(key));
}

// One request each after a NEGOTIATE; every refusal has the same short form
// and is counted, in NT and DOS form.
TEST(SessionSetup, RefusedRequests)
{
    smb1_world g;
    g.set("guest", "on");
    g.user("alice", "secret");  // the 13-word rows name her: a declared user is never a guest
    auto ext = [](const bytes &blob) { return setup_ext_request(blob); };
    auto words_only = [](int wc, size_t nbytes) {
        smb1_request r;
        r.cmd = 0x73;
        r.words = bytes(nbytes, 0);
        r.wc = wc;
        r.omit_byte_count = true;
        return r;
    };
    bytes nego = ntlm_negotiate();
    bytes type2 = nego;
    type2[8] = 2;
    smb1_request blob_past_end = ext(spnego_wrap_init(nego));
    blob_past_end.words[14] = 0xFF;  // SecurityBlobLength 255 and ByteCount 0
    blob_past_end.byte_count = 0;
    smb1_request bc_over_body = ext(spnego_wrap_init(nego));
    bc_over_body.byte_count = 4000;  // ignored: SecurityBlobLength is used
    smb1_request bc_too_big = ext(spnego_wrap_init(nego));
    bc_too_big.data.resize(40);  // the message ends inside the ByteCount's bytes
    bc_too_big.byte_count = 60;
    smb1_request empty_blob = ext({});
    empty_blob.data = {0, 0};  // SecurityBlobLength 0, ByteCount 2
    empty_blob.byte_count = 0;
    smb1_request bare11 = ext(bytes(nego.begin(), nego.begin() + 11));
    bare11.data.resize(11);  // ByteCount names the blob alone
    struct row {
        const char *what;
        smb1_request r;
        uint32_t nt, dos;  // 0: not refused
    } rows[] = {
        {"WordCount 0", words_only(0, 0), NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID},
        {"WordCount 11", words_only(11, 22), NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID},
        {"WordCount 14", words_only(14, 28), NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID},
        {"12 words, no ByteCount", words_only(12, 24), NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID},
        {"12 words, ByteCount, one blob byte", words_only(12, 27), NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID},
        {"blob past the end", blob_past_end, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID},
        {"ByteCount past the end", bc_too_big, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID},
        {"ByteCount over the body", bc_over_body, 0, 0},
        {"empty blob", empty_blob, NT_STATUS_LOGON_FAILURE, TB1S_DOS_BAD_PW},
        {"blob of zero bytes", ext({0, 0}), NT_STATUS_LOGON_FAILURE, TB1S_DOS_BAD_PW},
        {"blob of garbage", ext(from_hex("3003020100")), NT_STATUS_LOGON_FAILURE, TB1S_DOS_BAD_PW},
        {"mechTypes without NTLMSSP", ext(from_hex("601d06062b0601050502a0133011a00f300d06092a864886f712010202")),
         NT_STATUS_LOGON_FAILURE, TB1S_DOS_BAD_PW},
        {"token that is not NTLMSSP", ext(spnego_wrap_resp(from_hex("4e544c4d5353500101000000"))), NT_STATUS_LOGON_FAILURE,
         TB1S_DOS_BAD_PW},
        {"NTLMSSP token of 11 bytes", ext(spnego_wrap_resp(bytes(nego.begin(), nego.begin() + 11))), NT_STATUS_LOGON_FAILURE,
         TB1S_DOS_BAD_PW},
        {"bare NTLMSSP of 11 bytes", bare11, NT_STATUS_LOGON_FAILURE, TB1S_DOS_BAD_PW},
        {"message type 2", ext(spnego_wrap_init(type2)), NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID},
        {"13 words, lengths past the end", setup_nonext_request(bytes(24, 1), bytes(200, 2), "alice"), 0, 0},
        {"13 words, NTLMv1 response", setup_nonext_request(bytes(24, 1), bytes(24, 2), "alice"), NT_STATUS_LOGON_FAILURE, TB1S_DOS_BAD_PW},
        {"13 words, LM of 23 bytes", setup_nonext_request(bytes(23, 1), bytes(60, 2), "alice"), NT_STATUS_LOGON_FAILURE, TB1S_DOS_BAD_PW},
        {"13 words, NT of 23 bytes", setup_nonext_request(bytes(24, 1), bytes(23, 2), "alice"), NT_STATUS_LOGON_FAILURE, TB1S_DOS_BAD_PW},
        {"13 words, responses of no password", setup_nonext_request(bytes(24, 1), bytes(60, 2), "alice"), NT_STATUS_LOGON_FAILURE, TB1S_DOS_BAD_PW},
    };
    // Lengths that claim 20 bytes more than the message holds.
    rows[16].r.words[14] = 24;
    rows[16].r.words[16] = 220 - 24;
    rows[16].r.data.resize(100);
    rows[16].nt = NT_STATUS_INVALID_PARAMETER;
    rows[16].dos = TB1S_DOS_INVALID;
    for (const row &r : rows) {
        for (bool nt : {true, false}) {
            std::string what = std::string(r.what) + (nt ? " (NT)" : " (DOS)");
            session_rig rig(g);
            rig.serve(negotiate_request());
            smb1_request q = r.r;
            q.flags2 = uint16_t(nt ? (q.flags2 | 0x4000) : (q.flags2 & ~0x4000));
            stat_watch w;
            smb1_reply p = rig.serve(q);
            if (r.nt == 0) {
                EXPECT_EQ(p.status, NT_STATUS_MORE_PROCESSING_REQUIRED) << what << ": always in NT form";
                continue;
            }
            EXPECT_EQ(p.status, nt ? r.nt : r.dos) << what;
            EXPECT_EQ(to_hex(body(p)), "03ff00000000000000") << what;
            EXPECT_EQ(w.delta(STAT_LOGON_FAILED), 1) << what;
            EXPECT_EQ(rig.s->logon_failures, 1) << what;
            EXPECT_EQ(rig.s->logged_on, 0) << what;
        }
    }
}

// Blobs without an NTLMSSP message get the challenge, always wrapped; the
// NTLMSSP identifier alone in GSS-API framing marks a bare-NTLMSSP client.
TEST(SessionSetup, BlobsWithoutTokenGetAWrappedChallenge)
{
    smb1_world g;
    struct row {
        const char *what;
        bytes blob;
    } rows[] = {
        {"negTokenInit without mechToken", from_hex("601c06062b0601050502a0123010a00e300c060a2b06010401823702020a")},
        {"GSS-API NTLMSSP identifier", from_hex("600c060a2b06010401823702020a")},
    };
    for (const row &r : rows) {
        session_rig rig(g);
        smb1_reply nego = rig.serve(negotiate_request());
        smb1_reply p = rig.serve(setup_ext_request(r.blob));
        EXPECT_EQ(p.status, NT_STATUS_MORE_PROCESSING_REQUIRED) << r.what;
        bytes blob = reply_blob(p);
        ASSERT_FALSE(blob.empty()) << r.what;
        EXPECT_EQ(blob[0], 0xA1) << r.what;
        bytes chal, info;
        EXPECT_TRUE(read_challenge(ntlm_in(blob), &chal, &info)) << r.what;
        EXPECT_EQ(p.data.size(), blob.size() + 43u) << r.what;
    }
}

// The 13-word form with LMv2 and NTLMv2 responses, and anonymous.
TEST(SessionSetup, NonExtendedLogons)
{
    const bytes client_chal(8, 0x5A);
    struct row {
        const char *what;
        const char *guest;
        const char *signing;
        std::string password;  // for alice; empty with anonymous
        bool anonymous;
        bool client_signs;     // the request carries FLAGS2 0x0004
        uint32_t status;
        uint16_t action;
    } rows[] = {
        {"NTLMv2 and LMv2", "off", "enabled", "secret", false, false, 0, 0},
        {"NTLMv2 and LMv2, signing required", "on", "required", "secret", false, false, 0, 0},
        {"NTLMv2 and LMv2, client asks for signatures", "off", "enabled", "secret", false, true, 0, 0},
        {"wrong password", "off", "enabled", "wrong", false, false, NT_STATUS_LOGON_FAILURE, 0},
        {"anonymous, guests on", "on", "enabled", "", true, false, 0, 1},
        {"anonymous, guests off", "off", "enabled", "", true, false, NT_STATUS_LOGON_FAILURE, 0},
    };
    for (const row &r : rows) {
        smb1_world g;
        g.set("guest", r.guest);
        g.set("signing", r.signing);
        g.user("bob", "hunter2");
        g.user("alice", "secret");
        session_rig rig(g);
        smb1_reply nego = rig.serve(negotiate_request());
        bytes chal, info;
        ASSERT_TRUE(read_challenge(ntlm_in(reply_blob(nego)), &chal, &info));
        bytes owf = ntowfv2("alice", "", r.password);
        bytes nt = r.anonymous ? bytes{} : ntlmv2_response(owf, chal, client_chal, challenge_time(info), info);
        bytes lm = r.anonymous ? bytes{} : lmv2_response(owf, chal, client_chal);
        stat_watch w;
        smb1_request q = setup_nonext_request(lm, nt, r.anonymous ? "" : "alice");
        if (r.client_signs)
            q.flags2 |= 0x0004;
        smb1_reply p = rig.serve(q);
        EXPECT_EQ(p.status, r.status) << r.what;
        EXPECT_EQ(to_hex(body(p)), "03ff000000" + to_hex(le().u16(r.action)) + "0000") << r.what;
        EXPECT_EQ(rig.s->ext_sec, 0) << r.what;
        EXPECT_EQ(rig.s->client_bufsize, 16644u) << r.what;
        EXPECT_EQ(w.delta(STAT_SIGN_REQUIRED_SESSIONS), 0) << r.what;
        if (r.status != 0) {
            EXPECT_EQ(w.delta(STAT_LOGON_FAILED), 1) << r.what;
            EXPECT_EQ(p.uid, 0) << r.what;
            continue;
        }
        EXPECT_EQ(p.uid, 1) << r.what;
        EXPECT_EQ(w.delta(r.anonymous ? STAT_GUEST_SESSIONS : STAT_SESSIONS), 1) << r.what;
        bool signs = std::string(r.signing) == "required" || r.client_signs;
        smb1_reply after = rig.serve(echo_request());
        if (signs) {
            // This form signs with the session key followed by the NT response.
            bytes mac_key = session_base_key(owf, nt);
            mac_key.insert(mac_key.end(), nt.begin(), nt.end());
            EXPECT_EQ(to_hex(p.signature), to_hex(smb1_signature(mac_key, p.raw, 1))) << r.what;
            EXPECT_EQ(to_hex(after.signature), to_hex(smb1_signature(mac_key, after.raw, 3))) << r.what;
        } else {
            EXPECT_EQ(to_hex(p.signature), "0000000000000000") << r.what;
        }
        EXPECT_EQ(after.flags2 & 0x0002, 0) << r.what << ": no longer extended security";
    }
}

// One logon at a time; LOGOFF allows the next, with the next UID.
TEST(SessionSetup, AlreadyLoggedOnAndUidSequence)
{
    smb1_world g;
    g.set("guest", "on");
    session_rig rig(g);
    rig.serve(negotiate_request());
    ext_client client;
    std::vector<uint16_t> uids;
    for (int round = 0; round < 4; round++) {
        smb1_reply chal = rig.serve(client.negotiate_leg());
        uids.push_back(chal.uid);
        smb1_reply fin = rig.serve(client.authenticate_leg(reply_blob(chal)));
        EXPECT_EQ(fin.status, 0u);
        uids.push_back(fin.uid);

        for (bool nt : {true, false}) {
            stat_watch w;
            smb1_request again = client.negotiate_leg();
            if (!nt)
                again.flags2 &= uint16_t(~0x4000);
            smb1_reply p = rig.serve(again);
            EXPECT_EQ(p.status, nt ? NT_STATUS_REQUEST_NOT_ACCEPTED : TB1S_DOS_SRV_REFUSED);
            EXPECT_EQ(to_hex(body(p)), "03ff00000000000000");
            EXPECT_EQ(w.delta(STAT_LOGON_FAILED), 0);
            EXPECT_EQ(rig.s->logged_on, 1);
            EXPECT_EQ(rig.s->logon_failures, 0);
        }
        smb1_reply off = rig.serve(logoff());
        EXPECT_EQ(off.uid, 0);
    }
    EXPECT_EQ(uids, (std::vector<uint16_t>{1, 1, 2, 2, 3, 3, 4, 4})) << "a new UID for every logon after a LOGOFF";
}

// The connection ends after the failure that reaches max_login_failures;
// failures on other connections do not count.
TEST(SessionSetup, FailureLimitClosesTheConnection)
{
    smb1_world g;
    g.set("max_login_failures", "3");
    smb1_request bad = setup_ext_request(from_hex("3003020100"));
    for (int round = 0; round < 2; round++) {
        stat_watch w;
        conn c(g);
        c.feed(smb1_frame(negotiate_request()));
        c.feed(smb1_frame(bad)).feed(smb1_frame(bad)).feed(smb1_frame(echo_request()));
        c.feed(smb1_frame(bad)).feed(smb1_frame(bad)).feed(smb1_frame(echo_request()));
        c.run();
        std::vector<smb1_reply> got = replies_of(c.writes);
        ASSERT_EQ(got.size(), 5u) << "NEGOTIATE, two failures, ECHO, the third failure";
        EXPECT_EQ(got[3].cmd, 0x2B);
        EXPECT_EQ(got[4].status, NT_STATUS_LOGON_FAILURE);
        EXPECT_EQ(w.delta(STAT_LOGON_FAILED), 3);
    }
}

// The client's MaxBufferSize is kept from either form, also from a refused
// request.
TEST(SessionSetup, ClientBufferSizeIsRecorded)
{
    smb1_world g;
    session_rig rig(g);
    smb1_request r = setup_ext_request(from_hex("3003020100"));
    r.words[4] = 0x34;
    r.words[5] = 0x12;
    rig.serve(r);
    EXPECT_EQ(rig.s->client_bufsize, 0x1234u);
    EXPECT_EQ(rig.s->ext_sec, 1);
}

}  // namespace

namespace {

// A session after a NEGOTIATE without extended security, for the 13 words.
struct nonext_rig {
    session_rig rig;
    bytes chal;
    explicit nonext_rig(test_world &g) : rig(g)
    {
        smb1_request n = negotiate_request();
        n.flags2 &= uint16_t(~0x0800);
        EXPECT_EQ(rig.serve(n).status, 0u);
        chal.assign(rig.s->challenge, rig.s->challenge + 8);
    }
};

// The 13-word form as clients send it: Unicode or OEM texts, with or
// without the pad byte; NTLMv2 keyed with the domain sent or the empty
// one; an LMv2 response that is empty, zero or wrong beside a valid
// NTLMv2 one, or valid alone; the time from the NTLMv2 blob's header,
// with or without an MsvAvTimestamp pair; a zero time fails the check.
TEST(SessionSetup, NonExtendedVariants)
{
    const bytes cc(8, 0x77);
    const int64_t now = 1000000000;
    struct row {
        const char *what;
        nonext_texts texts;
        std::string hash_domain;  // the domain the client keyed NTOWFv2 with
        int lm;                   // 0 valid LMv2, 1 none, 2 24 zero bytes, 3 wrong, 4 LMv2 alone (no NT)
        int64_t blob_time;        // Unix time in the blob's header; 0 writes FILETIME 0
        bool av_time;             // an MsvAvTimestamp pair besides
        uint32_t status;
    } rows[] = {
        {"Unicode, pad, domain sent", {"alice", "OFFICE"}, "OFFICE", 0, now, false, 0},
        {"Unicode, no pad", {"alice", "OFFICE", true, false}, "OFFICE", 0, now, false, 0},
        {"OEM texts", {"alice", "OFFICE", false}, "OFFICE", 0, now, false, 0},
        {"OEM, name in upper case", {"ALICE", "OFFICE", false}, "OFFICE", 0, now, false, 0},
        {"keyed with the empty domain", {"alice", "OFFICE"}, "", 0, now, false, 0},
        {"keyed with another domain", {"alice", "OFFICE"}, "ELSEWHERE", 0, now, false, NT_STATUS_LOGON_FAILURE},
        {"no LMv2, as the kernel sends", {"alice", "WORKGROUP"}, "WORKGROUP", 1, now, false, 0},
        {"an LMv2 of zeros", {"alice", "WORKGROUP"}, "WORKGROUP", 2, now, false, 0},
        {"a wrong LMv2 beside a valid NTLMv2", {"alice", "WORKGROUP"}, "WORKGROUP", 3, now, false, 0},
        {"LMv2 alone", {"alice", "WORKGROUP"}, "WORKGROUP", 4, now, false, 0},
        {"an AV timestamp beside the header's", {"alice", ""}, "", 0, now, true, 0},
        {"the header's time 3 hours off", {"alice", ""}, "", 0, now - 3 * 3600, false, NT_STATUS_LOGON_FAILURE},
        {"a zero time", {"alice", ""}, "", 0, 0, false, NT_STATUS_LOGON_FAILURE},
    };
    for (const row &r : rows) {
        smb1_world g;
        g.set("guest", "off");
        g.set("clock", std::to_string(now));
        g.user("alice", "secret");
        nonext_rig n(g);
        bytes owf = ntowfv2("ALICE", r.hash_domain, "secret");
        std::vector<av_pair> av = {{2, utf16le(r.texts.domain)}, {1, utf16le("PC")}};
        if (r.av_time)
            av.push_back({7, filetime_bytes(filetime_of(now))});
        av.push_back({0, {}});
        bytes nt = ntlmv2_response(owf, n.chal, cc, r.blob_time ? filetime_of(r.blob_time) : 0, av_pairs(av));
        bytes lm = r.lm == 1 ? bytes{} : r.lm == 2 ? bytes(24, 0) : r.lm == 3 ? bytes(24, 0x42)
                                                                              : lmv2_response(owf, n.chal, cc);
        if (r.lm == 4)
            nt.clear();
        smb1_request q = setup_nonext_request(lm, nt, r.texts);
        q.flags2 |= 0x0004;
        smb1_reply p = n.rig.serve(q);
        EXPECT_EQ(p.status, r.status) << r.what;
        if (r.status != 0)
            continue;
        EXPECT_EQ(p.word(2), 0) << r.what << ": Action";
        // Signed with the session key and the response that verified.
        bytes verified = nt.empty() ? lm : nt;
        bytes key = hmac_md5(owf, bytes(verified.begin(), verified.begin() + 16));
        EXPECT_EQ(to_hex(p.signature), to_hex(smb1_signature(cat({key, verified}), p.raw, 1))) << r.what;
        EXPECT_EQ(g.events_of(tb1s_event_kind::logon_ok).at(0).user, "alice") << r.what;
    }
}

// The 10-word form of the LANMAN dialects: guests as in the other forms;
// a user with the LM response under legacy_auth=lm; with clear-text
// passwords (legacy_auth=plaintext) the password as typed or upper-cased.
// A failure is ERRSRV/ERRbadpw, as clients of these dialects know it.
TEST(SessionSetup, LanmanLogons)
{
    const uint32_t k_bad_password = tb1s_dos(TB1S_ERRSRV, 2);
    struct row {
        const char *what;
        const char *legacy;
        std::string user;
        int password;  // 0 none, 1 the LM response, 2 clear as typed, 3 clear upper-cased, 4 clear and wrong
        uint32_t status;
        uint16_t action;
    } rows[] = {
        {"guest, no name", "off", "", 0, 0, 1},
        {"guest by name", "off", "guest", 0, 0, 1},
        {"unknown name", "lm", "nobody", 1, 0, 1},
        {"LM response, legacy_auth=lm", "lm", "alice", 1, 0, 0},
        {"LM response, legacy_auth=off", "off", "alice", 1, k_bad_password, 0},
        {"clear text as typed", "plaintext", "alice", 2, 0, 0},
        {"clear text upper-cased", "plaintext", "ALICE", 3, 0, 0},
        {"clear text, wrong", "plaintext", "alice", 4, k_bad_password, 0},
    };
    for (const row &r : rows) {
        smb1_world g;
        g.set("guest", "on");
        g.set("legacy_auth", r.legacy);
        g.user("alice", "Pass word");
        session_rig rig(g);
        smb1_request n = negotiate_request({"LANMAN2.1"});
        n.flags2 = 0x0001;
        ASSERT_EQ(rig.serve(n).status, 0u) << r.what;
        bytes chal(rig.s->challenge, rig.s->challenge + 8);
        bytes pw;
        if (r.password == 1)
            pw = desl(lm_hash("Pass word"), chal);
        else if (r.password >= 2)
            pw = le().ascii(r.password == 2 ? "Pass word" : r.password == 3 ? "PASS WORD" : "pass word");
        smb1_reply p = rig.serve(setup_lanman_request(pw, r.user, "OFFICE"));
        EXPECT_EQ(p.status, r.status) << r.what;
        EXPECT_EQ(to_hex(body(p)), "03ff000000" + to_hex(le().u16(r.action)) + "0000") << r.what;
        EXPECT_EQ(rig.s->logged_on, r.status == 0 ? 1 : 0) << r.what;
        EXPECT_EQ(rig.s->guest, r.action) << r.what;
        EXPECT_EQ(p.uid, r.status == 0 ? 1 : 0) << r.what;
    }
}

// The logon of a core tree connect: no password or an unknown one is a
// guest while guests are allowed; a declared user's password, checked
// exactly and only under legacy_auth=plaintext, logs on as that user.
TEST(SessionSetup, CoreTreeLogons)
{
    struct row {
        const char *what;
        const char *guest, *legacy;
        std::string password;
        bool ok, as_guest;
        std::string account;
        const char *hash;  // a kind refused by legacy_auth alone, named in the event
    } rows[] = {
        {"no password, guests on", "on", "off", "", true, true, "", ""},
        {"no password, guests off", "off", "plaintext", "", false, false, "", ""},
        {"bob's password", "off", "plaintext", "b0b pass", true, false, "bob", ""},
        {"alice's password", "on", "plaintext", "Alice", true, false, "alice", ""},
        {"alice's upper-cased: not hers", "off", "plaintext", "ALICE", false, false, "", ""},
        {"unknown password, guests on", "on", "plaintext", "nope", true, true, "", ""},
        {"unknown password, guests off", "off", "plaintext", "nope", false, false, "", ""},
        {"a password not checked, guests on", "on", "lm", "Alice", true, true, "", ""},
        {"a password not checked, guests off", "off", "lm", "Alice", false, false, "", "clear text"},
    };
    for (const row &r : rows) {
        smb1_world g;
        g.set("guest", r.guest);
        g.set("legacy_auth", r.legacy);
        g.user("alice", "Alice");
        g.user("bob", "b0b pass");
        session_rig rig(g);
        rig.s->flags2 = 0x4001;
        stat_watch w;
        tb1s_reply rep;
        rep_begin(rig.s, &rep);
        bytes pw = le().ascii(r.password);
        bool ok = logon_core_tree(rig.s, &rep, pw);
        uint32_t status = ld32le(rep.buf.data + 5);
        tb1s_buf_free(&rep.buf);
        EXPECT_EQ(ok, r.ok) << r.what;
        EXPECT_EQ(status, r.ok ? 0u : NT_STATUS_LOGON_FAILURE) << r.what;
        EXPECT_EQ(rig.s->logged_on, r.ok ? 1 : 0) << r.what;
        EXPECT_EQ(rig.s->guest, r.as_guest ? 1 : 0) << r.what;
        if (r.ok) {
            EXPECT_EQ(w.delta(r.as_guest ? STAT_GUEST_SESSIONS : STAT_SESSIONS), 1) << r.what;
            EXPECT_EQ(g.events_of(tb1s_event_kind::logon_ok).at(0).user, r.account) << r.what;
            continue;
        }
        EXPECT_EQ(w.delta(STAT_LOGON_FAILED), 1) << r.what;
        EXPECT_EQ(g.events_of(tb1s_event_kind::logon_failed).at(0).hash, r.hash) << r.what;
    }
}

// The throttle: failed logons from 127.0.0.1 block it after
// max_address_failures; then its logons are refused unchecked, a right
// password too, each counted and the first reported; 127.0.0.2 is not
// slowed. Anonymous failures tried no password and do not count (nor do
// refusals of a hash type: LegacyAuth.EachKindInEachFormAtEachLevel).
TEST(SessionSetup, BlockedAddressIsRefusedUnchecked)
{
    smb1_world g;
    g.set("guest", "off");
    g.set("max_address_failures", "3");
    g.set("max_login_failures", "100");
    g.user("alice", "secret");
    auto peer = [](uint8_t last) {
        tb1s_ip ip{};
        ip.family = 4;
        ip.addr[0] = 127;
        ip.addr[3] = last;
        return ip;
    };
    auto logon = [&](session_rig &rig, const std::string &password, bool anonymous = false) {
        ext_client c;
        c.creds.user = "alice";
        c.creds.password = password;
        c.anonymous = anonymous;
        smb1_reply chal = rig.serve(c.negotiate_leg());
        return rig.serve(c.authenticate_leg(reply_blob(chal))).status;
    };
    session_rig attacker(g);
    attacker.s->peer = peer(1);
    attacker.serve(negotiate_request());
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(logon(attacker, "", true), NT_STATUS_LOGON_FAILURE) << "anonymous " << i;
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(logon(attacker, "guess" + std::to_string(i)), NT_STATUS_LOGON_FAILURE);
    EXPECT_TRUE(g.events_of(tb1s_event_kind::logon_blocked).empty()) << "two checked failures of three";
    EXPECT_EQ(logon(attacker, "guess2"), NT_STATUS_LOGON_FAILURE);

    stat_watch w;
    for (const char *password : {"secret", "wrong", "secret"})
        EXPECT_EQ(logon(attacker, password), NT_STATUS_LOGON_FAILURE) << password << " while blocked";
    EXPECT_EQ(attacker.s->logged_on, 0);
    EXPECT_EQ(w.delta(STAT_LOGON_BLOCKED), 3);
    EXPECT_EQ(w.delta(STAT_LOGON_FAILED), 0) << "blocked refusals are counted apart";
    std::vector<event_rec> blocked = g.events_of(tb1s_event_kind::logon_blocked);
    ASSERT_EQ(blocked.size(), 1u) << "reported once per block";
    EXPECT_EQ(blocked[0].user, "alice");

    session_rig other(g);
    other.s->peer = peer(2);
    tb1s_strlcpy(other.s->client_text, "127.0.0.2", sizeof other.s->client_text);
    other.serve(negotiate_request());
    EXPECT_EQ(logon(other, "secret"), 0u) << "another address";
    EXPECT_EQ(other.s->logged_on, 1);
}

}  // namespace
