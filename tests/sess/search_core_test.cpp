// The core directory search (SEARCH 0x81) and FIND, FIND_UNIQUE and
// FIND_CLOSE: 8.3 names and aliases, 43-byte entries, paging by 21-byte
// resume keys, the attributes asked for, the volume label, the end of a
// search, and a bound on the searches DOS clients abandon.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "cmd/files/info.h"
#include "fs/fs.h"
#include "sess/status.h"
#include "share_rig.h"

using namespace tb1s;

using namespace tb1s_test;

namespace {

constexpr int64_t k_dated = 1710506096;  // 2024-03-15 12:34:56 UTC
// DOS-form statuses expected when flags2 is k_oem_dos: k_dos_no_files ends a listing and
// k_dos_bad_path answers a folder that is missing.
constexpr uint32_t k_dos_no_files = 0x00120001, k_dos_bad_path = 0x00030001;
constexpr uint16_t k_oem_nt = 0x4001, k_oem_dos = 0x0001;

struct dirent43 {
    bytes key;
    uint32_t attr = 0, dos_written = 0, size = 0;
    std::string name;
};

// Entries stay empty when the status is not zero or the reply's form check fails, so callers may
// test status and wc alone.
struct answer {
    uint32_t status = 0;
    uint8_t wc = 0;
    std::vector<dirent43> e;
};

// Builds a core search request: the words are the count asked for and the search attributes, and
// the data is a 0x04 block with the pattern, then a 0x05 block with the key's length and the key.
// An empty key starts a search. A 21-byte key resumes one, and the pattern is then sent empty. The
// default 0x16 includes the directory bit that 0x06 leaves out.
smb1_request search_req(uint8_t cmd, const std::string &name, uint32_t max_count, const bytes &key = {},
                        uint32_t attrs = 0x16, uint16_t flags2 = k_oem_nt)
{
    smb1_request q = request(cmd, le().u16(max_count).u16(attrs), le().u8(4).ascii(name).u8(5).u16(uint32_t(key.size())).raw(key));
    q.tid = k_tid;
    // flags2 picks the form of the status in the answer: k_oem_nt gives NT codes, and k_oem_dos
    // gives the DOS forms above.
    q.flags2 = flags2;
    return q;
}

// Serves a SEARCH-shaped request and takes its answer apart, checking its
// form: one word (Count), the block 0x05 with its length, 43 bytes an entry.
answer run(share_rig &g, const smb1_request &q)
{
    smb1_reply p = g.serve(q);
    answer a;
    a.status = p.status;
    a.wc = p.wc;
    // A failed reply has no entries, so only its status and word count are kept; the paging tests
    // check that wc is 0 at the end.
    if (p.status != 0)
        return a;
    EXPECT_EQ(p.wc, 1);
    uint32_t count = p.word(0);
    EXPECT_EQ(p.data.size(), 3 + 43 * size_t(count));
    // EXPECT only records a failure, so the loop would run past the data on a wrong length.
    // Example: Count 2 needs exactly 3 + 86 = 89 bytes.
    if (p.data.size() < 3 || p.data.size() != 3 + 43 * size_t(count))
        return a;
    EXPECT_EQ(p.data[0], 5);
    // The block length covers the entries only, not the 3-byte header of the 0x05 block.
    EXPECT_EQ(ld16le(p.data.data() + 1), 43 * count);
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *e = p.data.data() + 3 + 43 * i;
        dirent43 d;
        d.key = bytes(e, e + 21);
        d.attr = e[21];
        d.dos_written = uint32_t(ld16le(e + 24)) << 16 | ld16le(e + 22);
        d.size = ld32le(e + 26);
        EXPECT_EQ(e[42], 0) << "the name's terminator";
        // Read as a C string from byte 30; the terminator checked at byte 42 keeps the read inside
        // the entry's 13 name bytes.
        d.name = std::string(reinterpret_cast<const char *>(e + 30));
        a.e.push_back(d);
    }
    return a;
}

