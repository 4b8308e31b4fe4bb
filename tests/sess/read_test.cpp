// READ_ANDX on open-file records that point at real files of a temporary
// folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cfg/stats.h"
#include "files.h"

using namespace tb1s;

using namespace tb1s_test;

namespace {

// A session with one open record per file of a temporary folder, each
// record of a share rooted at that folder.
struct read_rig : logged_rig {
    temp_dir dir;
    read_rig() = default;
    explicit read_rig(test_world &w) : logged_rig(w) {}
    tb1s_file *add(uint16_t fid, const std::string &host_path)
    {
        tb1s_file *f = add_file(fid);
        tb1s_strlcpy(f->path, host_path.c_str(), sizeof f->path);
        tb1s_strlcpy(f->share.name, "s", sizeof f->share.name);
        tb1s_strlcpy(f->share.path, u8_text(std::filesystem::canonical(u8_path(dir.path))).c_str(), sizeof f->share.path);
        return f;
    }
};

struct read_result {
    uint32_t status = 0;
    uint16_t data_len = 0, data_off = 0;
    uint16_t byte_count = 0;
    bytes data;  // after the pad byte
    size_t size = 0;
};

read_result do_read(read_rig &g, const smb1_request &r)
{
    smb1_reply p = g.serve(r);
    read_result out;
    out.status = p.status;
    out.size = p.raw.size();
    if (p.wc == 12 && p.words.size() == 24) {
        out.data_len = p.word(5);
        out.data_off = p.word(6);
        out.byte_count = p.byte_count;
        if (!p.data.empty())
            out.data.assign(p.data.begin() + 1, p.data.end());
    }
    return out;
}

std::string text_of(const bytes &b) { return std::string(b.begin(), b.end()); }

TEST(Read, SizesAndEndOfFile)
{
    read_rig g;
    g.add(0x0011, g.dir.write("ten.txt", "0123456789"));
    struct row {
        const char *what;
        uint32_t offset;
        uint16_t max;
        uint32_t status;
        const char *data;
    } rows[] = {
        {"more than the file", 0, 100, 0, "0123456789"},
        {"part", 2, 3, 0, "234"},
        {"up to the end", 7, 3, 0, "789"},
        {"across the end", 8, 100, 0, "89"},
        // At and after the end a read succeeds with no bytes.
        {"at the end", 10, 100, 0, ""},
        {"past the end", 0xFFFFFFF0, 100, 0, ""},
        {"count 0", 0, 0, 0, ""},
    };
    for (const row &r : rows) {
        stat_watch w;
        read_result x = do_read(g, read_req(0x0011, r.offset, r.max));
        EXPECT_EQ(x.status, r.status) << r.what;
        EXPECT_EQ(text_of(x.data), r.data) << r.what;
        EXPECT_EQ(x.data_len, strlen(r.data)) << r.what;
        EXPECT_EQ(x.data_off, 60) << r.what;
        EXPECT_EQ(x.byte_count, strlen(r.data) + 1) << r.what;
        EXPECT_EQ(x.size, 60 + strlen(r.data)) << r.what;
        EXPECT_EQ(w.delta(STAT_READS), strlen(r.data) > 0 ? 1 : 0) << r.what << ": only reads that return bytes count";
    }

    smb1_reply p = g.serve(read_req(0x0011, 0, 4));
    EXPECT_EQ(to_hex(body(p)), "0c" "ff000000" "ffff" "0000" "0000" "0400" "3c00" "0000" "0000000000000000" "0500"
                               "00" "30313233");
    p = g.serve(read_req(0x0011, 10, 4));
    EXPECT_EQ(to_hex(body(p)), "0c" "ff000000" "ffff" "0000" "0000" "0000" "3c00" "0000" "0000000000000000" "0100"
                               "00");
    smb1_request dos = read_req(0x0011, 10, 4);
    dos.flags2 = 0x0001;
    EXPECT_EQ(g.serve(dos).status, 0u) << "no end-of-file error in the DOS form either";
}

TEST(Read, HighOffsetReadsBeyondFourGiB)
{
    read_rig g;
    std::string big = g.dir.write("big", "");
    const uint64_t at = (uint64_t(1) << 32) + 5;
    {
        std::fstream f(big, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(at));
        f << "high";
    }
    g.add(0x0011, big);
    EXPECT_EQ(text_of(do_read(g, read_req(0x0011, 5, 10, 1)).data), "high");
    read_result past = do_read(g, read_req(0x0011, 9, 10, 1));
    EXPECT_EQ(past.status, 0u) << "just past the end";
    EXPECT_EQ(past.data_len, 0) << "just past the end";
    EXPECT_EQ(do_read(g, read_req(0x0011, 5, 10)).data, bytes(10, 0)) << "WordCount 10: offset 5 is in the hole";
    EXPECT_EQ(do_read(g, read_req(0x0011, 5, 10, 0)).data, bytes(10, 0)) << "WordCount 12 with OffsetHigh 0";
}

TEST(Read, Refusals)
{
    read_rig g;
    g.add(0x0011, g.dir.write("f", "data"));
    g.add(0x0021, g.dir.mkdir("sub"))->dir = 1;
    g.add(0x0031, "")->pipe = 1;
    g.add(0x0041, g.dir.write("gone", "data"));
    std::filesystem::remove(g.dir.path + "/gone");
    g.add(0x0051, g.dir.write("now-a-folder", "data"));
    std::filesystem::remove(g.dir.path + "/now-a-folder");
    g.dir.mkdir("now-a-folder");

    smb1_request wc11 = read_req(0x0011, 0, 4);
    wc11.words.push_back(0);
    wc11.words.push_back(0);
    smb1_request short10 = read_req(0x0011, 0, 4);
    short10.words.resize(16);
    short10.wc = 10;
    short10.omit_byte_count = true;
    smb1_request short12 = read_req(0x0011, 0, 4, 1);
    short12.words.resize(20);
    short12.wc = 12;
    short12.omit_byte_count = true;

    struct row {
        const char *what;
        smb1_request r;
        uint32_t nt, dos;
    } rows[] = {
        {"WordCount 11", wc11, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID},
        {"WordCount 10 cut short", short10, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID},
        {"WordCount 12 without OffsetHigh", short12, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID},
        {"FID never issued", read_req(0x0061, 0, 4), NT_STATUS_INVALID_HANDLE, TB1S_DOS_NOT_FOUND},
        {"folder", read_req(0x0021, 0, 4), NT_STATUS_FILE_IS_A_DIRECTORY, TB1S_DOS_NO_ACCESS},
        {"pipe", read_req(0x0031, 0, 4), NT_STATUS_NOT_SUPPORTED, TB1S_DOS_SRV_ERROR},
        {"file deleted after the open", read_req(0x0041, 0, 4), NT_STATUS_ACCESS_DENIED, TB1S_DOS_NO_ACCESS},
        {"file replaced by a folder", read_req(0x0051, 0, 4), NT_STATUS_ACCESS_DENIED, TB1S_DOS_NO_ACCESS},
    };
    for (row &r : rows) {
        for (bool nt : {true, false}) {
            r.r.flags2 = nt ? 0xC001 : 0x8001;
            std::string what = std::string(r.what) + (nt ? " (NT status)" : " (DOS error)");
            stat_watch w;
            smb1_reply p = g.serve(r.r);
            EXPECT_EQ(p.status, nt ? r.nt : r.dos) << what;
            EXPECT_EQ(p.raw.size(), 35u) << what;
            EXPECT_EQ(w.delta(STAT_READS), 0) << what;
        }
    }
    EXPECT_EQ(g.s->nfiles, 5) << "a failed read closes nothing";
}

// The most a reply carries follows the client's announced buffer size.
TEST(Read, LimitFollowsTheClientBufferSize)
{
    read_rig g;
    g.add(0x0011, g.dir.write("big", std::string(70000, 'x')));
    struct row {
        uint32_t bufsize;
        uint16_t max;
        uint16_t got;
    } rows[] = {
        {0, 0xFFFF, 4096},     {64, 0xFFFF, 4096},     {65, 0xFFFF, 1},        {4356, 0xFFFF, 4292},
        {16644, 0xFFFF, 16580}, {65535, 0xFFFF, 65280}, {1u << 20, 0xFFFF, 65280}, {16644, 100, 100},
    };
    for (const row &r : rows) {
        g.s->client_bufsize = r.bufsize;
        read_result x = do_read(g, read_req(0x0011, 0, r.max));
        EXPECT_EQ(x.data_len, r.got) << "buffer size " << r.bufsize << ", asked " << r.max;
        EXPECT_EQ(x.data.size(), r.got) << "buffer size " << r.bufsize;
        if (r.bufsize > 64) {
            EXPECT_LE(x.size + 4, r.bufsize) << "the framed reply fits the client's buffer";
        }
    }
    g.s->client_bufsize = 1u << 20;
    read_result x = do_read(g, read_req(0x0011, 65280, 0xFFFF));
    EXPECT_EQ(x.data_len, 70000 - 65280) << "the rest of the file";
}

TEST(Read, RequestTidIsNotCompared)
{
    read_rig g;
    g.add(0x0011, g.dir.write("f", "abc"));
    smb1_request r = read_req(0x0011, 0, 10);
    r.tid = 0x4321;
    EXPECT_EQ(text_of(do_read(g, r).data), "abc");
}

}  // namespace

