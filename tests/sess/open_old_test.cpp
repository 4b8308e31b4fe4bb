// OPEN_ANDX and the core OPEN on a real share: the answers for what the
// request asks, the refusals, and reads through their handles.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cfg/stats.h"
#include "files.h"
#include "sess/status.h"
#include "share_rig.h"

using namespace tb1s;

using namespace tb1s_test;

namespace {

constexpr int64_t k_mtime = 1710506096;  // 2024-03-15 12:34:56 UTC

struct andx_args {
    uint16_t flags = 0x0001;     // REQ_ATTRIB
    uint16_t access = 0x0040;    // read, deny none
    uint16_t open_mode = 0x0001; // open an existing file, fail if missing
};

// OPEN_ANDX of 15 words; the name in the request's encoding, a Unicode one
// behind the pad byte that aligns it (the bytes start at the odd offset 65).
smb1_request open_andx(const std::string &name, andx_args a = {}, uint16_t flags2 = 0xC001)
{
    smb1_request r = request(0x2D, le().u8(0xFF).u8(0).u16(0).u16(a.flags).u16(a.access).u16(0x16).u16(0).u32(0)
                                       .u16(a.open_mode).u32(0).u32(0).u32(0));
    r.tid = k_tid;
    r.flags2 = flags2;
    r.data = (flags2 & FLAGS2_UNICODE) ? bytes(le().u8(0).utf16(name)) : bytes(le().ascii(name));
    return r;
}

smb1_request open_core(const std::string &name, uint16_t access = 0, uint16_t flags2 = 0xC001)
{
    smb1_request r = request(0x02, le().u16(access).u16(0x16));
    r.tid = k_tid;
    r.flags2 = flags2;
    r.data = (flags2 & FLAGS2_UNICODE) ? bytes(le().u8(4).utf16(name)) : bytes(le().u8(4).ascii(name));
    return r;
}

struct fixture : share_rig {
    fixture()
    {
        set_mtime(file("dated.txt", "written on a known day\n"), k_mtime);
        file("sub/inner.txt", "inner");
        tmp.write("outside/secret.txt", "SECRET");
        std::filesystem::create_symlink(tmp.path + "/outside/secret.txt", root + "/leak.txt");
        c.world->utc_offset = 7200;
    }
};

// What OPEN_ANDX answers: the words its Flags ask for, the file's time as
// a UTIME in local time, and no oplock, whatever was asked.
TEST(OpenAndX, AnswersForItsFlags)
{
    struct row {
        const char *what;
        andx_args a;
        uint16_t flags2;
        int wc;
        bool info;
    } rows[] = {
        {"additional information", {}, 0xC001, 15, true},
        {"additional information, OEM name", {}, 0x4001, 15, true},
        {"no additional information", {.flags = 0}, 0xC001, 15, false},
        {"an oplock asked for", {.flags = 0x0007}, 0xC001, 15, true},
        {"the extended response", {.flags = 0x0011}, 0xC001, 19, true},
        {"execute access", {.access = 0x0043}, 0xC001, 15, true},
        {"read, deny write", {.access = 0x0020}, 0xC001, 15, true},
    };
    for (const row &r : rows) {
        fixture g;
        stat_watch w;
        smb1_reply p = g.serve(open_andx("\\DATED.TXT", r.a, r.flags2));
        ASSERT_EQ(p.status, 0u) << r.what;
        ASSERT_EQ(p.wc, r.wc) << r.what;
        EXPECT_EQ(p.words[0], 0xFF) << r.what << ": no further command";
        uint16_t fid = p.word(2);
        EXPECT_EQ(fid, 0x0011) << r.what;
        EXPECT_EQ(p.word(3), r.info ? 0x21 : 0) << r.what << ": FileAttrs";
        EXPECT_EQ(ld32le(p.words.data() + 8), r.info ? uint32_t(k_mtime + 7200) : 0u) << r.what << ": UTIME, local";
        EXPECT_EQ(ld32le(p.words.data() + 12), r.info ? 23u : 0u) << r.what << ": FileDataSize";
        EXPECT_EQ(p.word(8), r.info ? (r.a.access & 0x77) : 0) << r.what << ": AccessRights";
        EXPECT_EQ(p.word(9), 0) << r.what << ": a disk file";
        EXPECT_EQ(p.word(11), 1) << r.what << ": opened, no oplock";
        if (r.wc == 19) {
            EXPECT_EQ(ld32le(p.words.data() + 30), 0x001200A9u) << r.what;
            EXPECT_EQ(ld32le(p.words.data() + 34), 0x001200A9u) << r.what;
        }
        EXPECT_TRUE(p.has_byte_count && p.byte_count == 0) << r.what;
        EXPECT_EQ(w.delta(STAT_OPENS), 1) << r.what;
        tb1s_file *f = file_find(g.s, fid);
        ASSERT_NE(f, nullptr) << r.what;
        EXPECT_EQ(f->dir, 0) << r.what;
        EXPECT_EQ(f->pipe, 0) << r.what;
    }
}

// The core OPEN: FID, attributes, the UTIME of the last write in local
// time, the size (the field's largest value for a file over 4 GiB) and the
// access granted.
TEST(OpenCore, Answers)
{
    fixture g;
    {
        std::ofstream big(g.file("big", ""), std::ios::binary);
        big.seekp((std::streamoff(5) << 30) - 1);
        big.put('x');
    }
    smb1_reply p = g.serve(open_core("\\dated.txt"));
    ASSERT_EQ(p.status, 0u);
    ASSERT_EQ(p.wc, 7);
    EXPECT_EQ(p.word(0), 0x0011);
    EXPECT_EQ(p.word(1), 0x21);
    EXPECT_EQ(ld32le(p.words.data() + 4), uint32_t(k_mtime + 7200));
    EXPECT_EQ(ld32le(p.words.data() + 8), 23u);
    EXPECT_EQ(p.word(6), 0);
    EXPECT_TRUE(p.has_byte_count && p.byte_count == 0);
    p = g.serve(open_core("big", 0x0043, 0x4001));
    ASSERT_EQ(p.status, 0u);
    EXPECT_EQ(ld32le(p.words.data() + 8), 0xFFFFFFFFu);
    EXPECT_EQ(p.word(6), 0x0043) << "execute access, deny none";
}

// Every refusal of an open that would not change the disk, in both status
// forms; each counts in open_refused, none in mutating_refused.
TEST(OpenOld, Refusals)
{
    smb1_request wc14 = open_andx("\\dated.txt");
    wc14.words.resize(28);
    smb1_request on_ipc = open_andx("\\dated.txt");
    on_ipc.tid = k_ipc_tid;
    smb1_request no_tree = open_core("\\dated.txt");
    no_tree.tid = 0x0999;
    smb1_request no_bcc = open_core("x");
    no_bcc.data.clear();
    no_bcc.omit_byte_count = true;
    struct row {
        const char *what;
        smb1_request r;
        uint32_t nt, dos;
        int64_t refused, path_refused;
    } rows[] = {
        {"OPEN_ANDX of a missing file", open_andx("\\nosuch.txt"), NT_STATUS_OBJECT_NAME_NOT_FOUND, TB1S_DOS_NOT_FOUND, 1, 0},
        {"OPEN of a missing file", open_core("\\nosuch.txt"), NT_STATUS_OBJECT_NAME_NOT_FOUND, TB1S_DOS_NOT_FOUND, 1, 0},
        {"OPEN_ANDX of a folder", open_andx("\\sub"), NT_STATUS_FILE_IS_A_DIRECTORY, TB1S_DOS_NO_ACCESS, 1, 0},
        {"OPEN of the root", open_core("\\"), NT_STATUS_FILE_IS_A_DIRECTORY, TB1S_DOS_NO_ACCESS, 1, 0},
        {"OPEN_ANDX of '..'", open_andx("\\sub\\..\\..\\x"), NT_STATUS_OBJECT_NAME_INVALID, TB1S_DOS_BAD_NAME, 1, 1},
        {"OPEN_ANDX through a link out of the share", open_andx("\\leak.txt"), NT_STATUS_OBJECT_NAME_NOT_FOUND,
         TB1S_DOS_NOT_FOUND, 1, 1},
        {"OPEN through a link out of the share", open_core("\\leak.txt"), NT_STATUS_OBJECT_NAME_NOT_FOUND,
         TB1S_DOS_NOT_FOUND, 1, 1},
        {"OPEN_ANDX failing if the file exists", open_andx("\\dated.txt", {.open_mode = 0}),
         NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID, 1, 0},
        {"OPEN_ANDX with an unpaired surrogate", [] {
             smb1_request r = open_andx("x");
             r.data = {0, 0x00, 0xD8, 'x', 0, 0, 0};
             return r;
         }(), NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID, 1, 0},
        {"OPEN without its ByteCount", no_bcc, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_BAD_NAME, 1, 0},
        {"OPEN_ANDX of 14 words", wc14, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID, 0, 0},
        {"OPEN_ANDX on IPC$", on_ipc, NT_STATUS_OBJECT_NAME_NOT_FOUND, TB1S_DOS_NOT_FOUND, 1, 0},
        {"OPEN without a tree", no_tree, NT_STATUS_BAD_NETWORK_NAME, TB1S_DOS_BAD_NAME, 1, 0},
    };
    for (const row &r : rows) {
        for (bool nt : {true, false}) {
            fixture g;
            smb1_request q = r.r;
            q.flags2 = uint16_t(nt ? q.flags2 | 0x4000 : q.flags2 & ~0x4000);
            stat_watch w;
            smb1_reply p = g.serve(q);
            std::string what = std::string(r.what) + (nt ? " (NT status)" : " (DOS error)");
            EXPECT_EQ(p.status, nt ? r.nt : r.dos) << what;
            EXPECT_EQ(p.raw.size(), 35u) << what;
            EXPECT_EQ(w.delta(STAT_OPEN_REFUSED), r.refused) << what;
            EXPECT_EQ(w.delta(STAT_PATH_REFUSED), r.path_refused) << what;
            EXPECT_EQ(w.delta(STAT_MUTATING_REFUSED), 0) << what;
            EXPECT_EQ(w.delta(STAT_OPENS), 0) << what;
            EXPECT_EQ(g.s->nfiles, 0) << what;
        }
    }
}

TEST(OpenOld, HandleLimitAndDialect)
{
    {
        share_rig g;
        g.file("a.txt", "a");
        g.s->opts.max_handles = 1;
        ASSERT_EQ(g.serve(open_andx("a.txt")).status, 0u);
        stat_watch w;
        EXPECT_EQ(g.serve(open_core("a.txt")).status, NT_STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(g.serve(open_andx("a.txt")).status, NT_STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(w.delta(STAT_OPEN_REFUSED), 2);
    }
    // OPEN_ANDX came with LAN Manager 1.0, yet a core client may send it
    // (smbclient -m CORE opens with nothing else); NT_CREATE_ANDX is NT LM
    // 0.12's alone.
    share_rig core;
    core.file("a.txt", "a");
    core.s->dialect = tb1s_dialect::core;
    core.s->dialect_known = 1;
    EXPECT_EQ(core.serve(open_andx("a.txt")).status, 0u);
    EXPECT_EQ(core.serve(open_core("a.txt")).status, 0u);
    EXPECT_EQ(core.serve(create_req(k_tid, "a.txt")).status, NT_STATUS_NOT_SUPPORTED);
}

// The name of OPEN_ANDX ends at its NUL within the ByteCount: what follows
// (another command of a chain) is no part of it.
TEST(OpenAndX, NameEndsAtItsNulWithinTheByteCount)
{
    fixture g;
    smb1_request r = open_andx("\\dated.txt");
    r.data = cat({r.data, le().utf16("junk")});
    EXPECT_EQ(g.serve(r).status, 0u) << "bytes after the NUL";
    r = open_andx("\\dated.txt");
    r.byte_count = int(r.data.size()) - 2;  // the terminator outside the ByteCount
    r.data = cat({r.data, le().utf16("xx", false)});
    EXPECT_EQ(g.serve(r).status, 0u) << "no NUL within the ByteCount: the name ends with it";
    r = open_andx("\\dated.txt", {}, 0x4001);
    r.data = cat({r.data, le().ascii("junk")});
    EXPECT_EQ(g.serve(r).status, 0u) << "OEM";
}

// Reads through the handles of both opens follow the containment of every
// read: a folder on the way swapped for a link out of the share is refused.
TEST(OpenOld, ReadsThroughTheirHandles)
{
    fixture g;
    uint16_t a = g.serve(open_andx("\\sub\\inner.txt")).word(2);
    uint16_t c = g.serve(open_core("\\sub\\inner.txt")).word(0);
    ASSERT_TRUE(a && c && a != c);
    smb1_request core_read = request(0x0A, le().u16(c).u16(100).u32(0).u16(0));
    smb1_reply p = g.serve(read_req(a, 0, 100));
    ASSERT_EQ(p.status, 0u);
    EXPECT_EQ(std::string(p.data.begin() + 1, p.data.end()), "inner");
    p = g.serve(core_read);
    ASSERT_EQ(p.status, 0u);
    EXPECT_EQ(std::string(p.data.begin() + 3, p.data.end()), "inner");

    std::filesystem::rename(g.root + "/sub", g.root + "/sub.aside");
    g.tmp.write("outside/inner.txt", "SECRET");
    std::filesystem::create_directory_symlink(g.tmp.path + "/outside", g.root + "/sub");
    stat_watch w;
    EXPECT_EQ(g.serve(read_req(a, 0, 100)).status, NT_STATUS_ACCESS_DENIED);
    EXPECT_EQ(g.serve(core_read).status, NT_STATUS_ACCESS_DENIED);
    EXPECT_EQ(w.delta(STAT_PATH_REFUSED), 2);
    EXPECT_EQ(w.delta(STAT_READS), 0);
    EXPECT_EQ(g.serve(request(0x04, le().u16(a).u32(0))).status, 0u) << "CLOSE";
    EXPECT_EQ(g.s->nfiles, 1);
}

}  // namespace