answer search(share_rig &g, const std::string &name, uint32_t max_count, const bytes &key = {},
              uint32_t attrs = 0x16, uint16_t flags2 = k_oem_nt)
{
    return run(g, search_req(0x81, name, max_count, key, attrs, flags2));
}

std::vector<std::string> names(const answer &a)
{
    std::vector<std::string> out;
    for (const dirent43 &d : a.e)
        out.push_back(d.name);
    return out;
}

// Counts the session's slots that are in use and marked core; the tests use it to see whether a
// search was held or released.
int core_searches(const share_rig &g)
{
    int n = 0;
    for (const tb1s_search &e : g.s->searches)
        n += e.in_use && e.core ? 1 : 0;
    return n;
}

// Pages through a search 'page' entries at a time; the names and the
// answer that ended it.
std::pair<std::vector<std::string>, answer> all_pages(share_rig &g, const std::string &pattern, uint32_t page,
                                                      uint16_t flags2 = k_oem_nt)
{
    std::vector<std::string> got;
    answer a = search(g, pattern, page, {}, 0x16, flags2);
    // Each round resumes with the last entry's key and an empty pattern, until an error or an
    // empty page. The guard stops a listing that never ends after 100 rounds. Example: with 300
    // files and a page of 64, five pages come back (4 × 64 + 44), and the next answer is the end.
    for (int guard = 0; a.status == 0 && !a.e.empty() && guard < 100; guard++) {
        for (const dirent43 &d : a.e)
            got.push_back(d.name);
        a = search(g, "", page, a.e.back().key, 0x16, flags2);
    }
    return {got, a};
}

TEST(CoreSearch, EightDotThreeListings)
{
    share_rig g;
    // Seven hours are not involved: the offset is 7200 seconds, so the DOS time in each entry is
    // two hours ahead of the file's UTC mtime.
    g.c.world->utc_offset = 7200;
    g.file("readme.txt", std::string(3000, 'r'));
    g.file("empty.txt");
    g.file("a long name without a short form.text", "x");
    g.file("caf\xc3\xa9.txt", "y");
    g.dir("sub");
    g.file("sub/inner.txt", "in");
    set_mtime(g.root + "/readme.txt", k_dated);
    // A sparse file past 4 GiB checks that a size too wide for the entry's 32 bits is reported as
    // 0xFFFFFFFF.
    std::filesystem::resize_file(g.file("big.bin"), uint64_t(5) << 30);  // sparse

    answer root = search(g, "\\*.*", 100);
    ASSERT_EQ(root.status, 0u);
    std::vector<std::string> listed = names(root);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
              (std::set<std::string>{"README.TXT", "EMPTY.TXT", "AL~38504.TEX", "CA~RTIDC.TXT", "SUB", "BIG.BIN"}))
        << "8.3 names, aliases for the others, no dots in the share's root";
    for (const dirent43 &d : root.e) {
        uint8_t sn[24];
        uint32_t k = 0;
        if (d.name == "README.TXT") {
            EXPECT_EQ(d.size, 3000u);
            EXPECT_EQ(d.attr, 0x21u);
            EXPECT_EQ(d.dos_written, 0x586F745Cu) << "2024-03-15 14:34:56, the local time";
            EXPECT_EQ(bytes(d.key.begin() + 1, d.key.begin() + 12), le().ascii("README  TXT", false).b)
                << "the key holds the name in 11 characters";
        }
        if (d.name == "SUB") {
            EXPECT_EQ(d.attr, 0x11u);
        }
        if (d.name == "BIG.BIN") {
            EXPECT_EQ(d.size, 0xFFFFFFFFu) << "a size beyond 32 bits";
        }
        // The alias that tb1s_short_name gives must match the one the search listed, so a search
        // and a query name the file alike.
        if (d.name == "AL~38504.TEX")
            k = tb1s_short_name("a long name without a short form.text", false, sn);
        if (k) {
            EXPECT_EQ(d.name, std::string(reinterpret_cast<char *>(sn), k)) << "the alias a query reports too";
        }
    }
    EXPECT_EQ(core_searches(g), 0) << "a search whose listing is done is released";

    // With 0x06 the directory bit is missing, so SUB is dropped and five of the six names remain.
    EXPECT_EQ(names(search(g, "\\*.*", 100, {}, 0x06)).size(), 5u) << "no folder without the directory attribute";
    EXPECT_EQ(names(search(g, "\\SUB\\*.*", 100)), (std::vector<std::string>{".", "..", "INNER.TXT"}));
    EXPECT_EQ(names(search(g, "\\*.", 100)), (std::vector<std::string>{"SUB"})) << "no extension";
    // Four names match: README.TXT, EMPTY.TXT and the two aliases, one of which ends in .TEX.
    EXPECT_EQ(names(search(g, "\\????????.T??", 100)).size(), 4u) << ".TXT and the alias .TEX";
    EXPECT_EQ(names(search(g, "\\*", 100)).size(), 6u) << "'*' is every name";

    // Attribute 0x08 asks for the volume label only, and the answer is the share's label in place
    // of any file.
    answer vol = search(g, "\\*.*", 100, {}, 0x08);
    ASSERT_EQ(vol.e.size(), 1u) << "the volume label alone";
    EXPECT_EQ(vol.e[0].name, "MUSIC");
    EXPECT_EQ(vol.e[0].attr, 0x08u);
}