namespace {

// Open and read through a real share: the read sees the file as it is at
// the moment, not as it was at the open.
TEST(Read, AfterAnOpenSeesTheFileAsItIsNow)
{
    read_rig g;
    share_set shares;
    std::string file = g.dir.write("f.txt", "first");
    ASSERT_EQ(shares.add("s", g.dir.path), 0);
    uint16_t tid = g.connect("s");
    ASSERT_NE(tid, 0);
    uint16_t fid = g.open(tid, "f.txt");
    ASSERT_NE(fid, 0);
    uint16_t folder = g.open(tid, "\\");
    ASSERT_NE(folder, 0);

    EXPECT_EQ(text_of(do_read(g, read_req(fid, 0, 100)).data), "first");
    g.dir.write("f.txt", "second, longer");
    EXPECT_EQ(text_of(do_read(g, read_req(fid, 0, 100)).data), "second, longer");
    EXPECT_EQ(do_read(g, read_req(folder, 0, 100)).status, NT_STATUS_FILE_IS_A_DIRECTORY);
    std::filesystem::remove(file);
    EXPECT_EQ(do_read(g, read_req(fid, 0, 100)).status, NT_STATUS_ACCESS_DENIED);
}

}  // namespace

namespace {

namespace sfs = std::filesystem;

// A local user who can write in the shared folder swaps what a client has
// open for a link that leads out of the share, between the open and the
// read. The read opens what the path leads to now, sees that it lies
// outside and refuses, counting the path as refused; putting things back
// serves the file again.
TEST(Read, SwappedForALinkOutOfTheShareIsRefused)
{
    read_rig g;
    share_set shares;
    const std::string base = sfs::canonical(g.dir.path).string();
    g.dir.write("share/dir/f.txt", "inside");
    g.dir.write("share/top.txt", "top");
    g.dir.write("outside/f.txt", "SECRET");
    g.dir.write("outside/top.txt", "SECRET");
    g.dir.write("single/song.mp3", "song");
    g.dir.write("outside/song.mp3", "SECRET");
    ASSERT_EQ(shares.add("s", base + "/share"), 0);
    ASSERT_EQ(shares.add("one", base + "/single/song.mp3"), 0);
    uint16_t tid = g.connect("s"), one = g.connect("one");
    ASSERT_NE(tid, 0);
    ASSERT_NE(one, 0);

    struct row {
        const char *what;
        uint16_t tid;
        const char *name;     // as the client opens it
        const char *swapped;  // below base: what is replaced by a link
        const char *target;   // below base: where the link leads
        const char *content;  // of the file as the open found it
    } rows[] = {
        {"a folder on the way", tid, "dir\\f.txt", "share/dir", "outside", "inside"},
        {"the share's root", tid, "top.txt", "share", "outside", "top"},
        {"a single-file share", one, "\\", "single/song.mp3", "outside/song.mp3", "song"},
    };
    for (const row &r : rows) {
        uint16_t fid = g.open(r.tid, r.name);
        ASSERT_NE(fid, 0) << r.what;
        EXPECT_EQ(text_of(do_read(g, read_req(fid, 0, 100)).data), r.content) << r.what;

        const std::string swapped = base + "/" + r.swapped, aside = swapped + ".aside";
        sfs::rename(swapped, aside);
        sfs::create_symlink(base + "/" + r.target, swapped);
        stat_watch w;
        read_result x = do_read(g, read_req(fid, 0, 100));
        EXPECT_EQ(x.status, NT_STATUS_ACCESS_DENIED) << r.what;
        EXPECT_EQ(text_of(x.data), "") << r.what << ": no byte of the outside file";
        EXPECT_EQ(w.delta(STAT_PATH_REFUSED), 1) << r.what;
        EXPECT_EQ(w.delta(STAT_READS), 0) << r.what;

        sfs::remove(swapped);
        sfs::rename(aside, swapped);
        EXPECT_EQ(text_of(do_read(g, read_req(fid, 0, 100)).data), r.content) << r.what << ", put back";
    }
}

// Links that stay inside the share are followed at every read: the open
// file's folder replaced by a relative link, an absolute one or a chain of
// two, each leading to where the folder now is inside the share.
TEST(Read, LinksInsideTheShareAreFollowed)
{
    read_rig g;
    share_set shares;
    const std::string base = sfs::canonical(g.dir.path).string(), share = base + "/share";
    g.dir.write("share/real/f.txt", "real");
    ASSERT_EQ(shares.add("s", share), 0);
    uint16_t tid = g.connect("s");
    ASSERT_NE(tid, 0);
    uint16_t fid = g.open(tid, "real\\f.txt");
    ASSERT_NE(fid, 0);
    struct row {
        const char *what;
        std::string target;  // of the link that replaces the folder
        bool hop;            // through a second link
    } rows[] = {
        {"relative", "moved", false},
        {"absolute", share + "/moved", false},
        {"chain", "hop", true},
    };
    for (const row &r : rows) {
        sfs::rename(share + "/real", share + "/moved");
        sfs::create_directory_symlink(r.target, share + "/real");
        if (r.hop)
            sfs::create_directory_symlink("moved", share + "/hop");
        stat_watch w;
        EXPECT_EQ(text_of(do_read(g, read_req(fid, 0, 100)).data), "real") << r.what;
        EXPECT_EQ(w.delta(STAT_PATH_REFUSED), 0) << r.what;
        sfs::remove(share + "/real");
        sfs::remove(share + "/hop");
        sfs::rename(share + "/moved", share + "/real");
    }
}

}  // namespace

