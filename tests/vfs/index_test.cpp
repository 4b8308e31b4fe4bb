// 8.3 names and aliases, and the case index: what it finds, when it is
// kept and when read again, its bounds and its memory, under many threads;
// single-name lookups and listings held from a budget.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cfg/opts.h"
#include "cfg/shares.h"
#include "support.h"
#include "tbsmb1s.h"
#include "fs/fs.h"
#include "vfs/index.h"
#include "vfs/vfs.h"

using namespace tb1s;

namespace {

namespace fs = std::filesystem;
using tb1s_test::temp_dir;

std::string n83(const std::string &name)
{
    char out[13];
    tb1s_name83(name.c_str(), out);
    return out;
}

// Sets a folder's modification time 10 s back: an index of it is kept.
void settle(const std::string &dir)
{
    tb1s_fstat st{};
    ASSERT_EQ(tb1s_fs_stat(dir.c_str(), &st), 0) << dir;
    tb1s_test::set_mtime(dir, st.mtime - 10);
}

std::string find(const std::string &dir, const std::string &name)
{
    char out[1024];
    return tb1s_index_find(dir.c_str(), name.c_str(), out, sizeof out) == 1 ? out : "<none>";
}

TEST(Name83, FormsAndAliases)
{
    struct row {
        const char *name, *want;
    } rows[] = {
        {"readme.txt", "README.TXT"},
        {"README", "README"},
        {"a", "A"},
        {"12345678.123", "12345678.123"},
        {"!#$%&'()-@^_`{}~.x", "!#~SV27L.X"},  // too long a base for 8.3: an alias of the characters that may stay
        {".", "."},
        {"..", ".."},
        // Aliases: 2 characters of the base, '~', the hash, the extension.
        {"a long name without a short form.text", "AL~38504.TEX"},
        {"caf\xc3\xa9.txt", "CA~RTIDC.TXT"},
        {"\xc3\xa9t\xc3\xa9.txt", "T~9UD9NM.TXT"},
        {"123456789", "12~CWNG9"},
        {"x.toolong", "X~D61X0T.TOO"},
        {"two.dots.txt", "TW~JVSIA.TXT"},
        {"with space.txt", "WI~10S67.TXT"},
        {".profile", "PR~MROW1"},
        {"name.", "NA~842FA"},
        {"a+b.txt", "AB~JOH11.TXT"},
        {"\xe6\x97\xa5\xe6\x9c\xac", "~9Y0374B"},  // nothing of the base can stay
    };
    for (const row &r : rows)
        EXPECT_EQ(n83(r.name), r.want) << r.name;

    // Any name: at most 12 characters of the 8.3 set, a base of 1 to 8 and an
    // extension of 0 to 3; the same every time; an alias has a '~'.
    const std::string allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'()-@^_`{}~";
    for (int i = 0; i < 2000; i++) {
        std::string name = tb1s_test::numbered("file number ", i) + (i % 3 ? ".extension" : "") + (i % 5 ? "" : " \xc3\xa9");
        std::string a = n83(name);
        EXPECT_EQ(a, n83(name));
        size_t dot = a.find('.');
        std::string base = a.substr(0, dot), ext = dot == std::string::npos ? "" : a.substr(dot + 1);
        EXPECT_TRUE(base.size() >= 1 && base.size() <= 8 && ext.size() <= 3) << name << " -> " << a;
        EXPECT_EQ((base + ext).find_first_not_of(allowed), std::string::npos) << name << " -> " << a;
        EXPECT_NE(a.find('~'), std::string::npos) << name;
    }
}

class CaseIndex : public ::testing::Test {
  protected:
    void SetUp() override
    {
        tb1s_index_limits(64, uint64_t(32) << 20);
        tb1s_index_clear();
        dir = fs::canonical(tmp.path).string();
        sep = std::string(1, tb1s_fs_sep());
        base_memory = tb1s_budget_held(&g_memory);
    }
    void TearDown() override
    {
        tb1s_index_limits(64, uint64_t(32) << 20);
        tb1s_index_clear();
        EXPECT_EQ(tb1s_budget_held(&g_memory), base_memory) << "every index gave its memory back";
    }
    std::string folder(const std::string &name, const std::vector<std::string> &files)
    {
        tmp.mkdir(name);
        for (const std::string &f : files)
            tmp.write(name + "/" + f, "");
        std::string d = dir + sep + name;
        settle(d);
        return d;
    }
    temp_dir tmp;
    std::string dir, sep;
    uint64_t base_memory = 0;
};

TEST_F(CaseIndex, ExactFoldedAndAlias)
{
    // Names that differ only in case exist side by side only where the
    // host tells cases apart.
    const bool cases = tb1s_fs_case_sensitive() != 0;
    std::vector<std::string> files = {"ABC", "\xc3\x89t\xc3\xa9.txt", "a long name.text", "readme.txt", "zz"};
    if (cases) {
        files.push_back("Abc");
        files.push_back("abc");
    }
    std::string d = folder("f", files);
    struct row {
        const char *name, *want;
    } rows[] = {
        {"abc", cases ? "abc" : "ABC"},  // each exact name wins
        {"Abc", cases ? "Abc" : "ABC"},
        {"aBC", "ABC"},  // else the first in byte order
        {"\xc3\xa9T\xc3\x89.TXT", "\xc3\x89t\xc3\xa9.txt"},
        {"README.TXT", "readme.txt"},
        {"AL~YKITL.TEX", "a long name.text"},
        {"al~ykitl.tex", "a long name.text"},
        {"AL~YKITL", "<none>"},  // the alias is the whole 8.3 name
        {"ete.txt", "<none>"},   // an accent is no case
        {"nothing", "<none>"},
    };
    for (int pass = 0; pass < 2; pass++) {  // built, then kept
        for (const row &r : rows)
            EXPECT_EQ(find(d, r.name), r.want) << r.name << " pass " << pass;
    }
    tb1s_index_stats st = tb1s_index_stats_now();
    EXPECT_EQ(st.folders, 1u);
    EXPECT_GT(st.bytes, 0u);
    EXPECT_EQ(tb1s_budget_held(&g_memory), base_memory + st.bytes) << "its bytes, from the memory budget";
    char small[4];
    EXPECT_EQ(tb1s_index_find(d.c_str(), "README.TXT", small, sizeof small), 0) << "a name that does not fit";
    EXPECT_EQ(find(dir + sep + "none", "x"), "<none>") << "a folder that is not there";
}

// Kept while the folder is unchanged; any entry added, removed or renamed
// is seen at the next lookup; a folder changed in the last 2 seconds is
// read for the lookup and not kept.
TEST_F(CaseIndex, KeptUntilTheFolderChanges)
{
    std::string d = folder("g", {"One.txt", "Two.txt"});
    uint64_t builds = tb1s_index_stats_now().builds;
    EXPECT_EQ(find(d, "ONE.TXT"), "One.txt");
    EXPECT_EQ(find(d, "TWO.TXT"), "Two.txt");
    EXPECT_EQ(find(d, "THREE.TXT"), "<none>");
    EXPECT_EQ(tb1s_index_stats_now().builds, builds + 1) << "built once";

    struct step {
        const char *what;
        std::function<void()> change;
        const char *ask, *want;
    } steps[] = {
        {"added", [&] { tmp.write("g/Three.txt", ""); }, "THREE.TXT", "Three.txt"},
        {"removed", [&] { fs::remove(d + sep + "One.txt"); }, "ONE.TXT", "<none>"},
        {"renamed", [&] { fs::rename(d + sep + "Two.txt", d + sep + "Deux.txt"); }, "DEUX.TXT", "Deux.txt"},
        {"renamed away", [] {}, "TWO.TXT", "<none>"},
    };
    for (const step &s : steps) {
        s.change();
        EXPECT_EQ(find(d, s.ask), s.want) << s.what;
    }
    // Changed just now: read at each lookup, never kept.
    uint64_t folders = tb1s_index_stats_now().folders;
    builds = tb1s_index_stats_now().builds;
    EXPECT_EQ(find(d, "THREE.TXT"), "Three.txt");
    EXPECT_EQ(find(d, "THREE.TXT"), "Three.txt");
    EXPECT_EQ(tb1s_index_stats_now().builds, builds + 2);
    EXPECT_LE(tb1s_index_stats_now().folders, folders);
    settle(d);
    EXPECT_EQ(find(d, "DEUX.TXT"), "Deux.txt");
    builds = tb1s_index_stats_now().builds;
    EXPECT_EQ(find(d, "three.txt"), "Three.txt");
    EXPECT_EQ(tb1s_index_stats_now().builds, builds) << "settled again: kept";
}

// At most max_folders indexes and max_bytes together, the least recently
// used going first; an index that could never fit is not built and the
// folder is read through instead.
TEST_F(CaseIndex, BoundedWithEviction)
{
    std::vector<std::string> dirs;
    for (int i = 0; i < 6; i++)
        dirs.push_back(folder(tb1s_test::numbered("d", i), {tb1s_test::numbered("Name", i), "other"}));
    tb1s_index_limits(3, uint64_t(1) << 20);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(find(dirs[size_t(i)], tb1s_test::numbered("NAME", i)), tb1s_test::numbered("Name", i));
        EXPECT_LE(tb1s_index_stats_now().folders, 3u);
    }
    uint64_t builds = tb1s_index_stats_now().builds;
    EXPECT_EQ(find(dirs[5], "name5"), "Name5");
    EXPECT_EQ(find(dirs[3], "name3"), "Name3");
    EXPECT_EQ(tb1s_index_stats_now().builds, builds) << "the 3 most recent are kept";
    EXPECT_EQ(find(dirs[0], "name0"), "Name0");
    EXPECT_EQ(tb1s_index_stats_now().builds, builds + 1) << "the oldest was dropped";
    EXPECT_EQ(find(dirs[4], "name4"), "Name4");
    EXPECT_EQ(tb1s_index_stats_now().builds, builds + 2) << "4 was the least recently used";

