// Writes the seed inputs of the fuzz corpus: valid and near-valid messages
// of each kind, made with the test client helper for the challenge, time
// and accounts of targets/fuzz_accounts.h. Usage: make-seeds CORPUS_DIR
// (files are named seed-*; other files in the corpus are left alone).
#include <cstdio>
#include <filesystem>
#include <string>

#include "ntlm/ntlmssp.h"
#include "ntlm/spnego.h"
#include "ntlm_client.h"
#include "smb1.h"
#include "targets/fuzz_accounts.h"
#include "tbsmb1s.h"

using namespace tb1s;

using namespace tb1s_test;

namespace {

// Set to 1 by any failed write or by a missing challenge; main returns it, so a run exits 1 after
// any failure but still writes every seed it can.
int g_failed = 0;

// Writes the bytes to DIR/seed-NAME in binary mode, replacing a file of that name from an earlier
// run. An error from create_directories is ignored here and surfaces as a failed fopen. A failed
// open or a short write marks the run failed without stopping it.
void put(const std::string &dir, const std::string &name, const bytes &b)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string path = dir + "/seed-" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size()) {
        std::fprintf(stderr, "make-seeds: cannot write %s\n", path.c_str());
        g_failed = 1;
    }
    // A short write still closes the file, so a partial seed can be left behind.
    if (f)
        std::fclose(f);
}

// Copies the buffer's bytes out and frees it, so the same tb1s_buf can be handed to the next
// encoder, as spnego_seeds does with b.
bytes take(tb1s_buf *b)
{
    bytes out(b->data, b->data + b->len);
    tb1s_buf_free(b);
    return out;
}

// The server challenge is the one the fuzz targets use, and the client challenge is eight 0xAA
// bytes, so every seed comes out the same on each run.
const bytes k_chal(k_fuzz_challenge, k_fuzz_challenge + 8);
const bytes k_client_chal(8, 0xAA);

// A logon by the fuzzed account against this server's challenge, with a
// few variations of the fields.
struct logon {
    std::string user = "User", domain = "Domain", password = "Password";
    // A timestamp of 0 writes a zero time into the AV pair, while the NTLMv2 hash below still
    // takes filetime_of(0).
    int64_t ts = k_fuzz_now;
    // True sends an RC4-encrypted session key; false clears flag bit 0x40000000 and leaves the key
    // out.
    bool key_exch = true;
    std::vector<av_pair> extra_av;  // placed before the timestamp

    // The AV list is two name pairs carrying the same UTF-16 name, two empty pairs, any extras,
    // the timestamp, and the terminating pair with id 0, which has to stay last.
    auth_fields fields() const
    {
        bytes n = utf16le("TALVERNBEACON");
        std::vector<av_pair> av = {{2, n}, {1, n}, {3, {}}, {4, {}}};
        av.insert(av.end(), extra_av.begin(), extra_av.end());
        av.push_back({7, filetime_bytes(ts ? filetime_of(ts) : 0)});
        av.push_back({0, {}});
        bytes owf = ntowfv2(user, domain, password);
        auth_fields f;
        f.nt = ntlmv2_response(owf, k_chal, k_client_chal, filetime_of(ts), av_pairs(av));
        f.lm = lmv2_response(owf, k_chal, k_client_chal);
        f.domain = utf16le(domain);
        f.user = utf16le(user);
        f.workstation = utf16le("CLIENT");
        // The session base key comes from the NT response made just above, so f.nt must be final
        // before this line; the key encrypted is sixteen 0x55 bytes.
        if (key_exch)
            f.enc_key = rc4(session_base_key(owf, f.nt), bytes(16, 0x55));
        else
            f.flags &= ~0x40000000u;
        return f;
    }
    // The same fields serialized as an AUTHENTICATE_MESSAGE.
    bytes message() const { return authenticate_message(fields()); }
};

