// Directory search at every level served, within the limits a request
// sets, resumed in each way clients resume, for single names without a
// listing, and with the listings held from the world's memory budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "cfg/stats.h"
#include "cmd/files/info.h"
#include "fs/fs.h"
#include "ntlm_client.h"
#include "sess/status.h"
#include "share_rig.h"
#include "util/vpath.h"
#include "vfs/index.h"

using namespace tb1s;

using namespace tb1s_test;

namespace {

constexpr int64_t k_dated = 1710506096;  // 2024-03-15 12:34:56 UTC
constexpr uint16_t k_long_names = 0x0001;

// One entry as a level lays it out.
struct ent {
    std::string name;
    uint32_t index = 0;  // FileIndex, or the resume key of levels 1 and 2
    // size is the end of file and alloc the allocation size. id is read only at levels whose row
    // sets id (0x0105 and 0x0106).
    uint64_t size = 0, alloc = 0, id = 0;
    uint32_t attr = 0;
    uint64_t written = 0;      // FILETIME (NT levels)
    uint32_t dos_written = 0;  // date << 16 | time (levels 1 and 2)
    // The alias bytes as sent. They stay empty at levels without a short name and for entries
    // whose alias length is 0.
    bytes short_name;
    size_t least = 0;  // its bytes without the padding that only a following entry needs
};

// One row per information level the tests cover. short_name and id say whether that level's
// entries carry an 8.3 alias and a file id. fixed is 0 for levels 1 and 2, whose header parse
// works out itself.
struct level_row {
    uint32_t level;
    uint32_t fixed;  // NT levels: bytes before the name
    bool short_name, id;
};

// The NT header sizes match the offsets parse reads: the short name sits at 70..94 in levels
// 0x0104 and 0x0106, and the id fills the last 8 header bytes. So 0x0105 is 68 + 4 + 8 = 80, and
// 0x0106 is 94 + 2 + 8 = 104.
constexpr level_row k_levels[] = {
    {0x0001, 0, false, false},   {0x0002, 0, false, false},  {0x0101, 64, false, false}, {0x0102, 68, false, false},
    {0x0104, 94, true, false},   {0x0105, 80, false, true},  {0x0106, 104, true, true},
};

// n counts bytes, not characters. A Unicode name steps 2 bytes and keeps the low byte of each
// little-endian unit, so 6 bytes give 3 characters.
std::string text_of(const uint8_t *p, size_t n, bool unicode)
{
    std::string s;
    for (size_t i = 0; i < n; i += unicode ? 2 : 1)
        s += char(p[i]);  // the names of these tests are ASCII
    return s;
}

// Takes the count entries of a reply's data apart, checking the chaining of
// the NT levels (NextEntryOffset: the entry and its padding, 0 in the last)
// and the packing of levels 1 and 2 (a counted name and its terminator).
std::vector<ent> parse(const bytes &d, uint32_t level, bool unicode, bool keys, uint32_t count,
                       const std::string &what)
{
    std::vector<ent> out;
    size_t at = 0;
    // The loop keeps the last row whose level matches. lv is read only in the NT branch, where the
    // header size comes from the table.
    const level_row *lv = nullptr;
    for (const level_row &r : k_levels)
        lv = r.level == level ? &r : lv;
    for (uint32_t i = 0; i < count; i++) {
        ent e;
        const uint8_t *p = d.data() + at;
        if (level < 0x100) {
            // Level 1 has 23 fixed bytes and level 2 has 27, because of the EaSize field. The
            // 4-byte resume key is added when flag 4 asked for keys. Level 2 with keys gives 31,
            // and the name-length byte is always the last fixed byte.
            size_t fixed = (keys ? 4 : 0) + (level == 2 ? 27 : 23);
            if (at + fixed > d.size()) {
                ADD_FAILURE() << what << ": entry " << i << " runs past the data";
                break;
            }
            if (keys) {
                e.index = ld32le(p);
                p += 4;
            }
            // Write date and time sit at 8 and 10, after the creation and access pairs. The date
            // goes in the high half, so it compares as one number.
            e.dos_written = uint32_t(ld16le(p + 8)) << 16 | ld16le(p + 10);
            e.size = ld32le(p + 12);
            e.alloc = ld32le(p + 16);
            e.attr = ld16le(p + 20);
            size_t n = d[at + fixed - 1], term = unicode ? 2 : 1;
            EXPECT_LE(at + fixed + n + term, d.size()) << what;
            e.name = text_of(d.data() + at + fixed, n, unicode);
            EXPECT_EQ(bytes(d.begin() + long(at + fixed + n), d.begin() + long(at + fixed + n + term)), bytes(term, 0))
                << what << ": the terminator of " << e.name;
            // Entries of levels 1 and 2 are packed with no padding, so the next starts right after
            // the terminator. A level-1 OEM "a.txt" without keys takes 23 + 5 + 1 = 29 bytes.
            e.least = fixed + n + term;
            at += e.least;
        } else {
            if (at + lv->fixed > d.size()) {
                ADD_FAILURE() << what << ": entry " << i << " runs past the data";
                break;
            }
            // NextEntryOffset is at 0. FileNameLength, at 60, is in bytes, so it is twice the
            // character count in Unicode.
            uint32_t next = ld32le(p), nlen = ld32le(p + 60);
            e.index = ld32le(p + 4);
            e.written = ld64le(p + 24);
            e.size = ld64le(p + 40);
            e.alloc = ld64le(p + 48);
            e.attr = ld32le(p + 56);
            if (lv->short_name)
                e.short_name = bytes(p + 70, p + 70 + std::min<int>(p[68], 24));
            if (lv->id)
                e.id = ld64le(p + lv->fixed - 8);
            e.name = text_of(p + lv->fixed, nlen, unicode);
            // Unicode names end without a terminator. An 8-bit name needs one zero byte, which
            // counts in least.
            e.least = lv->fixed + nlen + (unicode ? 0 : 1);
            // Padding is worked out on the name length alone. Unicode 10 bytes gets 2 bytes of
            // padding. An 8-bit name always gets 1 to 4 bytes, the first being its terminator: 5
            // bytes get 3, and 8 bytes get 4.
            size_t padded = lv->fixed + nlen + (unicode ? (4 - nlen % 4) % 4 : 4 - nlen % 4);
            if (i + 1 < count) {
                EXPECT_EQ(next, padded) << what << ": NextEntryOffset of " << e.name;
                at += next;
            } else {
                EXPECT_EQ(next, 0u) << what << ": NextEntryOffset of the last entry";
                EXPECT_TRUE(d.size() - at == padded || d.size() - at == e.least) << what << ": the end of the data";
                at = d.size();
            }
        }
        out.push_back(e);
    }
    // For levels 1 and 2 this catches a count smaller than the entries sent. After an overrun
    // break, it adds a second failure.
    EXPECT_EQ(at, d.size()) << what << ": bytes after the last entry";
    return out;
}

std::vector<std::string> names(const std::vector<ent> &v)
{
    std::vector<std::string> out;
    for (const ent &e : v)
        out.push_back(e.name);
    return out;
}

// The default request is level 0x0104, Unicode with long names, and attributes 0x16, so hidden,
// system and folder entries are included. It sets no SearchCount and no flags, the largest
// MaxDataCount, and 10 parameter bytes, exactly FIND_FIRST2's reply.
struct ask {
    uint32_t level = 0x0104;
    bool unicode = true;
    uint16_t flags2_extra = k_long_names;
    uint32_t attrs = 0x16;
    uint32_t count = 0;  // SearchCount
    uint32_t flags = 0;
    uint32_t max_data = 0xFFFF;
    uint32_t max_params = 10;
};

// Overwrites MaxParameterCount and MaxDataCount in the TRANSACTION2 words (byte offsets 4 and 6).
// flags2 always asks for NT statuses.
smb1_request t2(uint16_t sub, const bytes &params, const ask &a)
{
    smb1_request q = trans2_req(k_tid, sub, params);
    st16le(q.words.data() + 4, a.max_params);
    st16le(q.words.data() + 6, a.max_data);
    q.flags2 = uint16_t(FLAGS2_NT | (a.unicode ? FLAGS2_UNICODE : 0) | a.flags2_extra);
    return q;
}

bytes name_of(const std::string &s, bool unicode) { return unicode ? le().utf16(s).b : le().ascii(s).b; }

struct page {
    uint32_t status = 0, sid = 0, count = 0, eos = 0;
    bytes data;
    std::vector<ent> e;
};

page first(share_rig &g, const std::string &pattern, const ask &a)
{
    // FIND_FIRST2 parameters: SearchAttributes, SearchCount, Flags, InformationLevel, a zero
    // SearchStorageType, then the pattern.
    bytes p = le().u16(a.attrs).u16(a.count).u16(a.flags).u16(a.level).u32(0).raw(name_of(pattern, a.unicode));
    t2_reply t = t2_parse(g.serve(t2(1, p, a)));
    page r;
    r.status = t.status;
    r.data = t.data;
    // An error reply carries no 10-byte parameter block. Its page keeps only status and data, with
    // zero SID, count and EndOfSearch and no entries.
    if (t.params.size() == 10) {
        r.sid = ld16le(t.params.data());
        r.count = ld16le(t.params.data() + 2);
        r.eos = ld16le(t.params.data() + 4);
        // Byte 6, EaErrorOffset, is not checked. LastNameOffset at 8 must be 0. Entries carry
        // resume keys only when flag 4 was sent.
        EXPECT_EQ(ld16le(t.params.data() + 8), 0u) << "LastNameOffset";
        r.e = parse(t.data, a.level, a.unicode, a.flags & 4, r.count, "FIND_FIRST2 " + pattern);
    }
    return r;
}

page next(share_rig &g, uint32_t sid, uint32_t key, const std::string &name, const ask &a)
{
    // FIND_NEXT2 parameters: SID, SearchCount, InformationLevel, ResumeKey, Flags, then the
    // FileName to resume after.
    bytes p = le().u16(sid).u16(a.count).u16(a.level).u32(key).u16(a.flags).raw(name_of(name, a.unicode));
    ask n = a;
    // FIND_NEXT2's reply parameters take 8 bytes, so the default of 10 becomes 8. A test that sets
    // any other value, such as 7, keeps it.
    n.max_params = a.max_params == 10 ? 8 : a.max_params;
    t2_reply t = t2_parse(g.serve(t2(2, p, n)));
    page r;
    r.status = t.status;
    r.data = t.data;
    if (t.params.size() == 8) {
        r.count = ld16le(t.params.data());
        r.eos = ld16le(t.params.data() + 2);
        EXPECT_EQ(ld16le(t.params.data() + 6), 0u) << "LastNameOffset";
        r.e = parse(t.data, a.level, a.unicode, a.flags & 4, r.count, "FIND_NEXT2 after " + name);
    }
    return r;
}

// Counts the session's search table entries marked in_use, so tests can see whether a request
// allocated or released one.
int searches_in_use(const share_rig &g)
{
    int n = 0;
    for (const tb1s_search &e : g.s->searches)
        n += e.in_use ? 1 : 0;
    return n;
}

// Sets a folder's modification time 10 s back, so that its index is kept.
void settle(const std::string &dir)
{
    tb1s_fstat st{};
    ASSERT_EQ(tb1s_fs_stat(dir.c_str(), &st), 0) << dir;
    set_mtime(dir, st.mtime - 10);
}

// Levels 1 and 2 are checked with and without resume keys, in both encodings. Every other level is
// checked the same way, once for each row of k_levels. Each case reads the same three-entry folder
// plus the dots.
TEST(FindLevels, EachLevelCarriesItsFields)
{
    share_rig g;
    g.c.world->utc_offset = 7200;  // DOS dates and times are local: 2 hours east here
    g.file("song.mp3", "12345");
    g.file("Long name.txt", "abc");
    g.dir("Sub");
    set_mtime(g.root + "/song.mp3", k_dated);
    tb1s_fstat song{}, sub{};
    ASSERT_EQ(tb1s_fs_stat((g.root + "/song.mp3").c_str(), &song), 0);
    ASSERT_EQ(tb1s_fs_stat((g.root + "/Sub").c_str(), &sub), 0);
    // Dots first, then byte order of the names, so "Long" and "Sub" sort before "song".
    const std::vector<std::string> long_names = {".", "..", "Long name.txt", "Sub", "song.mp3"};
    for (const level_row &lv : k_levels) {
        for (bool unicode : {true, false}) {
            for (uint32_t flags : {0u, 4u}) {
                std::string what = "level " + std::to_string(lv.level) + (unicode ? "" : " OEM") +
                                   (flags ? " with keys" : "");
                ask a{.level = lv.level, .unicode = unicode, .flags = flags};
                page r = first(g, "*", a);
                ASSERT_EQ(r.status, 0u) << what;
                EXPECT_EQ(names(r.e), long_names) << what;
                ASSERT_EQ(r.e.size(), 5u) << what;
                const ent &s = r.e[4], &d = r.e[3];
                EXPECT_EQ(s.size, 5u) << what;
                // Five bytes allocate 65536, so allocation is not the file size. Another test
                // shows an empty file allocates 0.
                EXPECT_EQ(s.alloc, 65536u) << what;
                EXPECT_EQ(s.attr, 0x21u) << what;
                EXPECT_EQ(d.attr, 0x11u) << what;
                if (lv.level < 0x100) {
                    // 2024-03-15 14:34:56 local: date 0x586F, time 0x745C.
                    EXPECT_EQ(s.dos_written, 0x586F745Cu) << what;
                    // At level 1 or 2, the key is song's place in the listing, 5. Without flag 4
                    // the bytes are not there and index stays 0.
                    EXPECT_EQ(s.index, flags ? 5u : 0u) << what << ": the resume key, when asked for";
                } else {
                    EXPECT_EQ(s.written, filetime_of(k_dated)) << what << ": FILETIMEs are UTC";
                    EXPECT_EQ(s.index, 5u) << what << ": FileIndex";
                }
                if (lv.id) {
                    // The ids are compared with the ino values from tb1s_fs_stat above, for the
                    // file and the folder.
                    EXPECT_EQ(s.id, song.ino) << what << ": the file id is the index number";
                    EXPECT_EQ(d.id, sub.ino) << what;
                }
                if (lv.short_name) {
                    uint8_t sn[24];
                    // Unicode alias bytes differ from OEM ones, so the expected alias is computed
                    // in the same encoding as the reply.
                    uint32_t k = tb1s_short_name("Long name.txt", unicode, sn);
                    EXPECT_EQ(r.e[2].short_name, bytes(sn, sn + k)) << what << ": the alias";
                    EXPECT_TRUE(r.e[0].short_name.empty()) << what << ": the dots have none";
                }
            }
        }
    }

    // Levels 1 and 2 for a client without long names (FLAGS2 0x0001 clear):
    // 8.3 names, "*.*" matching names without an extension too.
    for (uint32_t level : {1u, 2u}) {
        ask a{.level = level, .unicode = false, .flags2_extra = 0};
        page r = first(g, "*.*", a);
        // Without long names, every name appears in its upper-cased 8.3 form. "Long name.txt"
        // appears only by its alias.
        EXPECT_EQ(names(r.e), (std::vector<std::string>{".", "..", "LO~0D9QM.TXT", "SUB", "SONG.MP3"})) << level;
        page one = first(g, "lo~0d9qm.txt", a);
        EXPECT_EQ(names(one.e), std::vector<std::string>{"LO~0D9QM.TXT"}) << "found by its alias, any case";
    }
}

TEST(FindLevels, FoldersOnlyWhenAskedFor)
{
    share_rig g;
    g.file("a.txt");
    g.dir("folder");
    struct row {
        uint32_t attrs;
        std::vector<std::string> names;
    } rows[] = {
        {0x16, {".", "..", "a.txt", "folder"}},
        {0x37, {".", "..", "a.txt", "folder"}},
        {0x06, {"a.txt"}},
        {0x00, {"a.txt"}},
    };
    for (const row &r : rows) {
        page p = first(g, "*", ask{.attrs = r.attrs});
        EXPECT_EQ(names(p.e), r.names) << "attributes " << r.attrs;
    }
    // An exact folder name is still filtered by the attributes, so the miss is NO_SUCH_FILE rather
    // than a one-entry reply.
    EXPECT_EQ(first(g, "folder", ask{.attrs = 0x06}).status, NT_STATUS_NO_SUCH_FILE) << "a single folder name too";
}

// Every reply stays within MaxDataCount and SearchCount and holds as many
// entries as fit; the pages together are the listing, each entry once.
TEST(FindLevels, RepliesStayWithinTheirLimits)
{
    share_rig g;
    std::vector<std::string> want = {".", ".."};
    for (int i = 0; i < 120; i++) {
        char n[32];
        // i % 7 adds 0 to 18 x's, so entry sizes vary and each MaxDataCount fills up at a
        // different place in the listing.
        std::snprintf(n, sizeof n, "file-%03d-%s.dat", i, std::string(size_t(i % 7) * 3, 'x').c_str());
        g.file(n);
        want.push_back(n);
    }
    // Only the files are sorted. The dots stay first, as the server lists them.
    std::sort(want.begin() + 2, want.end());
    struct row {
        uint32_t level;
        bool unicode;
        uint32_t max_data, count;
    } rows[] = {
        {0x0104, true, 1024, 0},  {0x0104, false, 1023, 0}, {0x0101, true, 300, 0},  {0x0106, false, 700, 0},
        {0x0105, true, 4000, 0},  {0x0102, true, 65535, 7}, {0x0001, false, 100, 0}, {0x0002, true, 333, 0},
        {0x0001, false, 65535, 1}, {0x0104, true, 65535, 0},
    };
    for (const row &r : rows) {
        std::string what = "level " + std::to_string(r.level) + " MaxDataCount " + std::to_string(r.max_data) +
                           " SearchCount " + std::to_string(r.count) + (r.unicode ? "" : " OEM");
        ask a{.level = r.level, .unicode = r.unicode, .count = r.count, .max_data = r.max_data};
        std::vector<page> pages = {first(g, "*", a)};
        ASSERT_EQ(pages[0].status, 0u) << what;
        // Continue flag with key 0 and an empty name: each FIND_NEXT2 goes on from the previous
        // reply. The 500-page guard stops a search that never reports its end.
        a.flags = 8;  // continue
        while (!pages.back().eos && pages.size() < 500) {
            pages.push_back(next(g, pages[0].sid, 0, "", a));
            ASSERT_EQ(pages.back().status, 0u) << what;
        }
        std::vector<std::string> got;
        for (size_t i = 0; i < pages.size(); i++) {
            const page &p = pages[i];
            EXPECT_LE(p.data.size(), r.max_data) << what;
            // A SearchCount of 0 leaves only the server's own limit of 200 entries per reply.
            EXPECT_LE(p.count, r.count ? r.count : 200u) << what;
            for (const ent &e : p.e)
                got.push_back(e.name);
            // Full: the next page's first entry would not have fitted.
            if (i + 1 < pages.size() && !pages[i + 1].e.empty() && (!r.count || p.count < r.count) &&
                p.count < 200) {
                EXPECT_GT(p.data.size() + pages[i + 1].e[0].least, r.max_data) << what << ": page " << i;
            }
        }
        EXPECT_EQ(got, want) << what;
        // FIND_CLOSE2 frees each row's search, so all ten rows run on one session's table.
        EXPECT_EQ(g.serve(request(0x34, le().u16(pages[0].sid))).status, 0u);
    }
}

TEST(FindLevels, LimitsTooSmallForAnything)
{
    share_rig g;
    for (int i = 0; i < 20; i++)
        g.file("name-" + std::to_string(i));
    // 60 bytes is less than the 94-byte header of level 0x0104. The request is refused without
    // leaving a search behind.
    page tiny = first(g, "*", ask{.max_data = 60});
    EXPECT_EQ(tiny.status, NT_STATUS_INVALID_PARAMETER) << "not one entry fits";
    EXPECT_EQ(searches_in_use(g), 0);
    // 9 bytes cannot hold FIND_FIRST2's 10 parameter bytes.
    EXPECT_EQ(first(g, "*", ask{.max_params = 9}).status, NT_STATUS_INVALID_PARAMETER) << "no room for the parameters";
    EXPECT_EQ(searches_in_use(g), 0);

    // Five entries: the dots and the first three files, FileIndex 1 to 5.
    page p = first(g, "*", ask{.count = 5});
    ASSERT_EQ(p.count, 5u);
    EXPECT_EQ(next(g, p.sid, 0, "", ask{.max_data = 60}).status, NT_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(next(g, p.sid, 0, "", ask{.max_params = 7}).status, NT_STATUS_INVALID_PARAMETER);
    page after = next(g, p.sid, 0, "", ask{.count = 1});
    ASSERT_EQ(after.e.size(), 1u);
    // The next entry is still FileIndex 6, so both refusals above left the search where it was.
    EXPECT_EQ(after.e[0].index, 6u) << "a refused FIND_NEXT2 moved nothing";
}

// FIND_NEXT2 goes on after the entry the client names, by FileName, by
// ResumeKey, or from the last reply with the continue flag; the flag
// 0x0004 only asks for keys.
TEST(FindLevels, ResumeInEachWay)
{
    share_rig g;
    for (int i = 0; i < 60; i++) {
        char n[8];
        std::snprintf(n, sizeof n, "f%02d", i);
        g.file(n);
    }
    // The first page: ".", "..", f00 .. f07; f07 has FileIndex 10.
    struct row {
        // Keys are FileIndex values: 10 for f07, 5 for f02, 2 for "..", and 62 for f59, the last.
        // A known name beats the key, an unknown name falls back to it, and with neither the
        // search goes on from its last reply. The continue flag beats a name.
        const char *what;
        uint32_t key;
        const char *name;
        uint32_t flags;
        const char *first;  // the next entry, or null for the end
    } rows[] = {
        {"by name, as smbclient and the kernel's client do", 10, "f07", 0x0006, "f08"},
        {"by name alone", 0, "f07", 0, "f08"},
        {"by key alone", 10, "", 0x0004, "f08"},
        {"by key without flag 4", 10, "", 0, "f08"},
        {"with the continue flag", 0, "", 0x000C, "f08"},
        {"with nothing: from the last reply", 0, "", 0, "f08"},
        {"an earlier name", 0, "f02", 0, "f03"},
        {"an earlier key", 5, "", 0, "f03"},
        {"the continue flag before a name", 0, "f02", 0x0008, "f08"},
        {"an unknown name falls back to the key", 5, "nosuch", 0, "f03"},
        {"an unknown name without a key: from the last reply", 0, "nosuch", 0, "f08"},
        {"after the dots", 2, "", 0, "f00"},
        {"the last entry's key", 62, "", 0, nullptr},
        {"a key beyond the end", 500, "", 0, nullptr},
    };
    for (const row &r : rows) {
        for (uint32_t level : {0x0104u, 0x0001u}) {
            std::string what = std::string(r.what) + " at level " + std::to_string(level);
            // Flag 4 makes the level-1 first page carry keys like the NT level. The first page
            // stops at f07 because of SearchCount 10.
            ask a{.level = level, .count = 10, .flags = 4};
            page p = first(g, "*", a);
            ASSERT_EQ(p.e.size(), 10u) << what;
            ASSERT_EQ(p.e.back().name, "f07") << what;
            a.count = 5;
            a.flags = r.flags;
            page n = next(g, p.sid, r.key, r.name, a);
            ASSERT_EQ(n.status, 0u) << what;
            if (!r.first) {
                EXPECT_EQ(n.count, 0u) << what;
                EXPECT_EQ(n.eos, 1u) << what;
            } else {
                ASSERT_EQ(n.e.size(), 5u) << what;
                EXPECT_EQ(n.e[0].name, r.first) << what;
                EXPECT_EQ(n.eos, 0u) << what;
            }
            // Closing each search keeps the 28 runs within the search table.
            g.serve(request(0x34, le().u16(p.sid)));
        }
    }
}

// Walked to the end in each way, a listing comes once and then answers
// EndOfSearch, never its first entries again.
TEST(FindLevels, WalksEndAndStayEnded)
{
    share_rig g;
    std::vector<std::string> want = {".", ".."};
    for (int i = 0; i < 75; i++) {
        // These names are too long for 8.3, so at level 1 without long names every entry is an
        // alias.
        want.push_back("long file name number " + std::to_string(1000 + i) + ".txt");
        g.file(want.back());
    }
    enum mode { by_name, by_key, by_continue };
    for (mode m : {by_name, by_key, by_continue}) {
        for (bool short_names : {false, true}) {
            std::string what = "mode " + std::to_string(m) + (short_names ? " with 8.3 names" : "");
            // The 8.3 case is level 1, OEM, with the long-names bit cleared. The other case is
            // level 0x0104 in Unicode.
            ask a{.level = short_names ? 1u : 0x0104u, .unicode = !short_names,
                  .flags2_extra = uint16_t(short_names ? 0 : k_long_names), .count = 10, .flags = 4};
            page p = first(g, "*", a);
            std::vector<std::string> got = names(p.e);
            ask by_name_ask = a, continue_ask = a;
            by_name_ask.flags = 0;
            continue_ask.flags = 0x000C;
            // The guard of 50 pages and the empty-page check end the loop if EndOfSearch never
            // comes.
            for (int guard = 0; !p.eos && guard < 50 && !p.e.empty(); guard++) {
                const ent &last = p.e.back();
                // By name, flags are 0 and the last name is passed. By key, the last FileIndex or
                // resume key is passed with flag 4. By continue, flags 0x000C are sent with no
                // name or key.
                page n = m == by_name ? next(g, p.sid, 0, last.name, by_name_ask)
                         : m == by_key ? next(g, p.sid, last.index, "", a)
                                       : next(g, p.sid, 0, "", continue_ask);
                ASSERT_EQ(n.status, 0u) << what;
                for (const ent &e : n.e)
                    got.push_back(e.name);
                p.e = n.e;
                p.eos = n.eos;
            }
            ASSERT_EQ(got.size(), want.size()) << what;
            // Order is compared only for long names. Alias order need not follow the long names,
            // so the 8.3 walk is checked for count and no repeats.
            if (!short_names) {
                EXPECT_EQ(got, want) << what;
            }
            EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size()) << what << ": each once";
            // A further continue after the end gives nothing, not the listing's start again.
            page again = next(g, p.sid, 0, "", continue_ask);
            EXPECT_EQ(again.count, 0u) << what;
            EXPECT_EQ(again.eos, 1u) << what;
        }
    }
}

// A single name is looked up, not listed: the exact spelling with one
// status call, another case or an 8.3 alias through the folder's index,
// which is built once while the folder does not change.
TEST(FindLevels, SingleNamesWithoutAListing)
{
    share_rig g;
    for (int i = 0; i < 50; i++)
        g.file("track " + std::to_string(i) + ".mp3");
    g.file("Song.MP3", "abc");
    // settle plus clearing the index cache make the builds counted below come only from these
    // lookups.
    settle(g.root);
    tb1s_index_clear();
    struct row {
        const char *pattern;
        uint32_t status;
        const char *name;
    } rows[] = {
        {"Song.MP3", 0, "Song.MP3"},       {"song.mp3", 0, "Song.MP3"},
        {"SONG.MP3", 0, "Song.MP3"},       {"TR~H0NZ9.MP3", 0, "track 7.mp3"},
        {"tr~h0nz9.mp3", 0, "track 7.mp3"}, {"nope.mp3", NT_STATUS_NO_SUCH_FILE, nullptr},
    };
    uint8_t sn[24];
    // The alias in the rows is computed here, so a change in the alias scheme shows up as this
    // failure rather than as wrong rows.
    ASSERT_EQ(std::string(reinterpret_cast<char *>(sn), tb1s_short_name("track 7.mp3", false, sn)), "TR~H0NZ9.MP3")
        << "the alias the rows use";
    tb1s_index_stats before = tb1s_index_stats_now();
    // Flag 1 closes the search with this reply. The leading backslash names the share's root
    // folder.
    page exact = first(g, "\\Song.MP3", ask{.flags = 1});
    EXPECT_EQ(names(exact.e), std::vector<std::string>{"Song.MP3"});
    // Where the host ignores case, the index gives the spelling on disk.
    if (tb1s_fs_case_sensitive()) {
        EXPECT_EQ(tb1s_index_stats_now().builds, before.builds) << "an exact name reads no folder";
    }
    for (const row &r : rows) {
        page p = first(g, r.pattern, ask{.flags = 1});
        EXPECT_EQ(p.status, r.status) << r.pattern;
        EXPECT_EQ(p.count, r.name ? 1u : 0u) << r.pattern;
        if (r.name && p.e.size() == 1) {
            EXPECT_EQ(p.e[0].name, r.name) << r.pattern;
            // A single-name reply gives its one entry FileIndex 1, whatever its place in the
            // folder.
            EXPECT_EQ(p.e[0].index, 1u) << r.pattern;
        }
    }
    tb1s_index_stats after = tb1s_index_stats_now();
    // Every case-changed and alias row shares the one index built for the folder. No row does a
    // full folder scan.
    EXPECT_EQ(after.builds, before.builds + 1) << "one index for every lookup that needs one";
    EXPECT_EQ(after.scans, before.scans);
    EXPECT_EQ(searches_in_use(g), 0) << "flag 1 closed each";

    // A file added since is found in another case: the folder changed.
    g.file("Added.txt");
    EXPECT_EQ(names(first(g, "ADDED.TXT", ask{.flags = 1}).e), std::vector<std::string>{"Added.txt"});
}

// Listings are held from the world's memory budget as well as the
// session's: a search the budget refuses answers INSUFFICIENT_RESOURCES and
// changes nothing else; closing or dropping searches gives it all back.
TEST(FindLevels, ListingsHeldFromTheWorldsBudget)
{
    share_rig g;
    for (int i = 0; i < 40; i++)
        g.file("file-" + std::to_string(i));
    tb1s_budget &world = g.c.world->memory;
    // base is what the world holds before any search, so each later check counts only listings.
    const uint64_t base = tb1s_budget_held(&world);
    page one = first(g, "*", ask{.count = 10});
    ASSERT_EQ(one.status, 0u);
    // The bytes the search recorded for its listing. The test then checks that the world's budget
    // grew by the same amount.
    const uint64_t listing = g.s->searches[0].bytes;
    EXPECT_EQ(tb1s_budget_held(&world), base + listing) << "the listing's bytes, exactly";
    EXPECT_EQ(g.s->searches[0].memory, &world);

    // A limit of one and a half listings: a second full listing cannot fit, but a single entry
    // can.
    tb1s_budget_set_limit(&world, base + listing + listing / 2);
    stat_watch w;
    // Recorded so the test can show that a refused search takes no SID.
    uint32_t ids = g.s->id_counter;
    page refused = first(g, "*", ask{});
    EXPECT_EQ(refused.status, NT_STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(g.s->id_counter, ids) << "no SID spent";
    EXPECT_EQ(searches_in_use(g), 1);
    EXPECT_EQ(w.delta(STAT_LISTINGS_SENT), 0);
    EXPECT_EQ(tb1s_budget_held(&world), base + listing) << "nothing of the refused listing kept";
    EXPECT_EQ(next(g, one.sid, 0, "", ask{.count = 3}).count, 3u) << "the search held before goes on";
    page single = first(g, "file-7", ask{});
    EXPECT_EQ(single.count, 1u) << "one entry still fits";

    // 256 MiB lifts the limit, so the second full listing fits.
    tb1s_budget_set_limit(&world, uint64_t(256) << 20);
    page two = first(g, "*", ask{});
    ASSERT_EQ(two.status, 0u);
    EXPECT_EQ(g.serve(request(0x34, le().u16(one.sid))).status, 0u) << "FIND_CLOSE2";
    // After closing the first search, "two" holds one full listing. The single-name search, never
    // closed, still holds its entry.
    EXPECT_EQ(tb1s_budget_held(&world), base + listing + tb1s_vfs_entry_bytes(6)) << "two and the single name";
    drop_all(g.s);
    // drop_all releases every search left, down to base.
    EXPECT_EQ(tb1s_budget_held(&world), base) << "drop_all gave every listing back";
}

// Where client names follow the Windows rules, a device or stream name as
// the pattern is an invalid name, not an invalid parameter.
TEST(FindLevels, DeviceAndStreamPatterns)
{
    share_rig g;
    g.file("x.txt");
    for (const char *n : {"CON", "nul.txt", "x.txt:stream", "com1"}) {
        // TB1S_DOS_NAME_RULES chooses the build's naming rules. Without them, these names are only
        // names that match nothing.
        uint32_t want = TB1S_DOS_NAME_RULES ? NT_STATUS_OBJECT_NAME_INVALID : NT_STATUS_NO_SUCH_FILE;
        EXPECT_EQ(first(g, n, ask{}).status, want) << n;
    }
    // A control byte makes the pattern unusable, whatever the naming rules.
    EXPECT_EQ(first(g, "a\x01*", ask{}).status, NT_STATUS_INVALID_PARAMETER) << "no pattern at all";
}

}  // namespace