    tb1s_index_limits(3, 64);  // smaller than any index
    EXPECT_EQ(tb1s_index_stats_now().folders, 0u);
    EXPECT_EQ(tb1s_index_stats_now().bytes, 0u);
    uint64_t scans = tb1s_index_stats_now().scans;
    EXPECT_EQ(find(dirs[2], "NAME2"), "Name2");
    EXPECT_EQ(find(dirs[2], "nothing"), "<none>");
    EXPECT_EQ(tb1s_index_stats_now().scans, scans + 2) << "read through without an index";
    EXPECT_EQ(tb1s_index_stats_now().folders, 0u);
}

// The memory budget: an index it refuses (after the kept ones were dropped
// to make room) is not built, and the lookup reads the folder through.
TEST_F(CaseIndex, BudgetRefusalReadsThrough)
{
    std::string a = folder("a", {"Kept"}), b = folder("b", {"Big"});
    for (int i = 0; i < 2000; i++)
        tmp.write(tb1s_test::numbered("b/filler-", i), "");
    settle(b);
    EXPECT_EQ(find(a, "KEPT"), "Kept");
    ASSERT_EQ(tb1s_index_stats_now().folders, 1u);
    // The connections hold all of the budget but 50 KB, less than b's index.
    uint64_t limit = tb1s_budget_limit(&g_memory);
    tb1s_budget_set_limit(&g_memory, uint64_t(64) << 20);
    uint64_t others = (uint64_t(64) << 20) - tb1s_budget_held(&g_memory) - 50000;
    ASSERT_TRUE(tb1s_budget_take(&g_memory, others));
    uint64_t scans = tb1s_index_stats_now().scans;
    EXPECT_EQ(find(b, "BIG"), "Big");
    EXPECT_EQ(tb1s_index_stats_now().scans, scans + 1);
    EXPECT_EQ(tb1s_index_stats_now().folders, 0u) << "the kept index was dropped to make room";
    EXPECT_EQ(tb1s_budget_held(&g_memory), base_memory + others);
    tb1s_budget_give(&g_memory, others);
    tb1s_budget_set_limit(&g_memory, limit);

    // The cache keeps no more than an eighth of the budget.
    tb1s_budget_set_limit(&g_memory, 8 * 4096);
    EXPECT_EQ(find(b, "BIG"), "Big");
    EXPECT_EQ(find(a, "KEPT"), "Kept");
    EXPECT_LE(tb1s_index_stats_now().bytes, 4096u);
    tb1s_budget_set_limit(&g_memory, limit);
}