// Client-side tokens come first (raw, wrapped and malformed), then the tokens the server's own
// encoders build.
void spnego_seeds(const std::string &dir)
{
    const bytes nego = ntlm_negotiate();
    put(dir, "raw-negotiate", nego);
    put(dir, "init-negotiate", spnego_wrap_init(nego));
    put(dir, "resp-authenticate", spnego_wrap_resp(logon().message()));
    // negTokenResp without the SEQUENCE.
    put(dir, "resp-no-sequence", der_tlv(0xA1, der_tlv(0xA2, der_tlv(0x04, nego))));
    put(dir, "gss-ntlm-oid", from_hex("60 0c 06 0a 2b 06 01 04 01 82 37 02 02 0a"));
    // mechTypes with Kerberos first, reqFlags, mechToken and a mechListMIC.
    put(dir, "init-full",
        from_hex("60 48 06 06 2b 06 01 05 05 02 a0 3e 30 3c a0 1b 30 19 06 09 2a 86 48 86 f7 12 01 02 02 06 0a 2b 06 "
                 "01 04 01 82 37 02 02 0a a1 04 03 02 00 00 a2 0d 04 0b 4e 54 4c 4d 53 53 50 00 01 00 00 a3 0a 04 "
                 "08 00 00 00 00 00 00 00 00"));
    put(dir, "init-kerberos-only", from_hex("60 1d 06 06 2b 06 01 05 05 02 a0 13 30 11 a0 0f 30 0d 06 09 2a 86 48 86 "
                                            "f7 12 01 02 02"));

    tb1s_buf b{};
    tb1s_spnego_init_tok_nomect(&b);
    put(dir, "server-init-nomect", take(&b));
    bytes challenge;
    // The CHALLENGE_MESSAGE is built for the fuzz challenge and clock, and the same bytes are then
    // wrapped both as a negTokenInit and as a negTokenResp.
    tb1s_ntlm_type2(nullptr, k_fuzz_challenge, k_fuzz_now, &b);
    challenge = take(&b);
    tb1s_spnego_init_tok(challenge.data(), challenge.size(), &b);
    put(dir, "server-init", take(&b));
    tb1s_spnego_resp(challenge.data(), challenge.size(), &b);
    put(dir, "server-resp", take(&b));
    tb1s_spnego_done(&b);
    put(dir, "server-done", take(&b));
}