TEST(CoreSearch, PagesByResumeKeys)
{
    share_rig g;
    std::vector<std::string> want;
    for (int i = 0; i < 300; i++) {
        char n[16];
        std::snprintf(n, sizeof n, "f%03d.txt", i);
        g.file(n);
        // The expected names are the created ones in upper case, for example f007.txt becomes
        // F007.TXT.
        want.push_back(std::string("F") + (n + 1));
        for (char &c : want.back())
            c = char(std::toupper(uint8_t(c)));
    }
    // The listing must come back whole and in order in both status forms, and the search must be
    // released at the end each time.
    for (uint16_t flags2 : {k_oem_nt, k_oem_dos}) {
        auto [got, end] = all_pages(g, "\\*.*", 64, flags2);
        EXPECT_EQ(got, want) << "every name once, in order";
        EXPECT_EQ(end.status, flags2 == k_oem_nt ? NT_STATUS_NO_MORE_FILES : k_dos_no_files);
        EXPECT_EQ(end.wc, 0);
        EXPECT_EQ(core_searches(g), 0);
    }

    // The client's 4 bytes come back in every key; the server's 5 name the
    // search and the position.
    answer a = search(g, "\\*.TXT", 10);
    ASSERT_EQ(a.e.size(), 10u);
    bytes key = a.e.back().key;
    // Bytes 17..20 of the key belong to the client: after they are overwritten, the next page
    // echoes them in every one of its entries.
    std::memcpy(key.data() + 17, "ABCD", 4);
    answer b = search(g, "", 10, key);
    ASSERT_EQ(b.e.size(), 10u);
    EXPECT_EQ(b.e[0].name, "F010.TXT");
    for (const dirent43 &d : b.e)
        EXPECT_EQ(bytes(d.key.begin() + 17, d.key.end()), le().ascii("ABCD", false).b);
    // An earlier key resumes there again.
    EXPECT_EQ(search(g, "", 3, a.e[4].key).e[0].name, "F005.TXT");
}