// Lookups from many threads while the folders change and the cache is
// cleared: every name that stays is found every time.
TEST_F(CaseIndex, ManyThreads)
{
    std::vector<std::string> dirs;
    for (int i = 0; i < 3; i++) {
        std::vector<std::string> files;
        for (int k = 0; k < 200; k++)
            files.push_back(tb1s_test::numbered("Stay-", k));
        dirs.push_back(folder(tb1s_test::numbered("t", i), files));
    }
    tb1s_index_limits(2, uint64_t(1) << 20);  // fewer than the folders: entries come and go
    std::atomic<int> misses{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; t++) {
        readers.emplace_back([&, t] {
            for (int i = 0; i < 300; i++) {
                const std::string &d = dirs[size_t(i + t) % dirs.size()];
                int k = (i * 7 + t) % 200;
                if (find(d, tb1s_test::numbered("STAY-", k)) != tb1s_test::numbered("Stay-", k))
                    misses++;
            }
        });
    }
    std::thread writer([&] {
        for (int i = 0; !done; i++) {
            std::string p = dirs[size_t(i) % dirs.size()] + sep + tb1s_test::numbered("churn-", i % 5);
            if (i % 2)
                fs::remove(p);
            else
                std::ofstream(p) << 'x';
            if (i % 50 == 0)
                tb1s_index_clear();
            if (i % 10 == 0)
                settle(dirs[size_t(i) % dirs.size()]);
        }
    });
    for (std::thread &r : readers)
        r.join();
    done = true;
    writer.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_LE(tb1s_index_stats_now().folders, 2u);
}