// Inputs of the verify target: option bits, then an AUTHENTICATE_MESSAGE
// (bit 0x01) or a length byte, the LM field and the NT field.
void verify_seeds(const std::string &dir)
{
    // The layout is the option byte, the LM length as one byte, LM, then NT; NT's length is
    // whatever the input has left.
    auto fields = [](uint8_t bits, const bytes &lm, const bytes &nt) {
        bytes out{bits, uint8_t(lm.size())};
        out.insert(out.end(), lm.begin(), lm.end());
        out.insert(out.end(), nt.begin(), nt.end());
        return out;
    };
    // Every message seed sets bit 0x01 and every fields seed leaves it clear, which is how the
    // target tells the two forms apart.
    auto message = [](uint8_t bits, const auth_fields &f) { return cat({bytes{bits}, authenticate_message(f)}); };
    const bytes nth = nt_hash("Password");
    const logon v2;
    put(dir, "msg-ntlmv2", message(0x03, v2.fields()));
    // f is edited step by step: the NTLMv1 seed below starts from the NTLM2 session fields,
    // enc_key included, and differs only in the flag and the two responses.
    auth_fields f = v2.fields();
    // The LM field of an NTLM2 session response is the client challenge padded with 16 zero bytes
    // to 24.
    f.lm = cat({k_client_chal, bytes(16, 0)});
    f.nt = ntlm2_session_response(nth, k_chal, k_client_chal);
    // The key is HMAC-MD5 over both challenges, keyed by the MD4 of the NT hash.
    f.enc_key = rc4(hmac_md5(md4(nth), cat({k_chal, k_client_chal})), bytes(16, 0x55));
    put(dir, "msg-ntlm2-session", message(0x01, f));
    f.flags &= ~0x80000u;  // NTLMv1 without extended session security
    f.lm = desl(lm_hash("Password"), k_chal);
    f.nt = desl(nth, k_chal);
    put(dir, "msg-ntlmv1", message(0x01, f));

    // Variations of an NTLMv2 logon, as the retired AUTHENTICATE_MESSAGE
    // target had them: the AV pairs Windows sends, the names' case, the
    // time, an anonymous message, odd lengths, flags and key fields.
    logon l;
    l.key_exch = false;
    put(dir, "msg-ntlmv2-plain", message(0x03, l.fields()));
    // Each variation starts again from a default logon, so only the field it names differs.
    l = logon();
    l.user = "user";
    put(dir, "msg-ntlmv2-lowercase-user", message(0x03, l.fields()));
    l = logon();
    l.ts = 0;
    put(dir, "msg-ntlmv2-ts-zero", message(0x03, l.fields()));
    l = logon();
    // MsvAvFlags (MIC present), a channel binding hash and a target name.
    l.extra_av = {{6, from_hex("02000000")}, {10, bytes(16, 0)}, {9, utf16le("cifs/TALVERNBEACON")}};
    put(dir, "msg-ntlmv2-windows-av", message(0x03, l.fields()));
    l = logon();
    // The only message seed without bit 0x02 in its option byte.
    l.user = l.password = l.domain = "";
    put(dir, "msg-ntlmv2-empty-account", message(0x01, l.fields()));
    // Each of these starts from the default v2 fields and changes one thing.
    f = v2.fields();
    // An empty NT response, a single zero LM byte and a fixed flag word.
    f.nt.clear();
    f.lm = bytes(1, 0);
    f.flags = 0x62000a05;
    put(dir, "msg-anonymous", message(0x03, f));
    f = v2.fields();
    // Cuts the NTLMv2 response down to its first 40 bytes.
    f.nt.resize(40);
    put(dir, "msg-short-nt", message(0x03, f));
    f = v2.fields();
    f.flags = 0x00000201;
    put(dir, "msg-ntlm-only-flags", message(0x03, f));
    f = v2.fields();
    // One byte short of the 16-byte key it otherwise has.
    f.enc_key.resize(15);
    put(dir, "msg-key-15", message(0x03, f));

    const auth_fields w = v2.fields();
    put(dir, "fields-ntlmv2", fields(0x02, w.lm, w.nt));
    put(dir, "fields-lmv2", fields(0x00, w.lm, {}));
    put(dir, "fields-ntlmv1", fields(0x00, desl(lm_hash("Password"), k_chal), desl(nth, k_chal)));
    put(dir, "fields-lm", fields(0x00, desl(lm_hash("Password"), k_chal), {}));
    // The clear OEM password is upper case and ends with its NUL, nine bytes in all.
    put(dir, "fields-clear-oem", fields(0x08, {'P', 'A', 'S', 'S', 'W', 'O', 'R', 'D', 0}, {}));
    put(dir, "fields-clear-unicode", fields(0x08, {}, utf16le("Password")));

    // A 13-word logon's LMv2 and NTLMv2, hashed with the empty domain.
    const bytes owf = ntowfv2("User", "", "Password");
    const bytes lm = lmv2_response(owf, k_chal, k_client_chal);
    // ft is both the time written into the AV timestamp and the time hashed, so nt(0) keeps the
    // two consistent at zero.
    auto nt = [&](uint64_t ft) {
        bytes av = av_pairs({{2, utf16le("DOM")}, {1, utf16le("PC")}, {7, filetime_bytes(ft)}, {0, {}}});
        return ntlmv2_response(owf, k_chal, k_client_chal, ft, av);
    };
    put(dir, "fields-ntlmv2-empty-domain", fields(0x02, lm, nt(filetime_of(k_fuzz_now))));
    put(dir, "fields-ntlmv2-ts-zero", fields(0x02, lm, nt(0)));
    bytes bad_lm = lm;
    // Flipping the lowest bit of the first byte makes the LMv2 response no longer match, while
    // NTLMv2 stays valid.
    bad_lm[0] ^= 1;
    put(dir, "fields-lmv2-wrong", fields(0x02, bad_lm, nt(filetime_of(k_fuzz_now))));
}

// An input of the engine target: the option bits, then the messages
// separated by the marker.
bytes conversation(uint8_t bits, const std::vector<bytes> &messages)
{
    // The separator goes only between messages, so one message gives bits plus that message. An
    // empty message in the list puts two separators side by side, as the "misc" seed does.
    bytes out{bits};
    for (size_t i = 0; i < messages.size(); i++) {
        if (i > 0)
            out.insert(out.end(), k_fuzz_sep, k_fuzz_sep + sizeof k_fuzz_sep);
        out.insert(out.end(), messages[i].begin(), messages[i].end());
    }
    return out;
}

bytes msg(const smb1_request &r) { return smb1_message(r); }

// Requests of a logged-on session (UID 1, the first a session hands out),
// on tree `tid`; names in UTF-16, as the default FLAGS2 says.
smb1_request on_tree(smb1_request r, uint16_t tid)
{
    // Every request sent through on_tree carries UID 1.
    r.uid = 1;
    r.tid = tid;
    return r;
}

