// The information queries: file levels from an open file's snapshot, the
// volume levels, the DOS date and time, and the request checks of the
// legacy queries. Queries of real paths are in query_disk_test.cpp.
#include <gtest/gtest.h>

#include "conn.h"
#include "ntlm_client.h"
#include "cmd/files/info.h"
#include "sess/status.h"
#include "trans2.h"

using namespace tb1s;

using namespace tb1s_test;

namespace {

// TID names the disk tree "Music" and IPC_TID the pipe tree; no share is configured behind
// "Music", so queries that need the disk fail on it, while FID queries answer from each record's
// snapshot.
constexpr uint16_t TID = 0x0801, IPC_TID = 0x0803;

constexpr int64_t T_MTIME = 1710506096;  // 2024-03-15 12:34:56 UTC
// The three times differ so that each level's fields show which of modification, access and
// creation time they carry.
constexpr int64_t T_ATIME = 1710506100, T_BTIME = 1700000000;

// A DOS date and time as a 4-byte field reads: the date word first.
uint64_t dos_field(int64_t t)
{
    // tb1s_dos_datetime packs the date into the high 16 bits and the time into the low 16; for
    // T_MTIME it gives 0x586F645C.
    uint32_t v = tb1s_dos_datetime(t);
    // Swapping the halves makes the date word come first when the value is read little-endian:
    // 0x586F645C becomes 0x645C586F.
    return v >> 16 | (v & 0xFFFF) << 16;
}

// Each test builds its own rig, so the records start fresh: file 0x0011, folder 0x0021 and pipe
// 0x0031, with no record for 0x0041.
struct rig : session_rig {
    rig()
    {
        add_tree(s, TID, "Music");
        add_tree(s, IPC_TID, "IPC$", true);
        tb1s_file *file = add_file(0x0011);
        // The snapshot holds the kind, the size 70000, the three times and the index number that
        // level 0x03EE returns; the FID levels answer from it.
        file->st = tb1s_fstat{FS_KIND_FILE, 70000, T_MTIME, T_ATIME, T_BTIME, 5, 0x123456789AULL};
        tb1s_file *dir = add_file(0x0021);
        dir->dir = 1;
        dir->st = tb1s_fstat{FS_KIND_DIR, 0, T_MTIME, T_ATIME, T_BTIME, 5, 77};
        // The pipe record gets no snapshot; queries through it are refused, as Refusals checks.
        add_file(0x0031)->pipe = 1;
    }
    // Subcommand 7 is QUERY_FILE_INFORMATION, 3 QUERY_FS_INFORMATION and 5 QUERY_PATH_INFORMATION;
    // the reply is split into status, parameters and data.
    t2_reply query(uint16_t tid, uint16_t sub, const bytes &params) { return t2_parse(serve(trans2_req(tid, sub, params))); }
};

// Each file level through a FID: its size and the fields that tell the
// levels and the object kinds apart.
TEST(QueryFile, LevelsFromTheSnapshot)
{
    // at and size locate a little-endian integer of 1 to 8 bytes in the reply data; value is what
    // it must hold.
    struct field {
        size_t at, size;
        uint64_t value;
    };
    // size is the exact data length of the level; fields lists only the checked spots, and 0x21
    // and 0x11 are the read-only bit with archive or directory.
    struct row {
        uint16_t fid, level;
        size_t size;
        std::vector<field> fields;
    } rows[] = {
        {0x0011, 0x0101, 40,
         {{0, 8, filetime_of(T_BTIME)}, {8, 8, filetime_of(T_ATIME)}, {16, 8, filetime_of(T_MTIME)},
          {24, 8, filetime_of(T_BTIME)}, {32, 4, 0x21}, {36, 4, 0}}},
        {0x0021, 0x0101, 40, {{32, 4, 0x11}}},
        {0x0011, 0x0102, 24, {{0, 8, 131072}, {8, 8, 70000}, {16, 4, 1}, {20, 1, 0}, {21, 1, 0}, {22, 2, 0}}},
        {0x0021, 0x0102, 24, {{0, 8, 0}, {8, 8, 0}, {21, 1, 1}, {22, 2, 0}}},
        // Streams: a file's one unnamed data stream "::$DATA", none for a folder.
        {0x0011, 0x03FE, 38,
         {{0, 4, 0}, {4, 4, 14}, {8, 8, 70000}, {16, 8, 131072}, {24, 8, 0x00440024003A003AULL},
          {32, 6, 0x004100540041ULL}}},  // "::$DATA"
        {0x0021, 0x03FE, 0, {}},
        // All: basic, standard with its 2 reserved bytes, the EA size, then
        // the name's length and the name; a record without a host path is
        // the share's root, "\".
        {0x0011, 0x0107, 74,
         {{0, 8, filetime_of(T_BTIME)}, {32, 4, 0x21}, {40, 8, 131072}, {48, 8, 70000}, {56, 4, 1}, {60, 1, 0},
          {61, 1, 0}, {62, 2, 0}, {64, 4, 0}, {68, 4, 2}, {72, 2, '\\'}}},
        {0x0021, 0x0107, 74, {{32, 4, 0x11}, {61, 1, 1}, {68, 4, 2}}},
        // Internal: the index number of the host file.
        {0x0011, 0x03EE, 8, {{0, 8, 0x123456789AULL}}},
        {0x0021, 0x03EE, 8, {{0, 8, 77}}},
        // The LANMAN levels: the dates and times of creation, access and
        // write in local time (2 hours east of UTC here), date before time;
        // 32-bit size and allocation; the attributes; level 2 an EA size.
        {0x0011, 0x0001, 22,
         {{0, 4, dos_field(T_BTIME + 7200)}, {4, 4, dos_field(T_ATIME + 7200)},
          {8, 4, 0x745C586F},  // 2024-03-15 14:34:56
          {12, 4, 70000}, {16, 4, 131072}, {20, 2, 0x21}}},
        {0x0011, 0x0002, 26, {{8, 4, 0x745C586F}, {12, 4, 70000}, {20, 2, 0x21}, {22, 4, 0}}},
        {0x0021, 0x0001, 22, {{12, 4, 0}, {16, 4, 0}, {20, 2, 0x11}}},
        {0x0011, 0x0200, 104,
         {{0, 8, 70000}, {8, 8, 131072}, {16, 8, uint64_t(T_MTIME)}, {24, 8, uint64_t(T_ATIME)},
          {32, 8, uint64_t(T_BTIME)}, {80, 4, 0x8000}}},
        {0x0021, 0x0200, 104, {{80, 4, 0x4000}}},
    };
    rig g;
    // With local time 2 hours east, only the LANMAN levels move by 7200 seconds; the FILETIME and
    // Unix fields keep UTC, so 12:34:56 becomes 14:34:56, time word 0x745C, hence 0x745C586F at
    // level 1 offset 8.
    g.c.world->utc_offset = 7200;
    for (const row &r : rows) {
        std::string what = "FID " + std::to_string(r.fid) + " level " + std::to_string(r.level);
        // The request parameters are the FID then the level, 4 bytes in all.
        t2_reply t = g.query(TID, 7, le().u16(r.fid).u16(r.level));
        ASSERT_EQ(t.status, 0u) << what;
        // No level answers with parameter bytes; everything is in the data block.
        EXPECT_TRUE(t.params.empty()) << what;
        ASSERT_EQ(t.data.size(), r.size) << what;
        for (const field &f : r.fields) {
            uint64_t v = 0;
            // Byte i of the field is shifted left by 8*i, so the field reads as little-endian.
            for (size_t i = 0; i < f.size; i++)
                v |= uint64_t(t.data[f.at + i]) << (8 * i);
            EXPECT_EQ(v, f.value) << what << " offset " << f.at;
        }
        // Level 0x0200 must be zero wherever no field is checked: bytes 40 to 79 and from 84 to
        // the end at 104; 0x8000 and 0x4000 at 80 are the regular-file and directory type bits of
        // a Unix mode.
        if (r.level == 0x0200) {
            EXPECT_EQ(bytes(t.data.begin() + 40, t.data.begin() + 80), bytes(40, 0)) << what;
            EXPECT_EQ(bytes(t.data.begin() + 84, t.data.end()), bytes(20, 0)) << what;
        }
    }
}

// Checks the TRANSACTION2 reply's own words for level 0x0101, not just the parsed data.
TEST(QueryFile, ReplyFrameOfLevel0101)
{
    rig g;
    smb1_reply p = g.serve(trans2_req(TID, 7, le().u16(0x0011).u16(0x0101)));
    ASSERT_EQ(p.wc, 10);
    EXPECT_EQ(p.word(0), 0) << "TotalParameterCount";
    EXPECT_EQ(p.word(6), 40) << "DataCount";
    // DataOffset 56: the 32-byte header, the WordCount byte, 20 bytes of words and the 2-byte
    // ByteCount end at 55, and one pad byte aligns the data.
    EXPECT_EQ(p.word(7), 56) << "DataOffset";
    // ByteCount 41 is that pad byte plus the 40 bytes of level 0x0101.
    EXPECT_EQ(p.byte_count, 41);
}

TEST(QueryFile, Refusals)
{
    struct row {
        const char *what;
        uint16_t tid;
        bytes params;
        // nt is the status expected when the client asks for NT status codes, dos the packed DOS
        // error otherwise.
        uint32_t nt, dos;
    } rows[] = {
        {"three parameter bytes", TID, {0x11, 0, 1}, NT_STATUS_INVALID_PARAMETER, 0x00080001},
        {"FID not open", TID, le().u16(0x0041).u16(0x0101), NT_STATUS_INVALID_HANDLE, 0x00020001},
        {"the pipe", TID, le().u16(0x0031).u16(0x0101), NT_STATUS_NOT_SUPPORTED, 0x00010002},
        {"level 0x0104", TID, le().u16(0x0011).u16(0x0104), NT_STATUS_INVALID_INFO_CLASS, 0x00080001},
        {"level 0x0108", TID, le().u16(0x0011).u16(0x0108), NT_STATUS_INVALID_INFO_CLASS, 0x00080001},
    };
    for (const row &r : rows) {
        // A fresh rig for each form so the first request cannot affect the second.
        for (bool nt : {true, false}) {
            rig g;
            smb1_request q = trans2_req(r.tid, 7, r.params);
            // Bit 0x4000 of FLAGS2 asks for NT status codes; without it the reply carries a DOS
            // error.
            q.flags2 = nt ? 0xC001 : 0x0001;
            smb1_reply p = g.serve(q);
            EXPECT_EQ(p.status, nt ? r.nt : r.dos) << r.what;
            // 35 bytes: a refusal is the 32-byte header with WordCount 0 and ByteCount 0, no words
            // and no data.
            EXPECT_EQ(p.raw.size(), 35u) << r.what;
        }
    }
    // A FID is looked up in the session without comparing the request's tree, so the disk file
    // answers through IPC$.
    rig g;
    EXPECT_EQ(g.query(IPC_TID, 7, le().u16(0x0011).u16(0x0102)).status, 0u)
        << "the file's own tree need not be the request's";
}

// FNV-1a over the bytes with the 64-bit offset basis and prime, kept to its low 32 bits; the
// expected volume serial is computed this way from the tree's share name.
uint32_t fnv_low32(const std::string &s)
{
    uint64_t h = 0xCBF29CE484222325ULL;
    for (unsigned char c : s)
        h = (h ^ c) * 0x100000001B3ULL;
    return uint32_t(h);
}

// Level 0x0102 answers 18 fixed bytes and the label: creation time 0, the serial at 8, the label
// length at 12 (14 bytes for 7 UTF-16 characters) and the label from 18, 32 bytes in all.
TEST(QueryFs, Levels)
{
    rig g;
    // A second tree with the same name in upper case, to show that the serial follows the name as
    // the client wrote it.
    add_tree(g.s, 0x0805, "MUSIC");
    // The label is UTF-16 with no terminating NUL, matching the length 14.
    bytes label = le().utf16("TALVERN", false);
    t2_reply v = g.query(TID, 3, le().u16(0x0102));
    ASSERT_EQ(v.data.size(), 32u);
    EXPECT_EQ(ld64le(v.data.data()), 0u);
    EXPECT_EQ(ld32le(v.data.data() + 8), fnv_low32("Music"));
    EXPECT_EQ(ld32le(v.data.data() + 12), 14u);
    EXPECT_EQ(bytes(v.data.begin() + 18, v.data.end()), label);
    t2_reply upper = g.query(0x0805, 3, le().u16(0x0102));
    EXPECT_EQ(ld32le(upper.data.data() + 8), fnv_low32("MUSIC"));
    EXPECT_NE(ld32le(upper.data.data() + 8), ld32le(v.data.data() + 8)) << "the case the client used counts";

    // Level 0x0103: both 64-bit unit counts are zero, then 1 sector per unit and 512 bytes per
    // sector.
    EXPECT_EQ(to_hex(g.query(TID, 3, le().u16(0x0103)).data), "00000000000000000000000000000000" "01000000" "00020000");
    // Level 0x0105 gives the attribute flags, a longest name component of 255 and a file system
    // name of 10 bytes.
    EXPECT_EQ(to_hex(g.query(IPC_TID, 3, le().u16(0x0105)).data),
              "07000400" "ff000000" "0a000000" "4e00540046005300" "0000");
    // The pipe share and a share that is not (or no longer) configured get
    // the fixed counts.
    for (uint16_t tid : {IPC_TID, TID}) {
        // Level 0x03EF answers the same 32 bytes for both trees.
        t2_reply f = g.query(tid, 3, le().u16(0x03EF));
        ASSERT_EQ(f.data.size(), 32u);
        EXPECT_EQ(to_hex(f.data), "0000100000000000" "0000080000000000" "0000080000000000" "00080000" "00020000");
    }
    // Device: a read-only disk that is mounted; on IPC$ a named pipe.
    EXPECT_EQ(to_hex(g.query(TID, 3, le().u16(0x0104)).data), "07000000" "22000000");
    EXPECT_EQ(to_hex(g.query(IPC_TID, 3, le().u16(0x0104)).data), "11000000" "00000000");
    // Levels 0x0101 and 0x0106 are no volume levels here and are refused with INVALID_INFO_CLASS.
    EXPECT_EQ(g.query(TID, 3, le().u16(0x0101)).status, NT_STATUS_INVALID_INFO_CLASS);
    EXPECT_EQ(g.query(TID, 3, le().u16(0x0106)).status, NT_STATUS_INVALID_INFO_CLASS);
    // One parameter byte cannot hold the 2-byte level.
    EXPECT_EQ(g.query(TID, 3, {0x02}).status, NT_STATUS_INVALID_PARAMETER);
}

TEST(QueryPath, RefusalsBeforeAnyDisk)
{
    rig g;
    // Path parameters are the level, 4 reserved bytes and the name; five bytes stop one short of
    // the reserved field, and an odd count of name bytes is no UTF-16.
    struct row {
        const char *what;
        uint16_t tid;
        bytes params;
        uint32_t status;
    } rows[] = {
        {"five parameter bytes", TID, {1, 1, 0, 0, 0}, NT_STATUS_INVALID_PARAMETER},
        {"odd UTF-16 name", TID, le().u16(0x0101).u32(0).raw({'a', 0, 'b'}), NT_STATUS_INVALID_PARAMETER},
        {"a '..' component", TID, le().u16(0x0101).u32(0).utf16("a\\..\\b"), NT_STATUS_OBJECT_NAME_INVALID},
        {"IPC$", IPC_TID, le().u16(0x0101).u32(0).utf16(""), NT_STATUS_OBJECT_NAME_NOT_FOUND},
        {"no such share on disk", TID, le().u16(0x0101).u32(0).utf16("x"), NT_STATUS_OBJECT_NAME_NOT_FOUND},
    };
    for (const row &r : rows)
        EXPECT_EQ(g.query(r.tid, 5, r.params).status, r.status) << r.what;
}

// The value holds the date in the high word (year offset in 7 bits, month, day) and the time in
// the low word (hours, minutes, seconds halved): 12:34:56 is 12<<11 | 34<<5 | 28 = 0x645C.
TEST(DosDateTime, Values)
{
    // Times before the field's first day keep their time of day on that day, 1 second halves to 0,
    // and 0 or below gives 0; times past its last day clamp to that day's 23:59:58, 0xBF7D =
    // 23<<11 | 59<<5 | 29.
    struct row {
        int64_t t;
        uint32_t v;
    } rows[] = {
        {1710506096, 0x586F645C},  // 2024-03-15 12:34:56
        {315532800, 0x00210000},   // 1980-01-01 00:00:00
        {951818400, 0x285D5000},   // 2000-02-29 10:00:00
        {315532799, 0x0021BF7D},   // 1979-12-31 23:59:59: the time of day on 1980-01-01
        {1, 0x00210000},           // 1970-01-01 00:00:01: seconds halved
        {0, 0},
        {-5, 0},
        {4354819199, 0xFF9FBF7D},  // 2107-12-31 23:59:59
        {4354819200, 0xFF9FBF7D},  // 2108-01-01: past what the year field holds
        {INT64_MAX, 0xFF9FBF7D},
        {951782399, 0x285CBF7D},  // 2000-02-28 23:59:59
    };
    for (const row &r : rows)
        EXPECT_EQ(tb1s_dos_datetime(r.t), r.v) << "t=" << r.t;
}

// A request with no words and the given data block, from which the core commands take their name.
smb1_request legacy(uint8_t cmd, uint16_t tid, bytes data)
{
    smb1_request r;
    r.cmd = cmd;
    r.tid = tid;
    r.data = std::move(data);
    return r;
}

// Commands 0x08 (QUERY_INFORMATION) and 0x10 (CHECK_DIRECTORY) must parse the message, find the
// tree and check the name before any lookup; each row is sent in the NT and the DOS form.
TEST(Legacy, RequestChecks)
{
    // Buffer format 4 then an empty UTF-16 name, the share's root.
    bytes root = le().u8(4).utf16("");
    smb1_request no_bcc = legacy(0x08, TID, {});
    // With no ByteCount the message ends right after WordCount 0.
    no_bcc.omit_byte_count = true;
    smb1_request words_cut = legacy(0x10, TID, {});
    words_cut.wc = 3;
    // Neither the words nor the ByteCount can be read whole, so this is refused like a request
    // without ByteCount.
    words_cut.omit_byte_count = true;
    words_cut.words = {1, 2, 3, 4, 5, 6, 7};  // 2 * 3 + 2 - 1 bytes after the WordCount
    struct row {
        const char *what;
        smb1_request r;
        uint32_t nt, dos;
    } rows[] = {
        {"no ByteCount", no_bcc, NT_STATUS_INVALID_PARAMETER, 0x00060001},
        {"words and ByteCount cut", words_cut, NT_STATUS_INVALID_PARAMETER, 0x00060001},
        {"no tree", legacy(0x08, 0x0999, root), NT_STATUS_BAD_NETWORK_NAME, 0x00060001},
        {"no tree, CHECK_DIRECTORY", legacy(0x10, 0x0999, root), NT_STATUS_BAD_NETWORK_NAME, 0x00060001},
        {"odd UTF-16 name", legacy(0x08, TID, {4, 'a', 0, 'b'}), NT_STATUS_INVALID_PARAMETER, 0x00060001},
        {"name refused", legacy(0x10, TID, le().u8(4).utf16("..")), NT_STATUS_OBJECT_NAME_INVALID, 0x00060001},
        {"QUERY_INFORMATION on IPC$", legacy(0x08, IPC_TID, root), NT_STATUS_OBJECT_NAME_NOT_FOUND, 0x00020001},
        {"CHECK_DIRECTORY on IPC$", legacy(0x10, IPC_TID, root), NT_STATUS_OBJECT_PATH_NOT_FOUND, 0x00060001},
        {"QUERY_INFORMATION, no share behind the tree", legacy(0x08, TID, {}), NT_STATUS_OBJECT_NAME_NOT_FOUND, 0x00020001},
        // A folder that is not there: ERRDOS/ERRbadpath, as DOS clients test for.
        {"CHECK_DIRECTORY, no share behind the tree", legacy(0x10, TID, {4}), NT_STATUS_OBJECT_PATH_NOT_FOUND, 0x00030001},
    };
    for (const row &r : rows) {
        for (bool nt : {true, false}) {
            rig g;
            smb1_request q = r.r;
            // Both forms keep 0x8000 so names parse as UTF-16; only 0x4000 switches between NT
            // status and DOS error.
            q.flags2 = uint16_t((nt ? 0xC001 : 0x8001));
            smb1_reply p = g.serve(q);
            EXPECT_EQ(p.status, nt ? r.nt : r.dos) << r.what;
            EXPECT_EQ(p.raw.size(), 35u) << r.what;
        }
    }
}

}  // namespace