class Lookup : public ::testing::Test {
  protected:
    void SetUp() override
    {
        tmp.write("share/Song.mp3", "12345");
        tmp.write("share/a long name.text", "x");
        tmp.mkdir("share/Sub");
        root = (fs::canonical(tmp.path) / "share").string();
        ASSERT_EQ(tbsmb1s_add_share("idx", root.c_str()), 0) << tbsmb1s_last_error();
        ASSERT_EQ(tb1s_vfs_resolve("idx", "", &top), 0);
    }
    void TearDown() override { tbsmb1s_remove_share("idx"); }
    temp_dir tmp;
    std::string root;
    tb1s_vres top;
};

TEST_F(Lookup, OneEntryAsAListingShowsIt)
{
    struct row {
        const char *name, *found;
    } rows[] = {
        {"Song.mp3", "Song.mp3"}, {"SONG.MP3", "Song.mp3"}, {"AL~YKITL.TEX", "a long name.text"},
        {"sub", "Sub"},           {"nothing", nullptr},     {".", nullptr},
        {"..", nullptr},
    };
    for (const row &r : rows) {
        tb1s_vent v;
        int rc = tb1s_vfs_lookup(&top, r.name, &v);
        if (!r.found) {
            EXPECT_EQ(rc, -1) << r.name;
            continue;
        }
        ASSERT_EQ(rc, 0) << r.name;
        EXPECT_STREQ(v.name, r.found) << r.name;
        if (std::strcmp(r.found, "Song.mp3") == 0) {
            EXPECT_EQ(v.size, 5u);
            EXPECT_EQ(v.kind, FS_KIND_FILE);
        }
        std::free(v.name);
    }
    // Resolution finds names by their aliases too.
    tb1s_vres r;
    ASSERT_EQ(tb1s_vfs_resolve("idx", "al~ykitl.tex", &r), 0);
    EXPECT_EQ(std::string(r.path), root + tb1s_fs_sep() + "a long name.text");
}

// A listing held from a budget: exactly its bytes after a success, nothing
// after a refusal.
TEST_F(Lookup, ListingFromABudget)
{
    for (int i = 0; i < 500; i++)
        tmp.write(tb1s_test::numbered("share/n", i), "");
    tb1s_budget b{{0}, {uint64_t(1) << 30}};
    tb1s_vent *v = nullptr;
    int32_t n = 0;
    ASSERT_EQ(tb1s_vfs_list(&top, &v, &n, UINT64_MAX, &b), 0);
    EXPECT_EQ(n, 503);
    EXPECT_EQ(tb1s_budget_held(&b), tb1s_vfs_bytes(v, n));
    tb1s_budget_give(&b, tb1s_vfs_bytes(v, n));
    tb1s_vfs_free(v, n);
    tb1s_budget_set_limit(&b, 4000);
    EXPECT_EQ(tb1s_vfs_list(&top, &v, &n, UINT64_MAX, &b), -2);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(tb1s_budget_held(&b), 0u);
}

}  // namespace