bytes tree_connect(const std::string &share)
{
    return msg(on_tree(request(0x75, le().u8(0xFF).u8(0).u16(0).u16(0x0008).u16(1),
                               le().u8(0).utf16("\\\\HOST\\" + share).ascii("?????")),
                       0));
}

// NT_CREATE_ANDX opening an existing object for reading (create options 1
// ask for a folder).
bytes nt_create(uint16_t tid, const std::string &name, uint32_t options = 0, uint32_t disposition = 1)
{
    // The name is encoded first so its byte length can be written into the name-length word of the
    // parameters.
    bytes field = le().utf16(name);
    return msg(on_tree(request(0xA2,
                               le().u8(0xFF).u8(0).u16(0).u8(0).u16(uint32_t(field.size())).u32(0).u32(0)
                                   .u32(0x80000000).u64(0).u32(0).u32(7).u32(disposition).u32(options).u32(2).u8(0),
                               le().u8(0).raw(field)),
                       tid));
}

bytes read_andx(uint16_t tid, uint16_t fid, uint32_t offset, uint16_t max, uint32_t high = 0)
{
    return msg(on_tree(
        request(0x2E, le().u8(0xFF).u8(0).u16(0).u16(fid).u32(offset).u16(max).u16(0).u32(0).u16(0).u32(high)), tid));
}

// TRANSACTION2 with one setup word and the parameters at offset 68.
bytes trans2(uint16_t tid, uint16_t sub, const bytes &params)
{
    // n is written as both the total and the sent parameter count. Three zero bytes pad the
    // parameters to 68, and a data offset of 68 + n puts the empty data right after them. Max
    // parameters 10 and max data 0xFFFF are the same limits the benchmarks set.
    uint32_t n = uint32_t(params.size());
    return msg(on_tree(request(0x32,
                               le().u16(n).u16(0).u16(10).u16(0xFFFF).u8(0).u8(0).u16(0).u32(0).u16(0).u16(n).u16(68)
                                   .u16(0).u16(68 + n).u8(1).u8(0).u16(sub),
                               le().zeros(3).raw(params)),
                       tid));
}

bytes find_first(uint16_t tid, const std::string &name, uint16_t count = 100, uint16_t flags = 0)
{
    // Level 0x0104 is the same as in find_next, so a continued search asks for the level it began
    // with.
    return trans2(tid, 1, le().u16(0x16).u16(count).u16(flags).u16(0x0104).u32(0).utf16(name));
}
bytes find_next(uint16_t tid, uint16_t sid, uint16_t count = 100)
{
    // Resume key 0 and an empty name: the search goes on from where the last reply stopped.
    return trans2(tid, 2, le().u16(sid).u16(count).u16(0x0104).u32(0).u16(0).utf16(""));
}
bytes query_path(uint16_t tid, const std::string &name, uint16_t level)
{
    return trans2(tid, 5, le().u16(level).u32(0).utf16(name));
}
bytes query_file(uint16_t tid, uint16_t fid, uint16_t level) { return trans2(tid, 7, le().u16(fid).u16(level)); }
bytes query_fs(uint16_t tid, uint16_t level) { return trans2(tid, 3, le().u16(level)); }