TEST(CoreSearch, KeysThatNameNoSearch)
{
    share_rig g;
    // Thirty files leave the five-entry first page unfinished, so exactly one search is held for
    // the rows below.
    for (int i = 0; i < 30; i++)
        g.file(numbered("n", i));
    answer a = search(g, "\\*.*", 5);
    ASSERT_EQ(a.e.size(), 5u);
    bytes good = a.e.back().key;
    // Copies the valid key with one byte replaced, so each row changes a single field.
    auto changed = [&](size_t at, uint8_t v) {
        bytes k = good;
        k[at] = v;
        return k;
    };
    struct row {
        const char *what;
        smb1_request q;
        uint32_t status;
    } rows[] = {
        {"another SID", search_req(0x81, "", 5, changed(12, uint8_t(good[12] + 1))), NT_STATUS_NO_MORE_FILES},
        {"another name", search_req(0x81, "", 5, changed(1, 'Z')), NT_STATUS_NO_MORE_FILES},
        {"position 0", search_req(0x81, "", 5, changed(14, 0)), NT_STATUS_NO_MORE_FILES},
        {"a position beyond the listing", search_req(0x81, "", 5, changed(16, 9)), NT_STATUS_NO_MORE_FILES},
        {"a key of 20 bytes", search_req(0x81, "", 5, bytes(good.begin(), good.end() - 1)),
         NT_STATUS_INVALID_PARAMETER},
        {"no 0x04 block", [] {
             smb1_request q = request(0x81, le().u16(5).u16(0x16), le().u8(3).ascii("*.*").u8(5).u16(0));
             q.tid = k_tid;
             return q;
         }(), NT_STATUS_INVALID_PARAMETER},
        {"no 0x05 block", [] {
             smb1_request q = request(0x81, le().u16(5).u16(0x16), le().u8(4).ascii("*.*"));
             q.tid = k_tid;
             return q;
         }(), NT_STATUS_INVALID_PARAMETER},
        {"one word", [] {
             smb1_request q = request(0x81, le().u16(5), le().u8(4).ascii("*.*").u8(5).u16(0));
             q.tid = k_tid;
             return q;
         }(), NT_STATUS_INVALID_PARAMETER},
        {"on IPC$", [] {
             smb1_request q = search_req(0x81, "*.*", 5);
             q.tid = k_ipc_tid;
             return q;
         }(), NT_STATUS_NOT_SUPPORTED},
        {"a folder that is not there", search_req(0x81, "\\none\\*.*", 5), NT_STATUS_OBJECT_PATH_NOT_FOUND},
        {"a name that is not there", search_req(0x81, "\\none.txt", 5), NT_STATUS_NO_MORE_FILES},
        {"a folder that leaves the share", search_req(0x81, "\\..\\*.*", 5), NT_STATUS_OBJECT_NAME_INVALID},
    };
    // A key that names no held search answers the end of files, and a request of the wrong shape
    // answers INVALID_PARAMETER; neither releases the held search or adds one.
    for (row &r : rows) {
        EXPECT_EQ(run(g, r.q).status, r.status) << r.what;
        EXPECT_EQ(core_searches(g), 1) << r.what << ": the search held stays";
    }
    EXPECT_EQ(search(g, "", 5, good).e.size(), 5u) << "the right key still resumes";

    // In DOS form: the end, a missing name and a missing folder.
    EXPECT_EQ(search(g, "\\none.txt", 5, {}, 0x16, k_oem_dos).status, k_dos_no_files);
    // In DOS form a missing name is the end of files, while a missing folder is a bad path.
    EXPECT_EQ(search(g, "\\none\\*.*", 5, {}, 0x16, k_oem_dos).status, k_dos_bad_path);
}

TEST(CoreSearch, SingleNames)
{
    share_rig g;
    g.file("readme.txt", "abc");
    g.file("a long name.text", "defg");
    g.dir("folder");
    struct row {
        const char *name;
        uint32_t attrs;
        const char *found;  // null: no more files
    } rows[] = {
        {"\\README.TXT", 0x16, "README.TXT"},
        {"\\readme.txt", 0x16, "README.TXT"},
        {"\\AL~YKITL.TEX", 0x16, "AL~YKITL.TEX"},
        {"\\al~ykitl.tex", 0x06, "AL~YKITL.TEX"},
        {"\\folder", 0x16, "FOLDER"},
        {"\\folder", 0x06, nullptr},
        {"\\nothing", 0x16, nullptr},
    };
    uint8_t sn[24];
    // Checks the table's alias against the one tb1s_short_name computes, so the alias rows test
    // the lookup and not the name.
    ASSERT_EQ(std::string(reinterpret_cast<char *>(sn), tb1s_short_name("a long name.text", false, sn)), "AL~YKITL.TEX");
    for (const row &r : rows) {
        answer a = search(g, r.name, 10, {}, r.attrs);
        if (!r.found) {
            EXPECT_EQ(a.status, NT_STATUS_NO_MORE_FILES) << r.name;
            continue;
        }
        ASSERT_EQ(a.status, 0u) << r.name;
        EXPECT_EQ(names(a), std::vector<std::string>{r.found}) << r.name;
    }
    // A pattern without wildcards answers at once and holds no search afterwards.
    EXPECT_EQ(core_searches(g), 0);
}