namespace {

// READ_ANDX of 12 words with MaxCountHigh (the 4 bytes at word byte 14).
smb1_request large_req(uint16_t fid, uint64_t offset, uint16_t max, uint32_t high)
{
    smb1_request r;
    r.cmd = 0x2E;
    r.words = le().u8(0xFF).u8(0).u16(0).u16(fid).u32(uint32_t(offset)).u16(max).u16(0).u32(high).u16(0)
                  .u32(uint32_t(offset >> 32));
    return r;
}

// A large read's answer: DataLength with DataLengthHigh, ByteCount, and
// the data from DataOffset to the end of the message.
struct large_result {
    uint32_t status = 0;
    uint64_t data_len = 0;
    uint16_t byte_count = 0;
    bytes data;
};

large_result large_read(read_rig &g, const smb1_request &r)
{
    smb1_reply p = g.serve(r);
    large_result out;
    out.status = p.status;
    if (p.wc == 12 && p.words.size() == 24) {
        out.data_len = p.word(5) | uint64_t(p.word(7)) << 16;
        out.byte_count = p.byte_count;
        size_t off = p.word(6);
        if (off <= p.raw.size())
            out.data.assign(p.raw.begin() + long(off), p.raw.end());
    }
    return out;
}

bytes pattern(size_t n)
{
    bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = uint8_t(i * 7 + i / 251);
    return b;
}

// In the 12-word form of NT LM 0.12, MaxCountHigh adds the count's bits
// from 16 up, and a read may pass the client's buffer size up to the most
// one frame carries; a Timeout of 0xFFFFFFFF is no count, and the 10-word
// form and the older dialects keep the buffer's limit.
TEST(Read, LargeReadsThroughMaxCountHigh)
{
    read_rig g;
    const size_t size = (size_t(3) << 20) + 777;
    bytes content = pattern(size);
    std::string path = g.dir.write("big.bin", std::string(content.begin(), content.end()));
    g.add(0x0011, path);
    g.add(0x0021, g.dir.write("huge.bin", ""));
    std::filesystem::resize_file(g.dir.path + "/huge.bin", 20u << 20);
    g.s->client_bufsize = 16644;
    struct row {
        const char *what;
        smb1_request r;
        tb1s_dialect dialect;
        uint64_t got;
    } rows[] = {
        {"1 MiB: MaxCount 0, MaxCountHigh 16", large_req(0x0011, 0, 0, 16), tb1s_dialect::nt, 1u << 20},
        {"1 MiB at an odd offset", large_req(0x0011, 12345, 0, 16), tb1s_dialect::nt, 1u << 20},
        {"1 MiB and a bit", large_req(0x0011, 0, 100, 16), tb1s_dialect::nt, (1u << 20) + 100},
        {"past the client's buffer without a high part", large_req(0x0011, 0, 0xFFFF, 0), tb1s_dialect::nt, 0xFFFF},
        {"to the end of the file", large_req(0x0011, size - 5000, 0, 16), tb1s_dialect::nt, 5000},
        {"at the end", large_req(0x0011, size, 0, 16), tb1s_dialect::nt, 0},
        {"Timeout 'forever'", large_req(0x0011, 0, 30000, 0xFFFFFFFF), tb1s_dialect::nt, 30000},
        {"the most one frame carries", large_req(0x0021, 0, 0, 0x1000), tb1s_dialect::nt, 0xFF0000},
        {"10 words: a Timeout", read_req(0x0011, 0, 0xFFFF), tb1s_dialect::nt, 16580},
        {"LANMAN 2.1: a Timeout", large_req(0x0011, 0, 0xFFFF, 16), tb1s_dialect::lanman2, 16580},
    };
    for (const row &r : rows) {
        g.s->dialect = r.dialect;
        g.s->dialect_known = 1;
        stat_watch w;
        large_result x = large_read(g, r.r);
        ASSERT_EQ(x.status, 0u) << r.what;
        EXPECT_EQ(x.data_len, r.got) << r.what;
        ASSERT_EQ(x.data.size(), r.got) << r.what << ": the bytes behind DataOffset";
        uint64_t off = ld32le(r.r.words.data() + 6);  // the high part is 0 in every row
        if (ld16le(r.r.words.data() + 4) == 0x0011 && r.got > 0) {
            EXPECT_TRUE(x.data == bytes(content.begin() + long(off), content.begin() + long(off + r.got))) << r.what;
        }
        // ByteCount counts the pad byte and the data as far as it can.
        EXPECT_EQ(x.byte_count, r.got + 1 < 0xFFFF ? r.got + 1 : 0xFFFF) << r.what;
        EXPECT_EQ(w.delta(STAT_READS), r.got > 0 ? 1 : 0) << r.what;
    }
}

// A read above 64 KiB holds its reply's storage from the world's memory
// budget until the reply is sent; one the budget cannot hold is refused
// with INSUFFICIENT_RESOURCES, and smaller reads go on.
TEST(Read, LargeReadsTakeFromTheMemoryBudget)
{
    test_world world;
    world.set("max_memory_mb", "16");
    read_rig g(world);
    bytes content = pattern(size_t(2) << 20);
    g.add(0x0011, g.dir.write("big.bin", std::string(content.begin(), content.end())));
    const uint64_t before = tb1s_budget_held(&world.memory);
    large_result x = large_read(g, large_req(0x0011, 0, 0, 16));
    ASSERT_EQ(x.status, 0u);
    EXPECT_EQ(x.data.size(), 1u << 20);
    EXPECT_EQ(tb1s_budget_held(&world.memory), before) << "given back once sent";

    // Leave less than the 2 MiB a 1 MiB reply's buffer takes.
    const uint64_t taken = (uint64_t(15) << 20) - before;
    ASSERT_TRUE(tb1s_budget_take(&world.memory, taken));
    stat_watch w;
    smb1_reply p = g.serve(large_req(0x0011, 0, 0, 16));
    EXPECT_EQ(p.status, NT_STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(p.raw.size(), 35u);
    EXPECT_EQ(w.delta(STAT_READS), 0);
    EXPECT_EQ(tb1s_budget_held(&world.memory), before + taken) << "nothing kept by the refusal";
    x = large_read(g, large_req(0x0011, 0, 0, 8));
    EXPECT_EQ(x.status, 0u) << "512 KiB still fit";
    EXPECT_EQ(x.data.size(), 512u << 10);
    x = large_read(g, large_req(0x0011, 0, 0xFFFF, 0));
    EXPECT_EQ(x.data.size(), 0xFFFFu) << "a read of 64 KiB or less takes nothing from the budget";
    tb1s_budget_give(&world.memory, taken);
}

smb1_request core_read(uint16_t fid, uint32_t offset, uint16_t count)
{
    return request(0x0A, le().u16(fid).u16(count).u32(offset).u16(0));
}

// The core READ: Count, 4 reserved words, then the data block (format 1,
// its length, the bytes); at and after the end success with Count 0.
TEST(Read, CoreRead)
{
    read_rig g;
    g.add(0x0011, g.dir.write("ten.txt", "0123456789"));
    g.add(0x0021, g.dir.mkdir("sub"))->dir = 1;
    g.add(0x0031, "")->pipe = 1;
    struct row {
        const char *what;
        smb1_request r;
        uint32_t status;
        const char *body;  // hex after the header
    } rows[] = {
        {"all", core_read(0x0011, 0, 100), 0, "05" "0a00" "0000000000000000" "0d00" "01" "0a00" "30313233343536373839"},
        {"part", core_read(0x0011, 8, 1), 0, "05" "0100" "0000000000000000" "0400" "01" "0100" "38"},
        {"at the end", core_read(0x0011, 10, 100), 0, "05" "0000" "0000000000000000" "0300" "01" "0000"},
        {"past the end", core_read(0x0011, 0xFFFFFFF0, 100), 0, "05" "0000" "0000000000000000" "0300" "01" "0000"},
        {"count 0", core_read(0x0011, 0, 0), 0, "05" "0000" "0000000000000000" "0300" "01" "0000"},
        {"folder", core_read(0x0021, 0, 10), NT_STATUS_FILE_IS_A_DIRECTORY, "000000"},
        {"pipe", core_read(0x0031, 0, 10), NT_STATUS_NOT_SUPPORTED, "000000"},
        {"FID never issued", core_read(0x0041, 0, 10), NT_STATUS_INVALID_HANDLE, "000000"},
        {"4 words", request(0x0A, le().u16(0x0011).u16(10).u32(0)), NT_STATUS_INVALID_PARAMETER, "000000"},
    };
    for (const row &r : rows) {
        smb1_reply p = g.serve(r.r);
        EXPECT_EQ(p.status, r.status) << r.what;
        EXPECT_EQ(to_hex(body(p)), r.body) << r.what;
    }
    // Without a buffer size from the client, at most 4096 bytes a read.
    g.add(0x0051, g.dir.write("big", std::string(70000, 'x')));
    g.s->client_bufsize = 0;
    EXPECT_EQ(g.serve(core_read(0x0051, 0, 0xFFFF)).word(0), 4096);
    g.s->client_bufsize = 65535;
    EXPECT_EQ(g.serve(core_read(0x0051, 0, 0xFFFF)).word(0), 65280);
}

smb1_request seek(uint16_t fid, uint16_t mode, int32_t offset)
{
    return request(0x12, le().u16(fid).u16(mode).u32(uint32_t(offset)));
}

// SEEK moves the handle's own pointer from the start, the pointer or the
// end (the file's size now), and reads leave it behind the bytes read.
TEST(Read, SeekMovesTheHandlesPointer)
{
    read_rig g;
    std::string path = g.dir.write("f", std::string(3000, 'x'));
    g.add(0x0011, path);
    g.add(0x0021, path);
    struct row {
        const char *what;
        smb1_request r;
        uint32_t status;
        uint32_t pos;  // the answer, and the pointer after it
    } rows[] = {
        {"from the start", seek(0x0011, 0, 100), 0, 100},
        {"forward", seek(0x0011, 1, 50), 0, 150},
        {"back", seek(0x0011, 1, -20), 0, 130},
        {"from the end", seek(0x0011, 2, -10), 0, 2990},
        {"the end", seek(0x0011, 2, 0), 0, 3000},
        {"beyond the end", seek(0x0011, 2, 500), 0, 3500},
        {"before the start", seek(0x0011, 1, -4000), NT_STATUS_INVALID_PARAMETER, 3500},
        {"mode 3", seek(0x0011, 3, 0), NT_STATUS_INVALID_PARAMETER, 3500},
        {"a read moves it", read_req(0x0011, 10, 4), 0, 14},
        {"the other handle keeps its own", seek(0x0021, 1, 0), 0, 0},
        {"from the pointer after the read", seek(0x0011, 1, 1), 0, 15},
        {"a core read moves it", core_read(0x0011, 2990, 100), 0, 3000},
    };
    for (const row &r : rows) {
        smb1_reply p = g.serve(r.r);
        EXPECT_EQ(p.status, r.status) << r.what;
        if (r.r.cmd == 0x12 && r.status == 0) {
            ASSERT_EQ(p.wc, 2) << r.what;
            EXPECT_EQ(ld32le(p.words.data()), r.pos) << r.what;
        } else if (r.status) {
            EXPECT_EQ(p.raw.size(), 35u) << r.what;
        }
        EXPECT_EQ(file_find(g.s, r.r.cmd == 0x12 ? ld16le(r.r.words.data()) : 0x0011)->pos, r.pos) << r.what;
    }
    // The end is the size on disk now, not at the open.
    g.dir.write("f", std::string(10, 'x'));
    smb1_reply p = g.serve(seek(0x0011, 2, 0));
    EXPECT_EQ(ld32le(p.words.data()), 10u);
    // An end beyond what the 32-bit answer holds.
    std::filesystem::resize_file(path, (uint64_t(5) << 30));
    EXPECT_EQ(g.serve(seek(0x0011, 2, 0)).status, NT_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ld32le(g.serve(seek(0x0011, 0, 7)).words.data()), 7u);
    std::filesystem::remove(path);
    EXPECT_EQ(g.serve(seek(0x0011, 2, 0)).status, NT_STATUS_ACCESS_DENIED) << "a file that is gone";
    EXPECT_EQ(g.serve(seek(0x0041, 0, 0)).status, NT_STATUS_INVALID_HANDLE);
}

}  // namespace