// Conversations on the shares of the engine target, as a guest and as the
// user: trees, opens, reads at the start, across 64 KiB and past the end,
// searches of every kind, queries, and the closes. Identifiers are the ones
// the server hands out in order: TID 1 (and search ids after it from the
// same sequence), FIDs 0x0011, 0x0021, ...
template <typename Auth>
void file_seeds(const std::string &dir, const bytes &nego, const bytes &leg1, Auth authenticate)
{
    // A guest logon is a non-extended setup with empty LM and NT fields.
    const bytes guest = msg(setup_nonext_request({}, {}));
    const bytes user_logon = authenticate(k_fuzz_accounts[0].user, k_fuzz_accounts[0].password, true, true);
    // Closes FID 0x11 on tree 1; the seeds below send it after the first open.
    const bytes close_fid = msg(on_tree(request(0x04, le().u16(0x11).u32(0)), 1));
    const bytes logoff = msg(on_tree(request(0x74, le().u8(0xFF).u8(0).u16(0)), 0));
    const bytes tree_off = msg(on_tree(request(0x71), 1));

    // a.txt gets FID 0x11 and big.bin 0x21, in open order. The read at 65000 for 4096 bytes runs
    // to 69096 and so crosses 65536.
    put(dir, "guest-open-read",
        conversation(0, {nego, guest, tree_connect(k_fuzz_share), nt_create(1, "a.txt"), read_andx(1, 0x11, 0, 4096),
                         read_andx(1, 0x11, 90, 100), read_andx(1, 0x11, 1000, 10), query_file(1, 0x11, 0x0107),
                         close_fid, nt_create(1, "big.bin"), read_andx(1, 0x21, 65000, 4096),
                         read_andx(1, 0x21, 0, 0xFFFF, 0), query_file(1, 0x21, 0x0102), tree_off, logoff}));
    // The search id 2 follows TID 1 in the shared sequence. The closing 0x34 request names that
    // same id.
    put(dir, "guest-search",
        conversation(0, {nego, guest, tree_connect(k_fuzz_share), find_first(1, "\\*", 2), find_next(1, 2, 2),
                         find_next(1, 2, 100), find_first(1, "\\sub\\*.txt", 100, 0x0002),
                         find_first(1, "\\A.TXT"), find_first(1, "\\caf\u00c9.txt"),
                         find_first(1, "\\missing\\*"), find_first(1, "\\sub\\empty\\*"),
                         msg(on_tree(request(0x34, le().u16(2)), 1)), tree_off}));
    put(dir, "guest-query",
        conversation(0, {nego, guest, tree_connect(k_fuzz_share), query_path(1, "\\sub\\c.txt", 0x0101),
                         query_path(1, "\\SUB", 0x0107), query_path(1, "\\big.bin", 0x0108),
                         query_path(1, "\\a.txt", 0x03FE), query_path(1, "", 0x0102), query_fs(1, 0x0102),
                         query_fs(1, 0x0103), query_fs(1, 0x0105), query_fs(1, 0x03EF),
                         msg(on_tree(request(0x08, {}, le().u8(4).utf16("\\sub\\deeper\\d.txt")), 1)),
                         msg(on_tree(request(0x10, {}, le().u8(4).utf16("\\sub")), 1)),
                         nt_create(1, "sub", 1), nt_create(1, "..\\x"), nt_create(1, "new.txt", 0, 2)}));
    // Tree 1 is k_fuzz_share and tree 2 is k_fuzz_file_share, in connect order. So "\\" on tree 2
    // becomes FID 0x11 and d.txt on tree 1 becomes 0x21.
    put(dir, "user-files",
        conversation(FUZZ_GUEST_OFF,
                     {nego, leg1, user_logon, tree_connect(k_fuzz_share), tree_connect(k_fuzz_file_share),
                      nt_create(2, "\\\\"), read_andx(2, 0x11, 0, 512), find_first(1, "\\sub\\deeper\\*"),
                      nt_create(1, "sub\\deeper\\d.txt"), read_andx(1, 0x21, 0, 16), query_path(2, "", 0x0107),
                      close_fid, logoff, tree_connect(k_fuzz_share)}));
}

