// Whole conversations through the real runner, as each kind of client
// holds them: a NEGOTIATE in its dialect's form, the logon of that form
// computed from the server's answer, a tree connect and an ECHO; and the
// guest mapping table across the three logon forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfg/stats.h"
#include "files.h"
#include "logon.h"

using namespace tb1s;
using namespace tb1s_test;

namespace {

enum class form { ntlmssp, nt13, lanman10, lanman10_clear };

const char *form_name(form f)
{
    switch (f) {
    case form::ntlmssp:
        return "NTLMSSP";
    case form::nt13:
        return "13 words";
    case form::lanman10:
        return "10 words";
    case form::lanman10_clear:
        return "10 words, clear text";
    }
    return "?";
}

// A client of one form: what it offers, and each request computed from the
// reply before it.
struct client {
    form f;
    std::string user, password;
    std::vector<std::string> dialects;
    uint16_t flags2;
    bytes chal, info;  // from the NEGOTIATE answer

    client(form fm, std::string u, std::string p) : f(fm), user(std::move(u)), password(std::move(p))
    {
        switch (f) {
        case form::ntlmssp:
            dialects = {"LANMAN2.1", "NT LM 0.12", "SMB 2.002"};
            flags2 = 0xC801;
            break;
        case form::nt13:
            dialects = {"LANMAN2.1", "NT LM 0.12"};
            flags2 = 0xC001;
            break;
        case form::lanman10:
            dialects = {"PC NETWORK PROGRAM 1.0", "LANMAN1.0", "LM1.2X002", "LANMAN2.1"};
            flags2 = 0x0001;
            break;
        case form::lanman10_clear:
            dialects = {"PC NETWORK PROGRAM 1.0", "LANMAN1.0"};
            flags2 = 0x0001;
            break;
        }
    }

    smb1_request negotiate() const
    {
        smb1_request r = negotiate_request(dialects);
        r.flags2 = flags2;
        return r;
    }

    // The logon, from the NEGOTIATE answer.
    smb1_request logon(const smb1_reply &nego)
    {
        if (f == form::ntlmssp) {
            ntlm_creds c;
            c.user = user;
            c.password = password;
            c.domain = "WORKGROUP";
            bytes key;
            bytes m = user.empty() && password.empty() ? bytes{} : ntlm_authenticate(ntlm_in(reply_blob(nego)), c, &key);
            if (m.empty()) {
                auth_fields anon;
                anon.lm = {0};
                anon.flags = 0x62000A05;
                m = authenticate_message(anon);
            }
            return setup_ext_request(spnego_wrap_resp(m));
        }
        chal.assign(nego.data.begin(), nego.data.begin() + std::min<size_t>(8, nego.data.size()));
        if (f == form::nt13) {
            bytes owf = ntowfv2(user, "WORKGROUP", password);
            bytes nt = ntlmv2_response(owf, chal, bytes(8, 0x21), filetime_of(1000000000),
                                       av_pairs({{2, utf16le("WORKGROUP")}, {0, {}}}));
            smb1_request r = setup_nonext_request(lmv2_response(owf, chal, bytes(8, 0x21)), nt,
                                                  nonext_texts{user, "WORKGROUP"});
            r.flags2 = flags2;
            return r;
        }
        bytes pw = f == form::lanman10_clear ? bytes(le().ascii(password)) : desl(lm_hash(password), chal);
        return setup_lanman_request(password.empty() ? bytes{} : pw, user, "WORKGROUP");
    }