TEST(CoreSearch, FindFindUniqueAndFindClose)
{
    share_rig g;
    for (int i = 0; i < 20; i++)
        g.file(numbered("x", i));
    // FIND (0x82) keeps its search between pages, like SEARCH does.
    answer a = run(g, search_req(0x82, "\\*.*", 5));
    ASSERT_EQ(a.e.size(), 5u) << "FIND";
    answer b = run(g, search_req(0x82, "", 5, a.e.back().key));
    ASSERT_EQ(b.e.size(), 5u);
    EXPECT_EQ(core_searches(g), 1);
    // FIND_CLOSE takes the key of the last entry, releases the search and returns no entries.
    answer closed = run(g, search_req(0x84, "", 0, b.e.back().key));
    EXPECT_EQ(closed.status, 0u) << "FIND_CLOSE";
    EXPECT_TRUE(closed.e.empty());
    EXPECT_EQ(core_searches(g), 0) << "closed";
    EXPECT_EQ(run(g, search_req(0x82, "", 5, b.e.back().key)).status, NT_STATUS_NO_MORE_FILES);
    // Closing a search that is already gone still succeeds, but a close that brings no key is
    // refused.
    EXPECT_EQ(run(g, search_req(0x84, "", 0, b.e.back().key)).status, 0u) << "closing an ended search";
    EXPECT_EQ(run(g, search_req(0x84, "\\*.*", 0)).status, NT_STATUS_INVALID_PARAMETER) << "FIND_CLOSE needs a key";

    // FIND_UNIQUE releases its search after one answer, so its last key resumes nothing.
    answer u = run(g, search_req(0x83, "\\*.*", 3));
    EXPECT_EQ(u.e.size(), 3u) << "FIND_UNIQUE";
    EXPECT_EQ(core_searches(g), 0) << "FIND_UNIQUE keeps no search";
    EXPECT_EQ(run(g, search_req(0x83, "", 3, u.e.back().key)).status, NT_STATUS_NO_MORE_FILES);

    // The commands of LANMAN 1.0 are served in a core dialect too.
    g.s->dialect_known = 1;
    g.s->dialect = tb1s_dialect::core;
    EXPECT_EQ(run(g, search_req(0x82, "\\*.*", 3)).e.size(), 3u);
    EXPECT_EQ(run(g, search_req(0x81, "\\*.*", 3)).e.size(), 3u);
}

// DOS clients never close a search they leave; a session keeps 32 of them,
// and a new one drops the one unused longest.
TEST(CoreSearch, AbandonedSearchesAreBounded)
{
    share_rig g;
    for (int i = 0; i < 10; i++)
        g.file(numbered("y", i));
    std::vector<bytes> keys;
    // Each search of two entries out of ten files stays unfinished and is therefore held; the
    // count never goes above 32.
    for (int i = 0; i < 40; i++) {
        answer a = search(g, "\\*.*", 2);
        ASSERT_EQ(a.e.size(), 2u) << i;
        keys.push_back(a.e.back().key);
        EXPECT_LE(core_searches(g), 32) << i;
    }
    EXPECT_EQ(core_searches(g), 32);
    // Forty searches into 32 slots drop eight of them, the oldest first, so keys[0] names nothing
    // while keys[39] still resumes.
    EXPECT_EQ(search(g, "", 2, keys[0]).status, NT_STATUS_NO_MORE_FILES) << "the oldest was dropped";
    EXPECT_EQ(search(g, "", 2, keys[39]).e.size(), 2u) << "the newest goes on";
}

}  // namespace