void engine_seeds(const std::string &dir)
{
    // The server's CHALLENGE_MESSAGE depends only on its name and the
    // clock, so the one in the NEGOTIATE answer is the one every leg sends.
    tbsmb1s_set_option("allow_smb1", "1");
    // One simulated NEGOTIATE at the fuzz clock yields the challenge that every logon below is
    // computed against.
    tbsmb1s_set_option("clock", std::to_string(k_fuzz_now).c_str());
    transcript t = parse_transcript(run_sim(script({smb1_frame(negotiate_request())})));
    // With no reply the challenge is empty, read_challenge fails, and no engine or file seed is
    // written.
    bytes challenge = t.replies.empty() ? bytes{} : ntlm_in(reply_blob(t.replies[0]));
    bytes chal, info;
    if (!read_challenge(challenge, &chal, &info)) {
        std::fprintf(stderr, "make-seeds: no CHALLENGE_MESSAGE in the NEGOTIATE answer\n");
        g_failed = 1;
        return;
    }

    const bytes nego = msg(negotiate_request());
    const bytes echo = msg(echo_request());
    const bytes off = msg(request(0x74, le().u8(0xFF).u8(0).u16(0)));
    // The domain is always WORKGROUP and the returned key is dropped. wrap chooses a SPNEGO
    // negTokenResp over raw NTLMSSP.
    auto authenticate = [&](const std::string &user, const std::string &password, bool key_exch, bool wrap) {
        ntlm_creds c;
        c.user = user;
        c.password = password;
        c.domain = "WORKGROUP";
        c.key_exch = key_exch;
        bytes key;
        bytes m = ntlm_authenticate(challenge, c, &key);
        return msg(setup_ext_request(wrap ? spnego_wrap_resp(m) : m));
    };
    // The first leg, either wrapped in SPNEGO or as raw NTLMSSP.
    const bytes leg1 = msg(setup_ext_request(spnego_wrap_init(ntlm_negotiate())));
    const bytes leg1_raw = msg(setup_ext_request(ntlm_negotiate()));
    const char *user = k_fuzz_accounts[0].user, *password = k_fuzz_accounts[0].password;

    put(dir, "nego", conversation(0, {nego}));
    put(dir, "smb1-off", conversation(FUZZ_SMB1_OFF, {nego, echo}));
    put(dir, "smb2-offer", conversation(0, {msg(negotiate_request({"SMB 2.002", "SMB 2.???"})), echo}));
    put(dir, "smb2-beside-nt", conversation(0, {msg(negotiate_request({"NT LM 0.12", "SMB 2.002", "SMB 2.???"})), echo}));
    put(dir, "logon-user", conversation(FUZZ_GUEST_OFF, {nego, leg1, authenticate(user, password, true, true), echo, off}));
    put(dir, "logon-user-raw-signed",
        conversation(FUZZ_GUEST_OFF | FUZZ_SIGNING, {nego, leg1_raw, authenticate(user, password, false, false), echo}));
    // The AUTHENTICATE is sent with no first leg before it, and leg1 only comes after the logoff.
    put(dir, "logon-user-one-leg", conversation(FUZZ_GUEST_OFF | FUZZ_NO_TIMECHECK,
                                                {nego, authenticate(user, password, true, true), echo, off, leg1}));
    put(dir, "logon-wrong-password",
        conversation(FUZZ_GUEST_OFF | FUZZ_ONE_FAILURE, {nego, leg1, authenticate(user, "wrong", true, true), echo}));
    put(dir, "logon-guest", conversation(FUZZ_SIGNING, {nego, leg1, authenticate("", "", true, true), echo, leg1}));

    auth_fields anon;
    anon.lm = {0};
    anon.flags = 0x62000A05;
    put(dir, "logon-anonymous",
        conversation(0, {nego, leg1, msg(setup_ext_request(spnego_wrap_resp(authenticate_message(anon)))), echo}));

    // The hash uses the empty domain, and the AV pairs are the target info taken from the server's
    // own challenge.
    bytes owf = ntowfv2(user, "", password);
    bytes nt = ntlmv2_response(owf, chal, k_client_chal, filetime_of(k_fuzz_now), info);
    bytes lm = lmv2_response(owf, chal, k_client_chal);
    put(dir, "nonext-user", conversation(FUZZ_GUEST_OFF, {nego, msg(setup_nonext_request(lm, nt, user)), echo, off}));
    put(dir, "nonext-anonymous", conversation(0, {nego, msg(setup_nonext_request({}, {})), echo, off,
                                                  msg(setup_nonext_request(lm, bytes(24, 0x11)))}));

    // A NEGOTIATE without extended security, and the older responses and
    // dialects at the legacy_auth levels that refuse and admit them. The
    // challenge is the one above: it depends on the name and the clock.
    auto level = [](int n) { return uint8_t(n << k_fuzz_legacy_shift); };
    smb1_request plain = negotiate_request();
    plain.flags2 &= uint16_t(~0x0800);
    const bytes nego_plain = msg(plain);
    const bytes v1_nt = desl(nt_hash(password), chal), v1_lm = desl(lm_hash(password), chal);
    put(dir, "plain-nonext-user", conversation(FUZZ_GUEST_OFF, {nego_plain, msg(setup_nonext_request(lm, nt, user)), echo}));
    put(dir, "plain-ntlmv1", conversation(FUZZ_GUEST_OFF | level(1),
                                          {nego_plain, msg(setup_nonext_request(v1_lm, v1_nt, user)), echo}));
    put(dir, "plain-lm-refused", conversation(FUZZ_GUEST_OFF, {nego_plain, msg(setup_nonext_request(v1_lm, {}, user)), echo}));
    smb1_request lanman = negotiate_request({"LM1.2X002", "LANMAN2.1"});
    // flags2 is replaced whole rather than masked, unlike plain above.
    lanman.flags2 = 0x0001;
    smb1_request lanman1 = negotiate_request({"LANMAN1.0"});
    lanman1.flags2 = 0x0001;
    smb1_request core = negotiate_request({"PC NETWORK PROGRAM 1.0", "MICROSOFT NETWORKS 1.03"});
    core.flags2 = 0x0001;
    put(dir, "lanman-guest", conversation(0, {msg(lanman), msg(setup_lanman_request({}, "")), tree_connect(k_fuzz_share)}));
    put(dir, "lanman-lm-user", conversation(FUZZ_GUEST_OFF | level(2), {msg(lanman), msg(setup_lanman_request(v1_lm, user)),
                                                                       tree_connect(k_fuzz_share), echo}));
    put(dir, "lanman-clear-user", conversation(FUZZ_GUEST_OFF | level(3),
                                               {msg(lanman1), msg(setup_lanman_request(le().ascii(password), user)),
                                                tree_connect(k_fuzz_share)}));
    put(dir, "core-nego", conversation(0, {msg(core), echo, msg(setup_lanman_request({}, ""))}));

    // The commands answered without a handler file, a keep-alive, an SMB2
    // message and a message of 32 bytes.
    smb1_request close = request(0x04, le().u16(0x11).u32(0));
    // Built as a full request, then cut to 32 bytes.
    bytes short_msg = msg(request(0x2B));
    short_msg.resize(32);
    // The srvsvc pipe as scanners use it: opened with supersede, a bind
    // written and read back, a request written in two pieces; a write to a
    // FID that is no pipe, FIND_CLOSE2 and a refused TRANS2 write.
    smb1_request tree = request(0x75, le().u8(0xFF).u8(0).u16(0).u16(0x0008).u16(1),
                                le().u8(0).utf16("\\\\HOST\\IPC$").ascii("?????"));
    // The name-length word is the literal 14, not measured as nt_create does.
    smb1_request open = request(0xA2, le().u8(0xFF).u8(0).u16(0).u8(0).u16(14).u32(0x16).u32(0).u32(0x02000000)
                                          .u64(0).u32(0).u32(7).u32(0).u32(0).u32(2).u8(1),
                                le().u8(0).utf16("srvsvc"));
    // These requests skip on_tree, so only their TID is set.
    open.tid = tree.tid = 1;
    // The data length goes into both length words, and the data offset is 63.
    auto write = [](uint16_t fid, const bytes &data) {
        smb1_request r = request(0x2F, le().u8(0xFF).u8(0).u16(0).u16(fid).u32(0).u32(0xFFFFFFFF).u16(8)
                                           .u16(uint32_t(data.size())).u16(0).u16(uint32_t(data.size())).u16(63)
                                           .u32(0),
                                 data);
        r.tid = 1;
        return msg(r);
    };
    bytes bind = from_hex("05000b03100000004800000001000000b810b810000000000100000000000100"
                          "c84f324b7016d30112785a47bf6ee18803000000045d888aeb1cc9119fe808002b10486002000000");
    bytes enum_all = from_hex("050000031000000028000000020000001000000000000f00000000000000000000000000");
    // Overwrites the length field at offset 8 of the hex literal with the request's real size.
    st16le(enum_all.data() + 8, uint32_t(enum_all.size()));
    bytes read = msg(request(0x2E, le().u8(0xFF).u8(0).u16(0).u16(0x11).u32(0).u16(0x1001).u16(0).u32(0).u16(0)));
    // The request is split after byte 9 so it reaches the pipe in two writes. FID 0x21 was never
    // opened in this conversation.
    put(dir, "pipe-write",
        conversation(0, {nego, msg(setup_nonext_request({}, {})), msg(tree), msg(open), write(0x11, bind), read,
                         write(0x11, bytes(enum_all.begin(), enum_all.begin() + 9)),
                         write(0x11, bytes(enum_all.begin() + 9, enum_all.end())), read, read, write(0x21, {'x'}),
                         msg(request(0x34, le().u16(1))),
                         msg(request(0x32, le().u16(2).u16(0).u16(2).u16(0).u8(0).u8(0).u16(0).u32(0).u16(0)
                                               .u16(2).u16(68).u16(0).u16(70).u8(1).u8(0).u16(6),
                                     le().zeros(3).u16(1)))}));
    // The file conversations reuse this NEGOTIATE, first leg and authenticator, so they depend on
    // the challenge read above.
    file_seeds(dir, nego, leg1, authenticate);
    // Includes an empty message, a bare SMB2 header and the 32-byte message.
    put(dir, "misc",
        conversation(0, {nego, msg(request(0x05, le().u16(1))), msg(close), msg(request(0x71)), {},
                         msg(request(0xA0)), msg(request(0x34)), msg(request(0x2F, bytes(24, 0), {'x'})),
                         from_hex("fe534d42400000000000000000000000"), short_msg, echo}));
}