    smb1_request tree() const
    {
        smb1_request r = tree_req("\\\\A\\pub", flags2 & 0x8000 ? 0xC001 : uint16_t(flags2));
        r.flags2 = flags2 & uint16_t(~0x0800);
        return r;
    }
};

// The conversation: NEGOTIATE, the logon, a tree connect, an ECHO.
std::vector<smb1_reply> converse_as(test_world &w, client &c)
{
    dialogue d(w);
    int step = 0;
    d.next = [&](const bytes &msg) -> bytes {
        smb1_reply r;
        if (!parse_reply(msg, &r))
            return {};
        switch (step++) {
        case 0:
            return smb1_frame(c.logon(r));
        case 1:
            return smb1_frame(c.tree());
        case 2: {
            smb1_request e = echo_request();
            e.flags2 = c.flags2 & uint16_t(~0x0800);
            return smb1_frame(e);
        }
        default:
            return {};
        }
    };
    d.run(smb1_frame(c.negotiate()));
    return replies_of(d.sent);
}

struct sim_world : smb1_world {
    temp_dir dir;
    share_set shares;
    sim_world()
    {
        set("clock", "1000000000");
        dir.write("a.txt", "abc");
        EXPECT_EQ(shares.add("pub", dir.path), 0);
    }
};

// Each form of client reaches a tree; every reply of its conversation
// carries only FLAGS2 bits it uses (extended security for the NTLMSSP
// client alone, NT statuses only for those that asked for them).
TEST(LogonSim, EachFormReachesATree)
{
    for (form f : {form::ntlmssp, form::nt13, form::lanman10, form::lanman10_clear}) {
        sim_world g;
        g.set("guest", "off");
        g.set("legacy_auth", f == form::lanman10_clear ? "plaintext" : f == form::lanman10 ? "lm" : "off");
        g.user("alice", "Pa55word");
        client c(f, "alice", "Pa55word");
        stat_watch w;
        std::vector<smb1_reply> got = converse_as(g, c);
        ASSERT_EQ(got.size(), 4u) << form_name(f);
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].status, 0u) << form_name(f) << " reply " << i;
            uint16_t extra = uint16_t(got[i].flags2 & ~c.flags2 & ~0x8004);
            EXPECT_EQ(extra, 0) << form_name(f) << " reply " << i << ": FLAGS2 " << got[i].flags2;
        }
        EXPECT_EQ(got[0].wc, f == form::ntlmssp || f == form::nt13 ? 17 : 13) << form_name(f);
        EXPECT_EQ(got[0].flags2 & 0x0800, f == form::ntlmssp ? 0x0800 : 0) << form_name(f);
        EXPECT_EQ(got[1].word(2), 0) << form_name(f) << ": a user, not a guest";
        EXPECT_EQ(w.delta(STAT_SESSIONS), 1) << form_name(f);
        EXPECT_EQ(w.delta(STAT_TREES), 1) << form_name(f);
        EXPECT_EQ(w.delta(STAT_NEGOTIATE), 0) << form_name(f);
    }
}

// The guest mapping table, the same in every logon form: while guests are
// allowed an empty name, "guest" in any case and an unknown name are
// guests whatever they send; a declared user is that user with the right
// password and a failure with a wrong one, never a guest. With guests off
// only the declared user with the right password gets in.
TEST(LogonSim, GuestMappingTable)
{
    enum end { user, guest, failed };
    struct row {
        const char *guests;
        std::string name, password;
        end e;
    } rows[] = {
        {"on", "", "", guest},
        {"on", "guest", "", guest},
        {"on", "GuEsT", "anything", guest},
        {"on", "nobody", "whatever", guest},
        {"on", "alice", "Pa55word", user},
        {"on", "ALICE", "Pa55word", user},
        {"on", "alice", "wrong", failed},
        {"off", "", "", failed},
        {"off", "guest", "", failed},
        {"off", "nobody", "whatever", failed},
        {"off", "alice", "Pa55word", user},
        {"off", "alice", "wrong", failed},
    };
    for (form f : {form::ntlmssp, form::nt13, form::lanman10}) {
        for (const row &r : rows) {
            std::string what = std::string(form_name(f)) + ", guests " + r.guests + ", '" + r.name + "' '" +
                               r.password + "'";
            sim_world g;
            g.set("guest", r.guests);
            g.set("legacy_auth", "lm");
            g.user("alice", "Pa55word");
            client c(f, r.name, r.password);
            std::vector<smb1_reply> got = converse_as(g, c);
            ASSERT_GE(got.size(), 3u) << what;
            const smb1_reply &logon = got[1], &tree = got[2];
            if (r.e == failed) {
                EXPECT_EQ(logon.status, f == form::lanman10 ? tb1s_dos(TB1S_ERRSRV, 2) : NT_STATUS_LOGON_FAILURE) << what;
                EXPECT_NE(tree.status, 0u) << what << ": no tree without a logon";
                ASSERT_EQ(g.events_of(tb1s_event_kind::logon_failed).size(), 1u) << what;
                EXPECT_EQ(g.events_of(tb1s_event_kind::logon_failed)[0].user, r.name) << what;
                continue;
            }
            EXPECT_EQ(logon.status, 0u) << what;
            EXPECT_EQ(logon.word(2), r.e == guest ? 1 : 0) << what << ": Action";
            EXPECT_EQ(tree.status, 0u) << what;
            std::vector<event_rec> ok = g.events_of(tb1s_event_kind::logon_ok);
            ASSERT_EQ(ok.size(), 1u) << what;
            EXPECT_EQ(ok[0].guest, r.e == guest ? 1 : 0) << what;
            EXPECT_EQ(ok[0].user, r.e == user ? "alice" : r.name) << what;
        }
    }
}

}  // namespace
