// TREE_CONNECT_ANDX on a session record set up by hand.
#include <gtest/gtest.h>

#include "cfg/stats.h"
#include "files.h"
#include "util/text.h"

using namespace tb1s;

using namespace tb1s_test;

namespace {

// IPC$ is found case-insensitively as the last path component, whatever mix of slashes and
// backslashes comes before it. It is served the same with Unicode strings (0xC001) or OEM strings
// (0x4001).
TEST(TreeConnect, IpcInAnySpellingAndPathForm)
{
    for (const char *path : {"IPC$", "ipc$", "\\\\HOST\\IPC$", "//HOST/ipc$", "//x/y/IPC$", "\\\\x/y\\IPC$"}) {
        for (uint16_t flags2 : {uint16_t(0xC001), uint16_t(0x4001)}) {
            logged_rig g;
            stat_watch w;
            smb1_request r = tree_req(path, flags2);
            // A TID already in the request must not carry over, so the reply's TID is checked
            // against the newly assigned one.
            r.tid = 0x7777;
            smb1_reply p = g.serve(r);
            std::string what = std::string(path) + (flags2 & FLAGS2_UNICODE ? " (Unicode)" : " (ASCII)");
            ASSERT_EQ(p.status, 0u) << what;
            EXPECT_EQ(p.wc, 7) << what;
            // AndX, OptionalSupport 2, no rights; Service "IPC" (always OEM)
            // and an empty native file system: in Unicode behind a pad byte
            // that puts it at the even offset 54.
            bool uni = flags2 & FLAGS2_UNICODE;
            // ByteCount is 7 in Unicode: four service bytes, the pad byte and a two-byte empty
            // terminator. In OEM it is 5: the service and a one-byte terminator. The strings start
            // at 49 (32 header bytes, the WordCount byte, 14 word bytes and the 2-byte ByteCount),
            // so the pad after the service lands the native file system at 54.
            EXPECT_EQ(to_hex(body(p)), std::string("07" "ff000000" "0200" "00000000" "00000000") +
                                           (uni ? "0700" "49504300" "00" "0000" : "0500" "49504300" "00"))
                << what;
            EXPECT_EQ((p.flags2 & FLAGS2_UNICODE) != 0, uni) << what << ": the reply's strings are the request's";
            EXPECT_EQ(p.tid, 1) << what << ": the reply carries the new TID, not the request's";
            // A fresh session hands out TID 1 for its first tree.
            tb1s_tree *t = tree_find(g.s, 1);
            ASSERT_NE(t, nullptr) << what;
            EXPECT_STREQ(t->share, "IPC$") << what;
            EXPECT_EQ(t->ipc, 1) << what;
            EXPECT_EQ(w.delta(STAT_TREES), 1) << what;
        }
    }
}

TEST(TreeConnect, ShareByTheLastComponentOfEitherSeparator)
{
    temp_dir d;
    share_set shares;
    ASSERT_EQ(shares.add("Music", d.path), 0);
    // Share lookup ignores case, so every spelling below lands on the one share added here.
    for (const char *path : {"//HOST/Music", "Music", "//x/y/Music", "\\\\HOST\\Music", "\\\\x\\y\\Music",
                             "\\\\HOST/music", "MUSIC"}) {
        for (uint16_t flags2 : {uint16_t(0xC001), uint16_t(0x4001)}) {
            logged_rig g;
            stat_watch w;
            smb1_reply p = g.serve(tree_req(path, flags2));
            std::string what = std::string(path) + (flags2 & FLAGS2_UNICODE ? " (Unicode)" : " (ASCII)");
            ASSERT_EQ(p.status, 0u) << what;
            // AndX, OptionalSupport 0, MaximalShareAccessRights 0, guest rights
            // 5; Service "A:" (always OEM), native file system "NTFS", at the
            // even offset 52 in Unicode without a pad byte.
            bool uni = flags2 & FLAGS2_UNICODE;
            // With no pad, the native file system starts at 52, right after the three service
            // bytes at 49. ByteCount is 3 plus 10 UTF-16 bytes (13) in Unicode, and 3 plus 5 (8)
            // in OEM.
            EXPECT_EQ(to_hex(body(p)), std::string("07" "ff000000" "0000" "00000000" "05000000") +
                                           (uni ? "0d00" "413a00" "4e00540046005300" "0000"
                                                : "0800" "413a00" "4e54465300"))
                << what;
            tb1s_tree *t = tree_find(g.s, p.tid);
            ASSERT_NE(t, nullptr) << what;
            EXPECT_EQ(t->ipc, 0) << what;
            EXPECT_EQ(tb1s_casecmp(t->share, "Music"), 0) << what << ": the name as the client spelled it";
            EXPECT_EQ(w.delta(STAT_TREES), 1) << what;
            EXPECT_EQ(w.delta(STAT_TREE_REFUSED), 0) << what;
            // A successful connect records exactly one tree_ok event, naming the stored share.
            std::vector<event_rec> ev = g.c.world->events();
            ASSERT_EQ(ev.size(), 1u) << what;
            EXPECT_EQ(ev[0].kind, tb1s_event_kind::tree_ok) << what;
            EXPECT_EQ(ev[0].share, t->share) << what;
        }
    }
}

// Connecting the same share twice gives two trees; each tree keeps its TID.
TEST(TreeConnect, EveryConnectIsANewTree)
{
    temp_dir d;
    share_set shares;
    ASSERT_EQ(shares.add("a", d.mkdir("a")), 0);
    ASSERT_EQ(shares.add("b", d.mkdir("b")), 0);
    logged_rig g;
    // The assertion below reads a zero TID as a failed connect.
    uint16_t ipc = g.connect("IPC$"), a1 = g.connect("a"), a2 = g.connect("a"), b = g.connect("b");
    EXPECT_EQ(ipc, 1);
    ASSERT_TRUE(a1 && a2 && b);
    EXPECT_TRUE(a1 != a2 && a2 != b && a1 != b && ipc != a1) << a1 << " " << a2 << " " << b;
    EXPECT_STREQ(tree_find(g.s, b)->share, "b");
    EXPECT_STREQ(tree_find(g.s, a2)->share, "a");
}

TEST(TreeConnect, Refusals)
{
    // Each row runs twice, once asking for NT statuses and once for DOS errors. It gives the
    // status for each form, the body after the header, and how many refusals are counted and
    // reported.
    struct row {
        const char *what;
        smb1_request r;
        bool logged_on;
        uint32_t nt, dos;
        const char *body;  // hex after the header
        int64_t refused;   // change of tree_refused, and the refusals reported
        const char *share; // the share they name
    } rows[] = {
        {"not logged on", tree_req("IPC$"), false, NT_STATUS_USER_SESSION_DELETED, TB1S_DOS_SRV_REFUSED, "000000", 1, ""},
        {"no such share", tree_req("\\\\HOST\\nothing"), true, NT_STATUS_BAD_NETWORK_NAME, 0x00060002, "000000", 1,
         "nothing"},
        {"empty share name", tree_req("//HOST/"), true, NT_STATUS_OBJECT_NAME_INVALID, TB1S_DOS_BAD_NAME, "000000", 0, ""},
        {"empty path", tree_req(""), true, NT_STATUS_OBJECT_NAME_INVALID, TB1S_DOS_BAD_NAME, "000000", 0, ""},
    };
    // Rows are taken by reference because the loop rewrites each request's flags2. Setting or
    // clearing bit 0x4000 selects the NT or DOS form, so each pass overwrites the previous one's
    // choice.
    for (row &r : rows) {
        for (bool nt : {true, false}) {
            logged_rig g;
            g.s->logged_on = r.logged_on;
            r.r.flags2 = uint16_t(nt ? r.r.flags2 | 0x4000 : r.r.flags2 & ~0x4000);
            stat_watch w;
            smb1_reply p = g.serve(r.r);
            std::string what = std::string(r.what) + (nt ? " (NT status)" : " (DOS error)");
            EXPECT_EQ(p.status, nt ? r.nt : r.dos) << what;
            EXPECT_EQ(to_hex(body(p)), r.body) << what;
            EXPECT_EQ(w.delta(STAT_TREE_REFUSED), r.refused) << what;
            EXPECT_EQ(w.delta(STAT_TREES), 0) << what;
            // An empty share name or path is a malformed request, not a refusal, so those rows
            // expect no tree_refused event.
            std::vector<event_rec> ev = g.c.world->events_of(tb1s_event_kind::tree_refused);
            ASSERT_EQ(int64_t(ev.size()), r.refused) << what;
            if (!ev.empty()) {
                EXPECT_EQ(ev[0].share, r.share) << what;
            }
        }
    }
    // The DOS form on the wire: the class in byte 5, the code in bytes 7-8;
    // an unknown share is ERRSRV/ERRinvnetname.
    logged_rig g;
    // 0x8001 keeps Unicode strings but lacks the NT-status bit 0x4000, which is what selects the
    // DOS form checked here.
    smb1_reply p = g.serve(tree_req("\\\\HOST\\nothing", 0x8001));
    EXPECT_EQ(to_hex(bytes(p.raw.begin() + 5, p.raw.begin() + 9)), "02000600");
}

// Malformed requests: INVALID_PARAMETER. The word count and the words are
// checked before the logon, the path after it.
TEST(TreeConnect, MalformedRequests)
{
    smb1_request wc3 = tree_req("IPC$");
    // The command takes four words (WordCount 4); a WordCount of 3 is refused with the AndX body
    // given in the table.
    wc3.wc = 3;
    smb1_request empty = tree_req("IPC$");
    empty.words.clear();
    empty.omit_byte_count = true;
    smb1_request short_words = tree_req("IPC$");
    // WordCount 4 is claimed but only 6 word bytes follow. With no ByteCount, the message ends
    // inside the words.
    short_words.words.resize(6);
    short_words.wc = 4;
    short_words.omit_byte_count = true;
    smb1_request past_end = tree_req("IPC$");
    // The last of the four words, the password length, is set to the size of the whole byte block,
    // leaving no byte for the path.
    past_end.words = le().u8(0xFF).u8(0).u16(0).u16(8).u16(uint32_t(past_end.data.size()));
    smb1_request one_byte = tree_req("IPC$");  // a single byte after the password
    one_byte.data = {0, 'I'};
    smb1_request surrogate = tree_req("IPC$");  // an unpaired high surrogate
    // After the pad byte, the UTF-16 path holds a backslash, then a lone 0xD800 with no low
    // surrogate, then x and a terminator.
    surrogate.data = le().u8(0).u16('\\').u16(0xD800).u16('x').u16(0);

    struct row {
        const char *what;
        smb1_request r;
        const char *body;
        bool before_logon;
    } rows[] = {
        {"WordCount 3", wc3, "03ff00000000000000", true},  // the AndX body, 3 words, ByteCount 0
        {"WordCount 0", empty, "03ff00000000000000", true},
        {"words cut short", short_words, "000000", true},
        {"password past the end", past_end, "000000", false},
        {"one byte of path", one_byte, "000000", false},
        {"unpaired surrogate", surrogate, "000000", false},
    };
    for (const row &r : rows) {
        for (bool logged_on : {true, false}) {
            logged_rig g;
            g.s->logged_on = logged_on;
            stat_watch w;
            smb1_reply p = g.serve(r.r);
            std::string what = std::string(r.what) + (logged_on ? "" : " (not logged on)");
            // When not logged on, rows checked after the logon hit the logon check first. They get
            // USER_SESSION_DELETED instead of their malformation's status.
            if (!logged_on && !r.before_logon) {
                EXPECT_EQ(p.status, NT_STATUS_USER_SESSION_DELETED) << what;
                continue;
            }
            EXPECT_EQ(p.status, NT_STATUS_INVALID_PARAMETER) << what;
            EXPECT_EQ(to_hex(body(p)), r.body) << what;
            EXPECT_EQ(w.delta(STAT_TREE_REFUSED), 0) << what;
        }
    }
}

TEST(TreeConnect, FullTableThenReuseAfterDisconnect)
{
    logged_rig g;
    uint16_t tids[TB1S_MAX_TREES];
    // Every slot is filled with IPC$ trees, each TID checked to be distinct from all earlier ones.
    // The next connect finds no free slot and is refused with INSUFFICIENT_RESOURCES, counted as a
    // refusal.
    for (int i = 0; i < TB1S_MAX_TREES; i++) {
        tids[i] = g.connect("IPC$");
        ASSERT_NE(tids[i], 0) << "tree " << i;
        for (int j = 0; j < i; j++)
            ASSERT_NE(tids[j], tids[i]) << "trees " << j << " and " << i << " share a TID";
    }
    stat_watch w;
    smb1_reply p = g.serve(tree_req("IPC$"));
    EXPECT_EQ(p.status, NT_STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(w.delta(STAT_TREE_REFUSED), 1);

    smb1_request bye;
    // Command 0x71 on tids[100] frees that tree's entry; indexing 100 needs TB1S_MAX_TREES above
    // 100.
    bye.cmd = 0x71;
    bye.tid = tids[100];
    ASSERT_EQ(g.serve(bye).status, 0u);
    uint16_t tid = g.connect("IPC$");
    ASSERT_NE(tid, 0);
    // The table was full, so the freed entry 100 is the only free slot, and the next tree must
    // land there.
    EXPECT_EQ(g.s->trees[100].tid, tid) << "the freed entry is reused";
    EXPECT_NE(tid, tids[100]) << "with a new TID";
}

TEST(TreeConnect, AsciiPathStopsAtItsNul)
{
    logged_rig g;
    smb1_request r = tree_req("IPC$", 0x4001);
    // 0x4001 has no Unicode bit, so the path is OEM and read up to its NUL. The bytes after it
    // must not join the path.
    r.data = le().u8(0).ascii("\\\\H\\IPC$").ascii("junk");  // then the service
    EXPECT_EQ(g.serve(r).status, 0u);
    r.data = le().u8(0).ascii("\\\\H\\IPC$", false);  // no NUL: the message ends the path
    EXPECT_EQ(g.serve(r).status, 0u);
}


// The core TREE_CONNECT: OEM path, password and service behind their
// buffer-format bytes. A logged-on session gets the tree; so does a session
// of a core dialect, which has no logon, while guests are allowed (it
// becomes a guest one); any other session without a logon is refused as a
// TREE_CONNECT_ANDX before a logon is.
smb1_request core_tree_req(const std::string &path)
{
    // Command 0x70 with flags2 0x4001, meaning NT statuses and OEM strings. Path, password and
    // service each sit behind buffer-format byte 4.
    smb1_request r;
    r.cmd = 0x70;
    r.flags2 = 0x4001;
    r.data = le().u8(4).ascii(path).u8(4).ascii("secret").u8(4).ascii("A:");
    return r;
}

TEST(TreeConnectCore, WhoGetsATree)
{
    temp_dir d;
    share_set shares;
    ASSERT_EQ(shares.add("Music", d.path), 0);
    // Each row sets who is asking: logged on or not, the dialect, whether a NEGOTIATE chose it,
    // and the guest setting of the test world the rig is built on.
    struct row {
        const char *what;
        bool logged_on;
        tb1s_dialect dialect;
        bool known;  // a NEGOTIATE chose the dialect
        const char *guest;
        uint32_t status;
    } rows[] = {
        {"logged on, NT LM 0.12", true, tb1s_dialect::nt, true, "off", 0},
        {"logged on, before any NEGOTIATE", true, tb1s_dialect::nt, false, "off", 0},
        {"core dialect, guests allowed", false, tb1s_dialect::core, true, "on", 0},
        {"core-plus dialect, guests allowed", false, tb1s_dialect::coreplus, true, "on", 0},
        {"core dialect, guests off", false, tb1s_dialect::core, true, "off", NT_STATUS_USER_SESSION_DELETED},
        {"LANMAN 1.0 without a logon", false, tb1s_dialect::lanman1, true, "on", NT_STATUS_USER_SESSION_DELETED},
        {"NT LM 0.12 without a logon", false, tb1s_dialect::nt, true, "on", NT_STATUS_USER_SESSION_DELETED},
    };
    for (const row &r : rows) {
        test_world w;
        w.set("guest", r.guest);
        logged_rig g(w);
        g.s->logged_on = r.logged_on;
        // A logged-on session is also marked guest, so the guest check on success holds on every
        // row.
        g.s->guest = r.logged_on;
        g.s->dialect = r.dialect;
        g.s->dialect_known = r.known;
        // Starting from buffer size 0 shows that a successful core connect sets it to the 0xFFFF
        // it announces.
        g.s->client_bufsize = 0;
        stat_watch sw;
        smb1_request q = core_tree_req("\\\\HOST\\MUSIC");
        q.tid = 0x7777;
        smb1_reply p = g.serve(q);
        ASSERT_EQ(p.status, r.status) << r.what;
        if (r.status) {
            // 35 bytes is the bare error form: 32 header bytes, WordCount 0 and ByteCount 0. A
            // refused session also stays not logged on.
            EXPECT_EQ(p.raw.size(), 35u) << r.what;
            EXPECT_EQ(sw.delta(STAT_TREE_REFUSED), 1) << r.what;
            EXPECT_EQ(w.events_of(tb1s_event_kind::tree_refused).size(), 1u) << r.what;
            EXPECT_EQ(g.s->logged_on, 0) << r.what;
            continue;
        }
        ASSERT_EQ(p.wc, 2) << r.what;
        EXPECT_EQ(p.word(0), 0xFFFF) << r.what << ": the server's buffer size";
        EXPECT_EQ(p.word(1), p.tid) << r.what << ": the TID, in the words and in the header";
        EXPECT_TRUE(p.has_byte_count && p.byte_count == 0) << r.what;
        tb1s_tree *t = tree_find(g.s, p.tid);
        ASSERT_NE(t, nullptr) << r.what;
        EXPECT_STREQ(t->share, "MUSIC") << r.what;
        EXPECT_EQ(t->ipc, 0) << r.what;
        EXPECT_EQ(sw.delta(STAT_TREES), 1) << r.what;
        // A core-dialect session without a logon ends up logged on as a guest once guests are
        // allowed.
        EXPECT_EQ(g.s->logged_on, 1) << r.what;
        EXPECT_EQ(g.s->guest, 1) << r.what;
        EXPECT_EQ(g.s->client_bufsize, 0xFFFFu) << r.what << ": reads follow the buffer size announced";
    }
}

TEST(TreeConnectCore, Refusals)
{
    temp_dir d;
    share_set shares;
    ASSERT_EQ(shares.add("Music", d.path), 0);
    smb1_request no_format = core_tree_req("Music");
    // A buffer-format byte other than 4 before the path is malformed, and so is an empty byte
    // block.
    no_format.data[0] = 0x02;
    smb1_request nothing = core_tree_req("Music");
    nothing.data.clear();
    struct row {
        const char *what;
        smb1_request r;
        uint32_t nt, dos;
        int64_t refused;
    } rows[] = {
        // An unknown share in the DOS form: ERRSRV/ERRinvnetname.
        {"no such share", core_tree_req("\\\\HOST\\nothing"), NT_STATUS_BAD_NETWORK_NAME, 0x00060002, 1},
        {"empty share name", core_tree_req("\\\\HOST\\"), NT_STATUS_OBJECT_NAME_INVALID, TB1S_DOS_BAD_NAME, 0},
        {"no buffer format", no_format, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID, 0},
        {"no bytes", nothing, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID, 0},
    };
    for (row &r : rows) {
        for (bool nt : {true, false}) {
            logged_rig g;
            // 0x4001 asks for NT statuses and 0x0001 for DOS errors; both keep OEM strings.
            r.r.flags2 = nt ? 0x4001 : 0x0001;
            stat_watch w;
            smb1_reply p = g.serve(r.r);
            std::string what = std::string(r.what) + (nt ? " (NT status)" : " (DOS error)");
            EXPECT_EQ(p.status, nt ? r.nt : r.dos) << what;
            EXPECT_EQ(p.raw.size(), 35u) << what;
            // Only the unknown share counts as a refusal; the empty name and the malformed rows do
            // not.
            EXPECT_EQ(w.delta(STAT_TREE_REFUSED), r.refused) << what;
            EXPECT_EQ(w.delta(STAT_TREES), 0) << what;
        }
    }
}

}  // namespace