// A name service request for a 16-byte name in its first-level encoding.
bytes nbns_request(const std::string &name, uint8_t suffix, uint16_t type, uint16_t flags, char base = 'A')
{
    // The name is cut to 15 bytes and padded with spaces, or NULs for "*", then the suffix makes
    // byte 16. Each byte becomes two letters, base plus a nibble: with base 'A', 'T' (0x54) gives
    // "FE", so 16 bytes become the 32 letters after the length byte 0x20.
    std::string n = name.substr(0, 15);
    n.resize(15, name == "*" ? '\0' : ' ');
    n.push_back(char(suffix));
    // ID 0x1234, the flags word, one question and zero in the other three counts.
    bytes d = {0x12, 0x34, uint8_t(flags >> 8), uint8_t(flags), 0, 1, 0, 0, 0, 0, 0, 0, 0x20};
    for (unsigned char c : n) {
        d.push_back(uint8_t(base + (c >> 4)));
        d.push_back(uint8_t(base + (c & 15)));
    }
    // The terminating zero label, then the type and class 1.
    bytes tail = {0, uint8_t(type >> 8), uint8_t(type), 0, 1};
    d.insert(d.end(), tail.begin(), tail.end());
    return d;
}

void nbns_seeds(const std::string &dir)
{
    put(dir, "query-server", nbns_request("TALVERNBEACON", 0x00, 0x20, 0x0110));
    put(dir, "query-server-20-lower", nbns_request("talvernbeacon", 0x20, 0x20, 0x0100, 'a'));
    put(dir, "query-group", nbns_request("WORKGROUP", 0x00, 0x20, 0x0010));
    put(dir, "query-other", nbns_request("OTHERHOST", 0x00, 0x20, 0x0110));
    put(dir, "status-wildcard", nbns_request("*", 0x00, 0x21, 0));
    put(dir, "status-server", nbns_request("TALVERNBEACON", 0x00, 0x21, 0x0010));
    bytes scope = nbns_request("TALVERNBEACON", 0x00, 0x20, 0x0110);
    // Offset 45 is the 12-byte header, the length byte and 32 letters, so the label "com" goes in
    // just before the terminating zero.
    scope.insert(scope.begin() + 45, {3, 'c', 'o', 'm'});
    put(dir, "scope", scope);
    bytes pointer = nbns_request("TALVERNBEACON", 0x00, 0x20, 0x0110);
    // The name's length byte and first letter become the pointer bytes 0xC0 0x0C, which point to
    // offset 12, the name itself.
    pointer[12] = 0xC0;
    pointer[13] = 0x0C;
    put(dir, "pointer", pointer);
    // A burst from a few sources, then many sources with the clock moving.
    bytes burst;
    for (int i = 0; i < 1200; i++) {
        // Two bytes a packet: the first 200 have a first byte of 0 and cycle the second through 0
        // to 3, and the other 1000 vary both.
        burst.push_back(uint8_t(i < 200 ? 0 : (i % 7) << 1 | (i & 1)));
        burst.push_back(uint8_t(i < 200 ? i % 4 : i));
    }
    put(dir, "limiter-burst", burst);
}

}  // namespace

int main(int argc, char **argv)
{
    // Needs exactly one argument and returns 2 otherwise; each target gets its own subdirectory of
    // the corpus.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-seeds CORPUS_DIR\n");
        return 2;
    }
    std::string root = argv[1];
    spnego_seeds(root + "/spnego_init");
    verify_seeds(root + "/ntlm_verify");
    engine_seeds(root + "/engine");
    nbns_seeds(root + "/nbns");
    // 0 when every seed was written, 1 otherwise.
    return g_failed;
}
