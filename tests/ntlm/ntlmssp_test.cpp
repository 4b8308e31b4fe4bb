/*
 * Tests the server side of NTLM: the CHALLENGE_MESSAGE builder, the password hashes, and a replay
 * of how the server handles one AUTHENTICATE_MESSAGE against one declared account. A scenario
 * holds what the test client hashes and sends and what the server holds. fields() turns it into
 * message fields, authenticate_message encodes them, and serve parses the message, decodes the
 * names, matches the account, checks the target names, verifies the response and exchanges the
 * key. serve returns an outcome that names the deciding step, so each row fixes both the verdict
 * and where it was reached. Each Verdicts row starts from a default scenario that logs on and
 * changes one thing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "crypto/crypto.h"
#include "crypto/pwhash.h"
#include "ntlm/ntlmssp.h"
#include "ntlm/verify.h"
#include "ntlm_client.h"
#include "support.h"
#include "util/text.h"

using namespace tb1s;

namespace {

using namespace tb1s_test;

// Published MS-NLMP NTLMv2 values.
const bytes k_chal = from_hex("0123456789abcdef");
// Every response built here uses a client challenge of eight 0xAA bytes.
const bytes k_client_chal = bytes(8, 0xAA);
const char *k_ntowf_hex = "0c868a403bfd7a93a3001ef22ef02e3f";
const char *k_lmv2_hex = "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa";

TEST(Type2, DefaultNameAtTimeZero)
{
    const bytes chal = from_hex("0102030405060708");
    bytes name = utf16le("TALVERNBEACON");
    bytes want = cat({bytes{'N', 'T', 'L', 'M', 'S', 'S', 'P', 0}, from_hex("02000000 0000000000000000 010688e0"),
                      chal, from_hex("0000000000000000 54005400 30000000 0200 1a00"), name, from_hex("0100 1a00"),
                      name, from_hex("03000000 04000000 07000800 00803ed5deb19d01 00000000")});
    ASSERT_EQ(want.size(), 132u);
    // A null name, an empty name and this exact name all give the same message, so the first two
    // fall back to this default; the 132 bytes hold the name twice as 26 UTF-16 bytes.
    for (const char *server : {static_cast<const char *>(nullptr), "", "TALVERNBEACON"}) {
        owned_buf o;
        EXPECT_EQ(tb1s_ntlm_type2(server, chal.data(), 0, &o.b), 0);
        EXPECT_EQ(to_hex(o.get()), to_hex(want)) << (server ? server : "(null)");
    }
}

TEST(Type2, NameIsCutTo60BytesAndMustConvert)
{
    struct row {
        std::string name;
        int rc;
        size_t len;  // message length
    };
    // len is 80 fixed bytes plus the name twice in UTF-16. 63 'N' are cut to 60, giving 80 + 2*120
    // = 320, and Srv gives 80 + 2*6 = 92.
    const row rows[] = {
        {std::string(63, 'N'), 0, 320},
        {"Srv", 0, 92},
        {std::string(58, 'a') + "\xc3\xa9", 0, 80 + 2 * 118},  // two-byte character ends at byte 60
        {std::string(59, 'a') + "\xc3\xa9", -1, 0},           // cut inside it
        {"bad\xff", -1, 0},
    };
    for (const row &r : rows) {
        owned_buf o;
        // A success appends after this byte and a refusal appends nothing, so the length is always
        // 1 + r.len.
        tb1s_buf_str(&o.b, "x");  // something already there must stay untouched
        EXPECT_EQ(tb1s_ntlm_type2(r.name.c_str(), k_chal.data(), 1700000000, &o.b), r.rc) << r.name;
        EXPECT_EQ(o.b.len, 1 + r.len) << r.name;
        if (r.rc == 0) {
            // Reads the 16-bit little-endian value at message offset 40 (41 here, after the x). It
            // must equal the length of everything from byte 48 on: 320 - 48 = 272 for the cut
            // name.
            uint32_t info = uint32_t(o.b.data[1 + 40] | o.b.data[1 + 41] << 8);
            EXPECT_EQ(info, r.len - 48) << r.name;
        }
    }
}

TEST(Hashes, PublishedNtowfv2)
{
    uint8_t nt[16], owf[16];
    // nt receives the password hash, and owf receives the NTLMv2 one-way function of user, domain
    // and password.
    tb1s_ntlm_hashes_dom("User", "Domain", "Password", nt, owf);
    EXPECT_EQ(to_hex(nt, 16), "a4f49c406510bdcab6824ee7c30fd852");
    EXPECT_EQ(to_hex(owf, 16), k_ntowf_hex);
    EXPECT_EQ(to_hex(ntowfv2("User", "Domain", "Password")), k_ntowf_hex) << "test client disagrees";

    tb1s_ntlm_hashes_dom("user", "Domain", "Password", nt, owf);
    EXPECT_EQ(to_hex(owf, 16), k_ntowf_hex) << "the user name is upper-cased";
    tb1s_ntlm_hashes_dom("User", "DOMAIN", "Password", nt, owf);
    EXPECT_NE(to_hex(owf, 16), k_ntowf_hex) << "the domain keeps its case";

    uint8_t owf_null[16];
    // A null domain must hash exactly like the empty one.
    tb1s_ntlm_hashes_dom("User", nullptr, "Password", nt, owf_null);
    tb1s_ntlm_hashes_dom("User", "", "Password", nt, owf);
    EXPECT_EQ(to_hex(owf_null, 16), to_hex(owf, 16));
    EXPECT_EQ(to_hex(owf, 16), to_hex(ntowfv2("User", "", "Password")));

    tb1s_ntlm_hashes_dom("User", "Domain", "Password", nullptr, owf);  // no place: nothing happens
}

// Clients upper-case the user name by Unicode's simple mapping, one UTF-16
// unit at a time; the test client does it with the C library's tables.
TEST(Hashes, NonAsciiUserNamesAreUpperCasedByUnicode)
{
    struct row {
        const char *user, *same_as;
    };
    const row rows[] = {
        {"jos\xc3\xa9", "JOS\xc3\x89"},                  // josé
        {"\xc3\xbf" "ve", "\xc5\xb8VE"},                   // ÿ has its capital in Latin Extended-A
        {"\xd0\xb8\xd0\xb2\xd0\xb0\xd0\xbd", "\xd0\x98\xd0\x92\xd0\x90\xd0\x9d"},  // иван
        {"stra\xc3\x9f" "e", "STRA\xc3\x9f" "E"},          // ß has no simple capital
        {"\xf0\x90\x90\xa8", "\xf0\x90\x90\xa8"},      // beyond U+FFFF: as it is
    };
    for (const row &r : rows) {
        uint8_t nt[16], owf[16], same[16];
        // Each user name must hash like its given capital form, which shows the server upper-cases
        // it before hashing.
        tb1s_ntlm_hashes_dom(r.user, "Dom", "pw", nt, owf);
        tb1s_ntlm_hashes_dom(r.same_as, "Dom", "pw", nt, same);
        EXPECT_EQ(to_hex(owf, 16), to_hex(same, 16)) << r.user;
        EXPECT_EQ(to_hex(owf, 16), to_hex(ntowfv2(r.user, "Dom", "pw"))) << r.user << ": the test client disagrees";
    }
    uint8_t nt[16], a[16], b[16];
    tb1s_ntlm_hashes_dom("jos\xc3\xa9", "Dom", "pw", nt, a);
    tb1s_ntlm_hashes_dom("JOSE", "Dom", "pw", nt, b);
    EXPECT_NE(to_hex(a, 16), to_hex(b, 16)) << "an accent is no case";
}

TEST(Hashes, PublishedResponses)
{
    bytes owf = from_hex(k_ntowf_hex);
    EXPECT_EQ(to_hex(lmv2_response(owf, k_chal, k_client_chal)), k_lmv2_hex);
    // NTLMv2 response of the same example: time 0, AV pairs Domain/Server.
    bytes av = av_pairs({{2, utf16le("Domain")}, {1, utf16le("Server")}, {0, {}}});
    // Built with timestamp 0 and the AV pairs above; only the first 16 bytes, the proof, are
    // compared.
    bytes nt = ntlmv2_response(owf, k_chal, k_client_chal, 0, av);
    EXPECT_EQ(to_hex(bytes(nt.begin(), nt.begin() + 16)), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(to_hex(session_base_key(owf, nt)), "8de40ccadbc14a82f15cb0ad0de95ca3");
}

// The server's clock in Unix seconds for every scenario; the blob timestamp, the timestamp pair
// and the policy all start from it.
constexpr int64_t k_now = 1700000000;

// One logon attempt: what the client sends and what the server holds.
struct scenario {
    // client
    std::string user = "User", domain = "Domain", password = "Password";
    // What the client sends may differ from what it hashed, which lets rows send one domain and
    // hash another.
    std::string wire_user = "User", wire_domain = "Domain";
    // The challenge the client answers; serve always verifies against k_chal, so changing this
    // makes the proof wrong.
    bytes client_sees_chal = k_chal;
    // The order matters: av[0] is the domain-name pair (id 2), av[1] the computer name (id 1),
    // av[4] the timestamp (id 7) and av[5] the end marker. set_ts writes av[4], so it must run
    // before a row inserts or drops pairs.
    std::vector<av_pair> av = {{2, utf16le("TALVERNBEACON")}, {1, utf16le("TALVERNBEACON")}, {3, {}}, {4, {}},
                               {7, filetime_bytes(filetime_of(k_now))}, {0, {}}};
    uint64_t blob_ft = filetime_of(k_now);  // the timestamp in the blob's header
    bool key_exch = true;
    // Runs after every other field is set, so it can replace flags, sizes or whole fields.
    std::function<void(auth_fields &)> edit;  // last changes to the fields
    // server
    const char *server_name = nullptr;
    std::string acct_user = "User", acct_password = "Password";
    int32_t timecheck = 1;
    tb1s_legacy legacy = tb1s_legacy::off;

    // The client's time, in the blob and in the timestamp pair alike.
    void set_ts(int64_t unix_seconds)
    {
        blob_ft = filetime_of(unix_seconds);
        av[4].value = filetime_bytes(blob_ft);
    }
    void drop_av(uint16_t id)
    {
        std::erase_if(av, [id](const av_pair &p) { return p.id == id; });
    }

    bytes owf() const { return ntowfv2(user, domain, password); }
    auth_fields fields() const
    {
        auth_fields f;
        f.nt = ntlmv2_response(owf(), client_sees_chal, k_client_chal, blob_ft, av_pairs(av));
        f.lm = lmv2_response(owf(), client_sees_chal, k_client_chal);
        f.domain = utf16le(wire_domain);
        f.user = utf16le(wire_user);
        f.workstation = utf16le("CLIENT");
        // With key exchange, the client encrypts sixteen 0x55 bytes under the base key, so a
        // successful logon yields those bytes. Without it, the 0x40000000 flag bit is cleared and
        // the base key itself is the session key.
        if (key_exch)
            f.enc_key = rc4(session_base_key(owf(), f.nt), bytes(16, 0x55));
        else
            f.flags &= ~0x40000000u;
        if (edit)
            edit(f);
        return f;
    }
};

// Each serve call fills one outcome; key starts as zeros and is only filled once verify and the
// key exchange both succeed.
struct outcome {
    int verdict;          // 0 logged on as the account, 1 not this account, -1 refused
    std::string step;     // the step that decided: parse, account, target, verify, key exchange
    std::string why;
    bytes key;            // the session key after the key exchange; zero unless verdict 0
    tb1s_legacy needs;    // a kind refused by legacy_auth alone: the level that admits it
};

// The server's path for an AUTHENTICATE_MESSAGE and one declared account,
// step by step as setup_ext.cpp and logon.cpp (decide_named) take it: the
// reader (tb1s_ntlm_auth_parse), the names read as the flags say, an LM
// field of one zero byte taken as none, the account's name, the AV-pair
// names of an NTLMv2 response (tb1s_ntlm_target_check), the one check
// (tb1s_ntlm_verify) against the keys the user table makes from the
// password, and the key exchange. The guest mapping, which decides what
// a name no account has becomes, is tested through the runner
// (tests/sess/authenticate_test.cpp). On an exact-size heap copy, so that
// every read past the message is caught; every refusal names its reason.
outcome serve(const bytes &msg, const scenario &s)
{
    // The copy is exactly the message's size; an empty message gets a one-byte buffer with size 0
    // passed on.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[msg.size() ? msg.size() : 1]);
    if (!msg.empty())
        std::memcpy(copy.get(), msg.data(), msg.size());
    outcome o{0, "", "", bytes(16, 0), tb1s_legacy::off};
    // Records the verdict, step and reason, and fails the test if a refusal or rejection arrives
    // without a non-empty reason.
    auto decided = [&](int v, const char *step, const char *why) {
        o.verdict = v;
        o.step = step;
        o.why = why ? why : "(null)";
        EXPECT_TRUE(why && why[0]) << "a reason for " << step << " " << v;
        return o;
    };
    tb1s_ntlm_auth a;
    const char *why = nullptr;
    if (tb1s_ntlm_auth_parse(copy.get(), msg.size(), &a, &why) != 0)
        return decided(-1, "parse", why);
    char user[129], domain[129];
    // An unreadable user name is not refused here; it matches no account and so gives verdict 1 at
    // the account step.
    bool unreadable = tb1s_ntlm_auth_text(a.user, a.flags, user, sizeof user) < 0;
    // An unreadable domain becomes empty, which only logs on when the client hashed with the empty
    // domain.
    if (tb1s_ntlm_auth_text(a.domain, a.flags, domain, sizeof domain) < 0)
        domain[0] = 0;
    // The match ignores case even beyond ASCII: JÖRG finds the account jörg, while jorg finds
    // nothing.
    if (unreadable || tb1s_ucasecmp(s.acct_user.c_str(), user) != 0)
        return decided(1, "account", "no account has that name");
    tb1s_ntlm_resp r{};
    r.nt = a.nt;
    // An LM field of a single zero byte counts as no LM response; if the NT response is also
    // empty, verify refuses.
    r.lm = a.lm.size() == 1 && a.lm[0] == 0 ? std::span<const uint8_t>() : a.lm;
    r.user = user;
    r.domain = domain;
    r.ess = (a.flags & TB1S_NTLM_FLAG_ESS) ? 1 : 0;
    // Only responses longer than 24 bytes get the target check: a 1-byte NT response goes straight
    // to verify, while a 40-byte one is refused here.
    if (r.nt.size() > 24)
        if (const char *t = tb1s_ntlm_target_check(r.nt, s.server_name))
            return decided(-1, "target", t);
    tb1s_pw_keys keys;
    // The keys come from the account's own name and password, never from what the client claims to
    // have hashed.
    EXPECT_EQ(tb1s_pw_keys_make(s.acct_user.c_str(), s.acct_password.c_str(), &keys), 0);
    // The policy fixes the server challenge to k_chal and the clock to k_now, and takes the
    // scenario's time check and legacy level.
    tb1s_ntlm_policy pol{k_chal.data(), k_now, s.timecheck, s.legacy};
    tb1s_ntlm_outcome out;
    int v = tb1s_ntlm_verify(&keys, s.acct_user.c_str(), &r, &pol, &out);
    tb1s_wipe(&keys, sizeof keys);
    o.needs = out.needs;
    if (v != 0) {
        // On any nonzero verdict, verify must leave the session key all zero.
        EXPECT_EQ(to_hex(out.session_key, 16), to_hex(bytes(16, 0))) << out.why;
        return decided(v, "verify", out.why);
    }
    uint8_t key[16];
    // Works from the flags read off the message: without the exchange flag the verified key passes
    // through, and with it the 16-byte enc_key is decrypted.
    int kx = tb1s_ntlm_key_exchange(a.flags, out.session_key, a.enc_key, key);
    tb1s_wipe(out.session_key, sizeof out.session_key);
    if (kx != 0)
        return decided(-1, "key exchange", "key exchange without a 16-byte EncryptedRandomSessionKey");
    o.key.assign(key, key + 16);
    o.step = "logged on";
    return o;
}
outcome serve(const scenario &s) { return serve(authenticate_message(s.fields()), s); }

const bytes k_zero_key(16, 0);

TEST(ServerPath, VerifiesAndDerivesTheSessionKey)
{
    scenario s;
    outcome o = serve(s);
    EXPECT_EQ(o.verdict, 0) << o.why;
    // The client's random key is sixteen 0x55 bytes, so after the exchange that is the session
    // key.
    EXPECT_EQ(to_hex(o.key), to_hex(bytes(16, 0x55))) << "key exchange: the client's random key";

    s.key_exch = false;
    o = serve(s);
    EXPECT_EQ(o.verdict, 0) << o.why;
    bytes nt = s.fields().nt;
    // fields() has no random input, so calling it again rebuilds the very response that was
    // served.
    EXPECT_EQ(to_hex(o.key), to_hex(session_base_key(s.owf(), nt))) << "no key exchange: the base key";
}

// The test client answers the server's own CHALLENGE_MESSAGE; the server
// name is compared in any letter case.
TEST(ServerPath, ClientHelperLogsOnAgainstTheServersChallenge)
{
    owned_buf challenge;
    // Timed 30 s before the server's clock, well inside the 7200 s window the Verdicts rows show.
    ASSERT_EQ(tb1s_ntlm_type2("Srv1", k_chal.data(), k_now - 30, &challenge.b), 0);
    ntlm_creds c;
    c.user = "alice";
    c.domain = "WORKGROUP";
    c.password = "s3cret \xc3\xa9";
    bytes want_key;
    // want_key receives the session key the client derives, which the server must reach as well.
    bytes msg = ntlm_authenticate(challenge.get(), c, &want_key);
    scenario s;
    s.server_name = "srv1";
    // The client sent alice, and the account Alice still matches.
    s.acct_user = "Alice";
    s.acct_password = c.password;
    outcome o = serve(msg, s);
    EXPECT_EQ(o.verdict, 0) << o.why;
    EXPECT_EQ(to_hex(o.key), to_hex(want_key));
    s.acct_password = "other";
    // Same name with another password: verify rejects with 1, not -1.
    EXPECT_EQ(serve(msg, s).verdict, 1);
    s.server_name = "srv2";
    // The client's AV names are Srv1's, so a server named srv2 refuses at the target step.
    EXPECT_EQ(serve(msg, s).step, "target") << "the CHALLENGE_MESSAGE of another server";
}

// The account is looked for by name first: another account gets 1 even
// for a message that the later time and name checks would refuse.
TEST(ServerPath, AnotherAccountGives1BeforeTheOtherChecks)
{
    scenario s;
    // 100000 s is far outside the time window and ELSEWHERE fails the target check, yet Bob's
    // account is compared first.
    s.set_ts(k_now + 100000);
    s.av[0].value = utf16le("ELSEWHERE");
    s.acct_user = "Bob";
    EXPECT_EQ(serve(s).verdict, 1);
    s.acct_user = "User";
    outcome o = serve(s);
    // With the right account, the target check comes next and refuses before the time is looked
    // at.
    EXPECT_EQ(o.verdict, -1);
    EXPECT_EQ(o.step, "target");
    s.av[0].value = utf16le("TALVERNBEACON");
    o = serve(s);
    EXPECT_EQ(o.verdict, -1);
    EXPECT_EQ(o.why, "NTLMv2 blob timestamp outside the allowed skew");
}

// One row of the Verdicts table; needs defaults to off, and only the refused NTLMv1 row expects
// anything else.
struct path_case {
    const char *what;
    std::function<void(scenario &)> change;
    int verdict;
    const char *step;  // the step that decided ("logged on" for verdict 0)
    tb1s_legacy needs = tb1s_legacy::off;
};

void put32_at(bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

TEST(ServerPath, Verdicts)
{
    // Byte positions in nt used below: 16 and 17 are the blob's version bytes after the 16-byte
    // proof. The first AV pair starts at 44, with the low byte of its length at 46, so writing
    // 0xFF there turns a length of 26 into one of 255 that runs past the response.
    const path_case cases[] = {
        {"as sent", [](scenario &) {}, 0, "logged on"},
        {"user name in other case on the wire",
         [](scenario &s) {
             s.user = "user";
             s.wire_user = "user";
         },
         0, "logged on"},
        {"account name in other case", [](scenario &s) { s.acct_user = "USER"; }, 0, "logged on"},
        {"non-ASCII name in another case", [](scenario &s) {
             s.user = s.wire_user = "J\xc3\x96RG";  // JÖRG
             s.acct_user = "j\xc3\xb6rg";
         }, 0, "logged on"},
        {"non-ASCII name without its accent", [](scenario &s) {
             s.user = s.wire_user = "J\xc3\x96RG";
             s.acct_user = "jorg";
         }, 1, "account"},
        {"wrong password", [](scenario &s) { s.acct_password = "password"; }, 1, "verify"},
        {"proof over another challenge", [](scenario &s) { s.client_sees_chal = from_hex("0000000000000000"); }, 1,
         "verify"},
        {"domain sent in other case than hashed", [](scenario &s) { s.wire_domain = "DOMAIN"; }, 1, "verify"},
        {"hashed with the empty domain, Domain sent", [](scenario &s) { s.domain = ""; }, 0, "logged on"},
        {"undecodable domain counts as empty",
         [](scenario &s) {
             s.domain = "";
             // A single byte cannot be UTF-16, so the domain reads as empty and matches the empty
             // domain the client hashed with.
             s.edit = [](auth_fields &f) { f.domain = bytes{'x'}; };
         },
         0, "logged on"},
        {"timestamp 7200 s early", [](scenario &s) { s.set_ts(k_now - 7200); }, 0, "logged on"},
        {"timestamp 7201 s early", [](scenario &s) { s.set_ts(k_now - 7201); }, -1, "verify"},
        {"timestamp 7200 s late", [](scenario &s) { s.set_ts(k_now + 7200); }, 0, "logged on"},
        {"timestamp 7201 s late", [](scenario &s) { s.set_ts(k_now + 7201); }, -1, "verify"},
        {"timestamp 0 is out of the window",
         [](scenario &s) {
             s.blob_ft = 0;
             // Both the blob header and the timestamp pair are zeroed; the next two rows show that
             // only the blob's time is compared, while the pair's time is ignored.
             s.av[4].value = filetime_bytes(0);
         },
         -1, "verify"},
        {"blob timestamp 7201 s early, the pair on time",
         [](scenario &s) { s.blob_ft = filetime_of(k_now - 7201); }, -1, "verify"},
        {"the pair 7201 s early, blob timestamp on time",
         [](scenario &s) { s.av[4].value = filetime_bytes(filetime_of(k_now - 7201)); }, 0, "logged on"},
        {"timestamp off, time check off",
         [](scenario &s) {
             // With timecheck 0 the 100000 s offset is ignored; the rows above show the window is
             // 7200 s, inclusive at both ends.
             s.set_ts(k_now - 100000);
             s.timecheck = 0;
         },
         0, "logged on"},
        {"no timestamp pair: the blob's timestamp decides", [](scenario &s) { s.drop_av(7); }, 0, "logged on"},
        {"timestamp pair of 4 bytes is not read", [](scenario &s) { s.av[4].value.resize(4); }, 0, "logged on"},
        {"timestamp pair after EOL is not read", [](scenario &s) { std::swap(s.av[4], s.av[5]); }, 0, "logged on"},
        {"names in other case",
         [](scenario &s) {
             s.av[0].value = utf16le("talvernbeacon");
             s.av[1].value = utf16le("TalvernBeacon");
         },
         0, "logged on"},
        {"NbDomainName differs in its last character", [](scenario &s) { s.av[0].value = utf16le("TALVERNBEACOM"); },
         -1, "target"},
        {"NbDomainName one character short", [](scenario &s) { s.av[0].value = utf16le("TALVERNBEACO"); }, -1,
         "target"},
        {"no NbDomainName", [](scenario &s) { s.drop_av(2); }, -1, "target"},
        {"NbComputerName differs", [](scenario &s) { s.av[1].value = utf16le("TALVERNBEACOM"); }, -1, "target"},
        {"no NbComputerName", [](scenario &s) { s.drop_av(1); }, -1, "target"},
        {"names after EOL are not read",
         [](scenario &s) { s.av.insert(s.av.begin(), av_pair{0, {}}); }, -1, "target"},
        {"an AV pair reaching past the response",
         [](scenario &s) { s.edit = [](auth_fields &f) { f.nt[44 + 2] = 0xFF; }; }, -1, "target"},
        {"server name cut to 60 bytes",
         [](scenario &s) {
             // Static, so the c_str pointer held by the scenario stays valid after the lambda
             // returns.
             static const std::string long_name(63, 'L');
             s.server_name = long_name.c_str();
             // The server cuts its 63-byte name to 60, so the AV names must carry exactly those 60
             // bytes.
             s.av[0].value = s.av[1].value = utf16le(std::string(60, 'L'));
         },
         0, "logged on"},
        // NTLMv1 is the response's kind, not the flags': without extended
        // session security an NTLMv2 response still verifies, while an
        // NTLMv1 response is refused by legacy_auth=off.
        {"NTLM without extended session security, NTLMv2 response",
         [](scenario &s) {
             // No encrypted key is sent, matching flags that lack the 0x40000000 bit.
             s.key_exch = false;
             s.edit = [](auth_fields &f) { f.flags = 0x00000205; };
         },
         0, "logged on"},
        {"NTLMv1 response at legacy_auth off",
         [](scenario &s) {
             s.edit = [](auth_fields &f) {
                 f.flags = 0x00000205;
                 // These are 24-byte responses, so they skip the target check; verify refuses them
                 // at legacy off and reports ntlmv1 as the level needed.
                 f.nt = desl(nt_hash("Password"), k_chal);
                 f.lm = desl(lm_hash("Password"), k_chal);
             };
         },
         -1, "verify", tb1s_legacy::ntlmv1},
        {"NTLMv1 response at legacy_auth ntlmv1",
         [](scenario &s) {
             // The same responses pass once the policy admits ntlmv1.
             s.legacy = tb1s_legacy::ntlmv1;
             s.edit = [](auth_fields &f) {
                 f.flags = 0x00000205;
                 f.nt = desl(nt_hash("Password"), k_chal);
                 f.lm = desl(lm_hash("Password"), k_chal);
             };
         },
         0, "logged on"},
        {"OEM names as the flags say",
         [](scenario &s) {
             s.key_exch = false;
             s.edit = [](auth_fields &f) {
                 // Under these flags the names are read as single-byte text, so plain User and
                 // Domain decode as given.
                 f.flags = 0x00080200;
                 f.user = bytes{'U', 's', 'e', 'r'};
                 f.domain = bytes{'D', 'o', 'm', 'a', 'i', 'n'};
             };
         },
         0, "logged on"},
        {"UTF-16 names under OEM flags are no account's",
         [](scenario &s) {
             s.key_exch = false;
             // The default UTF-16 User read as single-byte text contains zero bytes and is
             // refused, so no account matches.
             s.edit = [](auth_fields &f) { f.flags = 0x00080200; };
         },
         1, "account"},
        {"key exchange with a 15-byte key", [](scenario &s) { s.edit = [](auth_fields &f) { f.enc_key.resize(15); }; },
         -1, "key exchange"},
        {"key exchange without a key", [](scenario &s) { s.edit = [](auth_fields &f) { f.enc_key.clear(); }; }, -1,
         "key exchange"},
        {"1040-byte NT response, the longest",
         [](scenario &s) {
             // Inserting a 904-byte pair (908 bytes with its header) before the end marker grows
             // the default 132-byte response to 1040, the longest accepted; 1041 is refused at
             // verify.
             s.av.insert(s.av.begin() + 5, {9, bytes(904, 'x')});
             s.edit = [](auth_fields &f) { ASSERT_EQ(f.nt.size(), 1040u); };
         },
         0, "logged on"},
        {"blob version 2", [](scenario &s) { s.edit = [](auth_fields &f) { f.nt[16] = 2; }; }, -1, "verify"},
        {"high blob version 0", [](scenario &s) { s.edit = [](auth_fields &f) { f.nt[17] = 0; }; }, -1, "verify"},
        {"NT response of 1 byte", [](scenario &s) { s.edit = [](auth_fields &f) { f.nt.resize(1); }; }, -1, "verify"},
        {"NT response of 40 bytes", [](scenario &s) { s.edit = [](auth_fields &f) { f.nt.resize(40); }; }, -1,
         "target"},
        {"NT response of 47 bytes", [](scenario &s) { s.edit = [](auth_fields &f) { f.nt.resize(47); }; }, -1,
         "target"},
        {"NT response of 1041 bytes", [](scenario &s) { s.edit = [](auth_fields &f) { f.nt.resize(1041); }; }, -1,
         "verify"},
        {"no NT response, a valid LMv2", [](scenario &s) { s.edit = [](auth_fields &f) { f.nt.clear(); }; }, 0,
         "logged on"},
        {"no response at all",
         [](scenario &s) {
             s.edit = [](auth_fields &f) {
                 f.nt.clear();
                 // The lone zero LM byte counts as no LM response and the NT response is empty, so
                 // nothing remains to verify.
                 f.lm = {0};
                 f.flags = 0x62000a05;
             };
         },
         -1, "verify"},
        {"undecodable user name", [](scenario &s) { s.edit = [](auth_fields &f) { f.user.push_back('x'); }; }, 1,
         "account"},
        {"user name with a NUL unit", [](scenario &s) { s.edit = [](auth_fields &f) { f.user[1 * 2] = 0; }; }, 1,
         "account"},
    };
    // Each row starts from a fresh default scenario, so no change leaks into the next.
    for (const path_case &c : cases) {
        scenario s;
        c.change(s);
        outcome o = serve(s);
        EXPECT_EQ(o.verdict, c.verdict) << c.what << ": " << o.why;
        EXPECT_EQ(o.step, c.step) << c.what << ": " << o.why;
        // Only the refused NTLMv1 row expects a level other than off.
        EXPECT_EQ(o.needs, c.needs) << c.what;
        if (o.verdict != 0) {
            EXPECT_EQ(to_hex(o.key), to_hex(k_zero_key)) << c.what << ": key must stay zero";
        }
    }
}

TEST(ServerPath, MalformedMessagesAreRefused)
{
    scenario s;
    const bytes good = authenticate_message(s.fields());
    // Reads the 16-bit NT and user lengths from their descriptors, so the offsets below make those
    // fields end one and two bytes past the message.
    const uint32_t nt_len = uint32_t(good[20] | good[21] << 8);
    const uint32_t user_len = uint32_t(good[36] | good[37] << 8);
    struct row {
        const char *what;
        std::function<void(bytes &)> change;
    };
    const row rows[] = {
        {"31 bytes", [](bytes &m) { m.resize(31); }},
        {"signature", [](bytes &m) { m[7] = 'X'; }},
        {"message type 2", [](bytes &m) { m[8] = 2; }},
        {"flags missing", [](bytes &m) { m.resize(60); }},
        {"NT field past the end", [&](bytes &m) { put32_at(m, 24, uint32_t(m.size()) - nt_len + 1); }},
        {"NT field with offset 0", [](bytes &m) { put32_at(m, 24, 0); }},
        {"NT field with huge offset", [](bytes &m) { put32_at(m, 24, 0xFFFFFFF0u); }},
        {"user field past the end", [&](bytes &m) { put32_at(m, 40, uint32_t(m.size()) - user_len + 2); }},
        {"LM field past the end", [](bytes &m) { put32_at(m, 16, uint32_t(m.size()) - 1); }},
        {"Workstation field past the end", [](bytes &m) { put32_at(m, 48, uint32_t(m.size()) - 1); }},
    };
    // Each change must stop the parse itself, before any name, account or key is looked at.
    for (const row &r : rows) {
        bytes m = good;
        r.change(m);
        outcome o = serve(m, s);
        EXPECT_EQ(o.verdict, -1) << r.what;
        EXPECT_EQ(o.step, "parse") << r.what;
        EXPECT_EQ(to_hex(o.key), to_hex(k_zero_key)) << r.what;
    }
}

// Every shorter prefix of a key-exchange message loses a field it needs
// (the key comes last), so each is refused; AddressSanitizer checks the reads.
TEST(ServerPath, EveryTruncationIsRefused)
{
    scenario s;
    const bytes good = authenticate_message(s.fields());
    for (size_t n = 0; n < good.size(); n++) {
        outcome o = serve(bytes(good.begin(), good.begin() + long(n)), s);
        EXPECT_EQ(o.verdict, -1) << "prefix " << n;
        EXPECT_EQ(o.step, "parse") << "prefix " << n;
    }
    // The whole message still logs on, so the refusals above come from the cut alone.
    EXPECT_EQ(serve(good, s).verdict, 0);
}

}  // namespace
