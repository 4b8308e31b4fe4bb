// Information queries of real paths on a share: the path levels, the full
// size of the volume, QUERY_INFORMATION and CHECK_DIRECTORY.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "files.h"
#include "fs/fs.h"
#include "sess/status.h"
#include "share_rig.h"

using namespace tb1s;

using namespace tb1s_test;

namespace {

bytes path_params(uint16_t level, const std::string &name) { return le().u16(level).u32(0).utf16(name); }

tb1s_fstat stat_of(const std::string &path)
{
    tb1s_fstat st{};
    EXPECT_EQ(tb1s_fs_stat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(QueryPath, LevelsOfFilesAndFolders)
{
    share_rig g;
    g.file("one", "x");
    g.file("empty");
    g.dir("sub");
    set_mtime(g.root + "/sub", 1710506096);
    tb1s_fstat one = stat_of(g.root + "/one"), sub = stat_of(g.root + "/sub");

    t2_reply t = g.query(k_tid, 5, path_params(0x0101, "\\sub"));
    ASSERT_EQ(t.data.size(), 40u);
    EXPECT_EQ(ld32le(t.data.data() + 32), 0x11u);
    EXPECT_EQ(ld32le(g.query(k_tid, 5, path_params(0x0101, "one")).data.data() + 32), 0x21u);
    EXPECT_EQ(ld32le(g.query(k_tid, 5, path_params(0x0101, "")).data.data() + 32), 0x11u) << "the root";

    t = g.query(k_tid, 5, path_params(0x0102, "one"));
    ASSERT_EQ(t.data.size(), 24u) << "smbclient refuses a shorter standard record";
    EXPECT_EQ(ld64le(t.data.data()), 65536u);
    EXPECT_EQ(ld64le(t.data.data() + 8), 1u);
    t = g.query(k_tid, 5, path_params(0x0102, "empty"));
    EXPECT_EQ(ld64le(t.data.data()), 0u);
    EXPECT_EQ(ld64le(t.data.data() + 8), 0u);

    t = g.query(k_tid, 5, path_params(0x0107, "/one"));
    ASSERT_EQ(t.data.size(), 72u + 8);
    EXPECT_EQ(ld64le(t.data.data() + 48), 1u);
    EXPECT_EQ(ld32le(t.data.data() + 68), 8u);
    EXPECT_EQ(bytes(t.data.begin() + 72, t.data.end()), bytes(le().utf16("\\one", false)));

    t = g.query(k_tid, 5, path_params(0x03EE, "one"));
    ASSERT_EQ(t.data.size(), 8u);
    EXPECT_EQ(ld64le(t.data.data()), one.ino);
    EXPECT_EQ(ld64le(g.query(k_tid, 5, path_params(0x03EE, "sub")).data.data()), sub.ino);

    t = g.query(k_tid, 5, path_params(0x0200, "sub"));
    ASSERT_EQ(t.data.size(), 104u);
    EXPECT_EQ(ld32le(t.data.data() + 80), 0x4000u);
    EXPECT_EQ(ld64le(t.data.data() + 16), 1710506096u);
    EXPECT_EQ(ld64le(t.data.data() + 24), uint64_t(sub.atime));
    EXPECT_EQ(ld64le(t.data.data() + 32), uint64_t(sub.btime));

    // The level is looked at only once the path has been found.
    EXPECT_EQ(g.query(k_tid, 5, path_params(0x0104, "one")).status, NT_STATUS_INVALID_INFO_CLASS);
    EXPECT_EQ(g.query(k_tid, 5, path_params(0x0104, "none")).status, NT_STATUS_OBJECT_NAME_NOT_FOUND);
    g.tmp.write("outside/x", "");
    std::filesystem::create_directory_symlink("../outside", g.root + "/out");
    EXPECT_EQ(g.query(k_tid, 5, path_params(0x0101, "out\\x")).status, NT_STATUS_OBJECT_NAME_NOT_FOUND);
}

// The alternate name is the short name a search reports for the last
// component of the path (none for names without the 8.3 shape and for the
// share's root), UTF-16 in a Unicode request and bytes otherwise.
TEST(QueryPath, AlternateName)
{
    share_rig g;
    g.file("one", "x");
    g.file("Song.mp3");
    g.file("Long name.txt");
    g.file("sub/readme");
    struct row {
        const char *name;
        const char *alt;  // as text; empty for none
        bool unicode;
    } rows[] = {
        {"one", "ONE", true},
        {"\\Song.mp3", "SONG.MP3", true},
        {"Song.mp3", "SONG.MP3", false},
        {"Long name.txt", "LO~0D9QM.TXT", true},  // its alias, as a search shows it
        {"sub", "SUB", true},
        {"sub/readme", "README", true},
        {"", "", true},
    };
    for (const row &r : rows) {
        smb1_request q =
            trans2_req(k_tid, 5, r.unicode ? path_params(0x0108, r.name) : le().u16(0x0108).u32(0).ascii(r.name));
        if (!r.unicode)
            q.flags2 &= uint16_t(~0x8000);
        t2_reply t = t2_parse(g.serve(q));
        ASSERT_EQ(t.status, 0u) << r.name;
        bytes alt = r.unicode ? le().utf16(r.alt, false).b : le().ascii(r.alt, false).b;
        EXPECT_EQ(to_hex(t.data), to_hex(le().u32(uint32_t(alt.size())).b) + to_hex(alt)) << r.name;
    }
    EXPECT_EQ(g.query(k_tid, 5, path_params(0x0108, "none")).status, NT_STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST(QueryFs, FullSizeOfTheShareAndOfAVanishedRoot)
{
    share_rig g;
    uint64_t total = 0, avail = 0;
    uint32_t spu = 0, bps = 0;
    ASSERT_EQ(tb1s_fs_space(g.root.c_str(), &total, &avail, &spu, &bps), 0);
    t2_reply t = g.query(k_tid, 3, le().u16(0x03EF));
    ASSERT_EQ(t.data.size(), 32u);
    EXPECT_EQ(ld64le(t.data.data()), total);
    // Free space moves with other programs; only the shape is certain.
    EXPECT_EQ(ld64le(t.data.data() + 8), ld64le(t.data.data() + 16));
    EXPECT_LE(ld64le(t.data.data() + 8), total);
    EXPECT_EQ(ld32le(t.data.data() + 24), 2048u);
    EXPECT_EQ(ld32le(t.data.data() + 28), 512u);

    std::filesystem::remove_all(g.root);
    t = g.query(k_tid, 3, le().u16(0x03EF));
    EXPECT_EQ(to_hex(t.data), "0000100000000000" "0000080000000000" "0000080000000000" "00080000" "00020000");
}

smb1_request legacy(uint8_t cmd, const std::string &name)
{
    smb1_request r;
    r.cmd = cmd;
    r.tid = k_tid;
    r.data = le().u8(4).utf16(name);
    return r;
}

// LastWriteTime is a UTIME: seconds since 1970 as the host's local clock
// shows them (never a DOS date and time), the most the field holds for a
// time beyond it.
TEST(Legacy, QueryInformationOfFiles)
{
    share_rig g;
    struct row {
        const char *name;
        int64_t mtime;
        int32_t offset;  // of the host's local time, east of UTC
        uint32_t utime;
    } rows[] = {
        {"a", 1710506096, 0, 1710506096},        // 2024-03-15 12:34:56 UTC
        {"b", 1710506096, 7200, 1710513296},     // two hours east
        {"c", 1710506096, -18000, 1710488096},   // five hours west
        {"d", 315532800, 0, 315532800},          // 1980-01-01 00:00:00
        {"e", 7258118400, 0, 0xFFFFFFFF},        // 2200-01-01: past what the field holds
    };
    for (const row &r : rows) {
        set_mtime(g.file(r.name, "hello"), r.mtime);
        g.c.world->utc_offset = r.offset;
        smb1_reply p = g.serve(legacy(0x08, r.name));
        ASSERT_EQ(p.status, 0u) << r.name;
        ASSERT_EQ(p.wc, 10) << r.name;
        EXPECT_EQ(p.word(0), 0x21) << r.name;
        EXPECT_EQ(ld32le(p.words.data() + 2), r.utime) << r.name;
        EXPECT_EQ(ld32le(p.words.data() + 6), 5u) << r.name;
        EXPECT_EQ(bytes(p.words.begin() + 10, p.words.end()), bytes(10, 0)) << r.name;
        EXPECT_TRUE(p.has_byte_count && p.byte_count == 0 && p.data.empty()) << r.name;
    }
    // The legacy size field has 32 bits: a larger file shows the largest
    // value it holds, never its size cut to the low 32 bits (1 GiB here).
    {
        std::ofstream big(g.file("big", ""), std::ios::binary);
        big.seekp((std::streamoff(5) << 30) - 1);
        big.put('x');
    }
    smb1_reply big = g.serve(legacy(0x08, "big"));
    ASSERT_EQ(big.status, 0u);
    EXPECT_EQ(ld32le(big.words.data() + 6), 0xFFFFFFFFu) << "a file of 5 GiB";
    g.dir("sub");
    EXPECT_EQ(g.serve(legacy(0x08, "\\sub")).word(0), 0x11);
    EXPECT_EQ(g.serve(legacy(0x08, "none")).status, NT_STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST(Legacy, CheckDirectory)
{
    share_rig g;
    g.file("file.txt");
    g.dir("sub/deeper");
    struct row {
        const char *name;
        uint32_t status;
    } rows[] = {
        {"", 0},
        {"\\", 0},
        {"\\sub\\deeper\\", 0},
        {"sub/deeper", 0},
        {"file.txt", NT_STATUS_OBJECT_PATH_NOT_FOUND},
        {"none", NT_STATUS_OBJECT_PATH_NOT_FOUND},
    };
    for (const row &r : rows) {
        smb1_reply p = g.serve(legacy(0x10, r.name));
        EXPECT_EQ(p.status, r.status) << "'" << r.name << "'";
        if (r.status == 0)
            EXPECT_EQ(to_hex(body(p)), "000000") << "'" << r.name << "': no words";
        else
            EXPECT_EQ(p.raw.size(), 35u);
    }
}


// The FID of a name opened for reading on the share's tree, 0 when refused.
uint16_t open_fid(share_rig &g, const std::string &name)
{
    smb1_reply p = g.serve(create_req(k_tid, name));
    return p.status == 0 ? uint16_t(p.words[5] | p.words[6] << 8) : 0;
}

// The LANMAN levels by path and by handle, asked in OEM as their clients
// ask: DOS dates and times in the host's local time, date before time.
TEST(QueryPath, LanmanLevelsInLocalTime)
{
    share_rig g;
    set_mtime(g.file("dated.txt", std::string(70000, 'x')), 1710506096);  // 2024-03-15 12:34:56 UTC
    g.c.world->utc_offset = 7200;
    uint16_t fid = open_fid(g, "dated.txt");
    ASSERT_NE(fid, 0);
    for (uint16_t level : {1, 2}) {
        smb1_request by_path = trans2_req(k_tid, 5, le().u16(level).u32(0).ascii("\\dated.txt"));
        by_path.flags2 = 0x4001;
        smb1_request by_fid = trans2_req(k_tid, 7, le().u16(fid).u16(level));
        by_fid.flags2 = 0x4001;
        for (const smb1_request &q : {by_path, by_fid}) {
            std::string what = std::string(q.words[28] == 5 ? "path" : "handle") + " level " + std::to_string(level);
            t2_reply t = t2_parse(g.serve(q));
            ASSERT_EQ(t.status, 0u) << what;
            ASSERT_EQ(t.data.size(), level == 1 ? 22u : 26u) << what;
            EXPECT_EQ(to_hex(bytes(t.data.begin() + 8, t.data.begin() + 12)), "6f585c74") << what << ": 14:34:56 local";
            EXPECT_EQ(ld32le(t.data.data() + 12), 70000u) << what;
            EXPECT_EQ(ld32le(t.data.data() + 16), 131072u) << what;
            EXPECT_EQ(ld16le(t.data.data() + 20), 0x21u) << what;
        }
    }
}

// FILE_ALL_INFO ends with the name as the share's clients see it: by path
// and by handle alike the object's own name from the share's root, in the
// request's encoding.
TEST(QueryPath, AllInfoCarriesTheName)
{
    share_rig g;
    g.file("sub/Inner.txt", "x");
    g.file("caf\xc3\xa9.txt", "x");
    share_set shares;
    ASSERT_EQ(shares.add("one", g.file("single.bin", "x")), 0);
    add_tree(g.s, 0x0805, "one");
    struct row {
        uint16_t tid;
        const char *name;  // as asked
        const char *shown;
    } rows[] = {
        {k_tid, "sub\\inner.TXT", "\\sub\\Inner.txt"},
        {k_tid, "/sub/", "\\sub"},
        {k_tid, "\\", "\\"},
        {k_tid, "caf\xc3\xa9.txt", "\\caf\xc3\xa9.txt"},
        {0x0805, "\\", "\\"},
    };
    for (const row &r : rows) {
        for (bool unicode : {true, false}) {
            std::string what = std::string(r.name) + (unicode ? " (Unicode)" : " (OEM)");
            uint16_t flags2 = unicode ? 0xC001 : 0x4001;
            le params;
            params.u16(0x0107).u32(0);
            smb1_request by_path = trans2_req(r.tid, 5, unicode ? params.utf16(r.name) : params.ascii(r.name));
            by_path.flags2 = flags2;
            smb1_reply o = g.serve(create_req(r.tid, r.name, {}, flags2));
            ASSERT_EQ(o.status, 0u) << what;
            smb1_request by_fid = trans2_req(r.tid, 7, le().u16(o.words[5] | o.words[6] << 8).u16(0x0107));
            by_fid.flags2 = flags2;
            bytes want = unicode ? le().utf16(r.shown, false).b : le().ascii(r.shown, false).b;
            for (const smb1_request &q : {by_path, by_fid}) {
                t2_reply t = t2_parse(g.serve(q));
                ASSERT_EQ(t.status, 0u) << what;
                ASSERT_EQ(t.data.size(), 72 + want.size()) << what;
                EXPECT_EQ(ld32le(t.data.data() + 68), want.size()) << what;
                EXPECT_EQ(to_hex(bytes(t.data.begin() + 72, t.data.end())), to_hex(want)) << what;
            }
        }
    }
}

smb1_request qi2(uint16_t fid)
{
    smb1_request r = request(0x23, le().u16(fid));
    r.tid = k_tid;
    return r;
}

// QUERY_INFORMATION2 answers from the snapshot of the open: the DOS dates
// and times in local time, the 32-bit size and allocation, the attributes.
TEST(Legacy, QueryInformation2ByHandle)
{
    share_rig g;
    std::string path = g.file("dated.txt", std::string(70000, 'x'));
    set_mtime(path, 1710506096);
    g.dir("sub");
    g.c.world->utc_offset = 7200;
    uint16_t fid = open_fid(g, "dated.txt"), dir = open_fid(g, "sub");
    ASSERT_TRUE(fid && dir);
    g.file("dated.txt", "now short");

    smb1_reply p = g.serve(qi2(fid));
    ASSERT_EQ(p.status, 0u);
    ASSERT_EQ(p.wc, 11);
    EXPECT_EQ(to_hex(bytes(p.words.begin() + 8, p.words.begin() + 12)), "6f585c74") << "written 14:34:56 local";
    EXPECT_EQ(ld32le(p.words.data() + 12), 70000u) << "the size at the open";
    EXPECT_EQ(ld32le(p.words.data() + 16), 131072u);
    EXPECT_EQ(p.word(10), 0x21);
    EXPECT_TRUE(p.has_byte_count && p.byte_count == 0);
    p = g.serve(qi2(dir));
    ASSERT_EQ(p.status, 0u);
    EXPECT_EQ(p.word(10), 0x11);
    EXPECT_EQ(ld32le(p.words.data() + 12), 0u);

    g.add_file(0x7001)->pipe = 1;
    EXPECT_EQ(g.serve(qi2(0x7001)).status, NT_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(g.serve(qi2(0x7FF1)).status, NT_STATUS_INVALID_HANDLE);
    smb1_request no_fid = qi2(fid);
    no_fid.words.clear();
    EXPECT_EQ(g.serve(no_fid).status, NT_STATUS_INVALID_PARAMETER);
}

// QUERY_INFORMATION_DISK: the volume in units whose counts fit 16 bits;
// the share's real volume, and the fixed 1 TiB with 512 GiB free of a
// share whose root is gone and of IPC$.
TEST(Legacy, QueryInformationDisk)
{
    share_rig g;
    uint64_t total = 0, avail = 0;
    uint32_t spu = 0, bps = 0;
    ASSERT_EQ(tb1s_fs_space(g.root.c_str(), &total, &avail, &spu, &bps), 0);
    smb1_request q = request(0x80);
    q.tid = k_tid;
    smb1_reply p = g.serve(q);
    ASSERT_EQ(p.status, 0u);
    ASSERT_EQ(p.wc, 5);
    uint64_t unit = uint64_t(p.word(1)) * p.word(2);
    ASSERT_GT(unit, 0u);
    EXPECT_LE(p.word(2), 32768);
    EXPECT_GT(p.word(0), 0);
    EXPECT_LE(p.word(3), p.word(0));
    if (total < (uint64_t(65535) << 10)) {  // below 64 TiB the count is exact to a unit
        EXPECT_LE(uint64_t(p.word(0)) * unit, total << 20);
        EXPECT_GT((uint64_t(p.word(0)) + 1) * unit, total << 20);
    }
    q.tid = k_ipc_tid;
    // 32768 units of 32768 blocks of 1024 bytes: 1 TiB; 16384 free.
    EXPECT_EQ(to_hex(body(g.serve(q))), "05" "0080" "0080" "0004" "0040" "0000" "0000");
    std::filesystem::remove_all(g.root);
    q.tid = k_tid;
    EXPECT_EQ(to_hex(body(g.serve(q))), "05" "0080" "0080" "0004" "0040" "0000" "0000");
    q.tid = 0x0999;
    EXPECT_EQ(g.serve(q).status, NT_STATUS_BAD_NETWORK_NAME);
}

}  // namespace
