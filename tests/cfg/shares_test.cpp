/*
 * Exercises the share and user tables. It covers the order in which tbsmb1s_add_share checks its
 * arguments and the code and message of each refusal, path canonicalisation, duplicate detection
 * and lookup that ignore case, the 256-entry capacity, removal that packs the table and zeroes the
 * freed slot, the built-in IPC$ and the sorted listing. Also tested are trace output, the rules
 * for users, the storage of keys instead of passwords, and consistency under concurrent writers
 * and readers. The fixture empties g_shares and g_users before and after each test and turns
 * tracing back off, so each test sees only what it adds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cfg/opts.h"
#include "cfg/shares.h"
#include "support.h"
#include "tbsmb1s.h"
#include "util/buf.h"

using namespace tb1s;

namespace {

namespace fs = std::filesystem;
using tb1s_test::temp_dir;

// Empties both tables, so every test starts from the state after load.
void clear_tables()
{
    // Holding g_lock keeps the clearing from interleaving with another thread's update. Zeroing
    // the whole arrays also gives the all-zero free slots that the removal tests expect.
    std::lock_guard<tb1s_lock> hold(g_lock);
    std::memset(g_shares, 0, sizeof g_shares);
    std::memset(g_users, 0, sizeof g_users);
    g_nshares = g_nusers = 0;
}

// Whether the keys are those of this name and password.
bool clear_matches(const tb1s_pw_keys &k, const char *name, const std::string &password)
{
    // The password goes in as raw bytes with its length from size(), without a terminator; only a
    // result of exactly 1 counts as a match.
    return tb1s_pw_clear_matches(&k, name, reinterpret_cast<const uint8_t *>(password.data()), password.size(), 0) == 1;
}

// Used to prove that a freed slot keeps no leftover bytes, its name and keys included.
bool all_zero(const void *p, size_t n)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i])
            return false;
    return true;
}

// Takes the malloc'ed copy from tb1s_share_list, keeps only the names in listed order, and frees
// the copy with std::free.
std::vector<std::string> listed_names()
{
    tb1s_share *v = nullptr;
    int32_t n = 0;
    EXPECT_EQ(tb1s_share_list(&v, &n), 0);
    std::vector<std::string> names;
    for (int32_t i = 0; i < n; i++)
        names.push_back(v[i].name);
    std::free(v);
    return names;
}

// Resolves links and dot components, which gives the form the table stores share paths in.
// fs::canonical throws if the path does not exist.
std::string canonical(const std::string &p) { return fs::canonical(p).string(); }

class Shares : public ::testing::Test {
  protected:
    void SetUp() override { clear_tables(); }
    void TearDown() override
    {
        clear_tables();
        // The reload after unsetting TBSMB1S_TRACE keeps a trace turned on by TraceLines from
        // printing in later tests.
        tb1s_test::unset_env("TBSMB1S_TRACE");
        tb1s_trace_reload();
    }
    // Each test gets its own temporary folder to hold real share targets.
    temp_dir tmp;
};

// The value is a path for add_share and a password for add_user; the message is compared only when
// want is non-zero.
struct call_case {
    const char *name;
    const char *value;  // path or password; null: missing; "@dir": a real folder
    int32_t want;
    std::string message;  // empty for success
};

TEST_F(Shares, AddShareRulesInOrder)
{
    const std::string dir = tmp.mkdir("media");
    // long_path is 1025 bytes and refused for its length. p1024 is an absolute path of 1024 bytes
    // that passes the length check but does not exist, and its message shows only its first 200
    // bytes.
    const std::string n80(80, 'n'), n81(81, 'n'), long_path(1025, 'p'), missing = tmp.path + "/missing";
    std::string p1024(1024, 'q');
    p1024[0] = '/';
    const char *D = "@dir";
    // The rows run in check order: null or empty arguments, then the name (dots, over 80 bytes,
    // separators, control bytes, bad UTF-8), then the path length, then the IPC$ reservation (-3),
    // then existence (-2). The final rows are valid names with spaces, '$', wildcards and a
    // lower-case ipc$.
    const call_case cases[] = {
        {nullptr, D, -1, "add_share: NULL or empty argument"},
        {"x", nullptr, -1, "add_share: NULL or empty argument"},
        {"x", "", -1, "add_share: NULL or empty argument"},
        {"", D, -1, "add_share: invalid share name"},
        {".", D, -1, "add_share: invalid share name"},
        {"..", D, -1, "add_share: invalid share name"},
        {n81.c_str(), D, -1, "add_share: invalid share name"},
        {"a/b", D, -1, "add_share: invalid share name"},
        {"a:b", D, -1, "add_share: invalid share name"},
        {"a\\b", D, -1, "add_share: invalid share name"},
        {"a\tb", D, -1, "add_share: invalid share name"},
        {"a\x7f", D, -1, "add_share: invalid share name"},
        {"a\nb", D, -1, "add_share: invalid share name"},
        // Only well-formed UTF-8: an overlong '/', a surrogate, a stray byte.
        {"a\xc0\xaf" "b", D, -1, "add_share: invalid share name"},
        {"a\xed\xa0\x80", D, -1, "add_share: invalid share name"},
        {"caf\xe9", D, -1, "add_share: invalid share name"},
        // The name is judged before the path, the path length before IPC$.
        {"a/b", long_path.c_str(), -1, "add_share: invalid share name"},
        {"x", long_path.c_str(), -1, "add_share: path too long"},
        {"IPC$", long_path.c_str(), -1, "add_share: path too long"},
        {"IPC$", D, -3, "add_share: IPC$ is built in"},
        {"x", missing.c_str(), -2, "add_share: " + missing + " does not exist"},
        {"x", p1024.c_str(), -2, "add_share: " + p1024.substr(0, 200) + " does not exist"},
        {n80.c_str(), D, 0, ""},
        {"My Files", D, 0, ""},
        {"c$", D, 0, ""},
        {"\xc3\x89T\xc3\x89", D, 0, ""},
        {"*?...", D, 0, ""},
        {"ipc$", D, 0, ""},
    };
    for (const call_case &c : cases) {
        // Only the marker is swapped; null and other values are passed as they are.
        const char *path = c.value && std::strcmp(c.value, D) == 0 ? dir.c_str() : c.value;
        tb1s_set_error("untouched");
        std::string what = std::string("name '") + (c.name ? c.name : "(null)") + "'";
        EXPECT_EQ(tbsmb1s_add_share(c.name, path), c.want) << what;
        // On success the error slot must still read "untouched".
        EXPECT_EQ(tbsmb1s_last_error(), c.want ? c.message : std::string("untouched")) << what;
        if (c.want == 0) {
            // Each accepted share is removed at once, so the next valid row does not meet a
            // duplicate and the table ends empty.
            EXPECT_EQ(tbsmb1s_remove_share(c.name), 0) << what;
        }
    }
    EXPECT_EQ(g_nshares, 0);
}

TEST_F(Shares, AddShareKinds)
{
    // dir is the nested folder media/sub, which the link and the dotted spelling below both reach.
    const std::string dir = tmp.mkdir("media/sub");
    const std::string file = tmp.write("song.mp3", "abc");
    const std::string pipe = tmp.fifo("pipe");
    fs::create_directory_symlink(dir, tmp.path + "/alias");

    // A FIFO and a device node are both refused with -1; only the FIFO's message is checked.
    EXPECT_EQ(tbsmb1s_add_share("pipe", pipe.c_str()), -1);
    EXPECT_STREQ(tbsmb1s_last_error(), ("add_share: " + pipe + " is neither a folder nor a regular file").c_str());
    EXPECT_EQ(tbsmb1s_add_share("null", "/dev/null"), -1);

    // A link is canonicalised once, at addition; a non-canonical spelling too.
    ASSERT_EQ(tbsmb1s_add_share("alias", (tmp.path + "/alias").c_str()), 0);
    // Dot components and a trailing slash collapse to the same canonical folder as the link does.
    ASSERT_EQ(tbsmb1s_add_share("dots", (tmp.path + "/media/./sub/../sub/").c_str()), 0);
    ASSERT_EQ(tbsmb1s_add_share("song", file.c_str()), 0);
    tb1s_share s;
    // Lookup ignores case, but the record keeps the name as it was added.
    ASSERT_EQ(tb1s_share_find("ALIAS", &s), 0);
    EXPECT_EQ(std::string(s.path), canonical(dir));
    EXPECT_STREQ(s.name, "alias");
    EXPECT_EQ(s.is_file, 0);
    ASSERT_EQ(tb1s_share_find("dots", &s), 0);
    EXPECT_EQ(std::string(s.path), canonical(dir));
    ASSERT_EQ(tb1s_share_find("song", &s), 0);
    EXPECT_EQ(std::string(s.path), canonical(file));
    EXPECT_EQ(s.is_file, 1);
}

TEST_F(Shares, DuplicateNamesAndCapacity)
{
    const std::string dir = tmp.mkdir("m");
    ASSERT_EQ(tbsmb1s_add_share("Music", dir.c_str()), 0);
    // A name that differs from an existing one only in case is a duplicate: -3, with the new
    // spelling in the message.
    EXPECT_EQ(tbsmb1s_add_share("MUSIC", dir.c_str()), -3);
    EXPECT_STREQ(tbsmb1s_last_error(), "add_share: MUSIC exists");
    // Letters beyond ASCII fold by Unicode's simple case folding.
    ASSERT_EQ(tbsmb1s_add_share("caf\xc3\xa9", dir.c_str()), 0);
    EXPECT_EQ(tbsmb1s_add_share("CAF\xc3\x89", dir.c_str()), -3);
    tb1s_share s;
    ASSERT_EQ(tb1s_share_find("CAF\xc3\x89", &s), 0);
    EXPECT_STREQ(s.name, "caf\xc3\xa9");
    // Folding maps a letter only to its case partner, so the all-ASCII spelling matches neither
    // form.
    EXPECT_EQ(tb1s_share_find("CAFE", &s), -1);
    // Removal also finds the share by its folded name, which frees the slot before the capacity
    // loop.
    ASSERT_EQ(tbsmb1s_remove_share("CAF\xc3\x89"), 0);
    // Music plus s1..s255 fill the table to exactly 256.
    for (int i = 1; i < 256; i++)
        ASSERT_EQ(tbsmb1s_add_share(tb1s_test::numbered("s", i).c_str(), dir.c_str()), 0) << i;
    EXPECT_EQ(g_nshares, 256);
    EXPECT_EQ(tbsmb1s_add_share("one-more", dir.c_str()), -6);
    EXPECT_STREQ(tbsmb1s_last_error(), "add_share: 256 shares");
    // A full table still reports a duplicate as a duplicate.
    EXPECT_EQ(tbsmb1s_add_share("s7", dir.c_str()), -3);
    EXPECT_EQ(g_nshares, 256);
    EXPECT_EQ(tb1s_share_find("one-more", nullptr), -1);
}

TEST_F(Shares, RemoveShare)
{
    const std::string dir = tmp.mkdir("m");
    for (const char *n : {"one", "two", "three"})
        ASSERT_EQ(tbsmb1s_add_share(n, dir.c_str()), 0);

    EXPECT_EQ(tbsmb1s_remove_share(nullptr), -1);
    EXPECT_STREQ(tbsmb1s_last_error(), "remove_share: NULL name");
    EXPECT_EQ(tbsmb1s_remove_share("IPC$"), -1);
    EXPECT_STREQ(tbsmb1s_last_error(), "remove_share: IPC$ is built in");
    const std::string long_name(100, 'z');
    // A missing name gives -2, and the message holds only its first 64 bytes.
    EXPECT_EQ(tbsmb1s_remove_share(long_name.c_str()), -2);
    EXPECT_EQ(std::string(tbsmb1s_last_error()), "remove_share: no share " + long_name.substr(0, 64));

    // Removing the middle entry under another case shifts the later entries down in order and
    // zeroes the slot that falls off the end.
    ASSERT_EQ(tbsmb1s_remove_share("TWO"), 0);
    ASSERT_EQ(g_nshares, 2);
    EXPECT_STREQ(g_shares[0].name, "one");
    EXPECT_STREQ(g_shares[1].name, "three");
    EXPECT_TRUE(all_zero(&g_shares[2], sizeof g_shares[2]));
    EXPECT_EQ(tb1s_share_find("two", nullptr), -1);
    // A second removal of the same name finds nothing.
    EXPECT_EQ(tbsmb1s_remove_share("two"), -2);
}

TEST_F(Shares, BuiltInIpcAndListing)
{
    // With no shares added, the listing still holds IPC$.
    EXPECT_EQ(listed_names(), std::vector<std::string>{"IPC$"});
    tb1s_share s;
    // The record is filled with a non-zero pattern first, so the empty-path and is_file checks
    // prove that find wrote those fields.
    std::memset(&s, 0x55, sizeof s);
    ASSERT_EQ(tb1s_share_find("ipc$", &s), 0);
    EXPECT_STREQ(s.name, "IPC$");
    EXPECT_STREQ(s.path, "");
    EXPECT_EQ(s.is_file, 0);
    // A null name is not found.
    EXPECT_EQ(tb1s_share_find(nullptr, &s), -1);

    const std::string dir = tmp.mkdir("m");
    // Added out of order, mixing case and non-ASCII names, with a declared ipc$ next to the
    // built-in one.
    for (const char *n : {"b", "\xc3\x89t\xc3\xa9", "A", "c", "ipc$", "\xc3\xa0"})
        ASSERT_EQ(tbsmb1s_add_share(n, dir.c_str()), 0);
    // Folded code points in order: 'à' (U+E0) before 'été' (U+E9).
    EXPECT_EQ(listed_names(),
              (std::vector<std::string>{"IPC$", "A", "b", "c", "ipc$", "\xc3\xa0", "\xc3\x89t\xc3\xa9"}));
    // The declared 'ipc$' is listed but never found by name; removing by that
    // exact name removes it.
    ASSERT_EQ(tb1s_share_find("ipc$", &s), 0);
    // The empty path shows the lookup returned the built-in IPC$, not the declared folder share.
    EXPECT_STREQ(s.path, "");
    ASSERT_EQ(tbsmb1s_remove_share("ipc$"), 0);
    // The built-in IPC$ is still listed first once the declared one is gone.
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"IPC$", "A", "b", "c", "\xc3\xa0", "\xc3\x89t\xc3\xa9"}));
}

TEST_F(Shares, TraceLines)
{
    const std::string dir = tmp.mkdir("m");
    // The reload makes the new TBSMB1S_TRACE value take effect before the calls below.
    tb1s_test::set_env("TBSMB1S_TRACE", "1");
    tb1s_trace_reload();
    ::testing::internal::CaptureStderr();
    tbsmb1s_add_share("m", dir.c_str());
    tbsmb1s_add_share(nullptr, nullptr);
    std::string err = ::testing::internal::GetCapturedStderr();
    // Each call first traces its raw arguments, with nulls shown as (null). A success adds a line
    // with the canonical path and the new count; the refused call adds no line of its own.
    EXPECT_EQ(err, "[cfg] add_share('m', '" + dir + "')\n[cfg] share 'm' -> " + canonical(dir) +
                       " added (nshares=1)\n[cfg] add_share('(null)', '(null)')\n");
}

TEST_F(Shares, UserRules)
{
    // Each pair straddles a limit: user names up to 128 bytes, passwords up to 256.
    const std::string u128(128, 'u'), u129(129, 'u'), p256(256, 'p'), p257(257, 'p');
    const char *domain = "add_user: the user name carries no domain (the domain is ignored)";
    const char *bad_user = "add_user: user must be 1..128 printable bytes";
    const char *bad_pass = "add_user: password must be 0..256 printable bytes";
    // User names carry no domain, whether given with a backslash or a slash, and a control byte is
    // reported before the domain. An empty password is allowed but an empty name is not. Both must
    // be valid UTF-8 even when no byte is a control byte.
    const call_case cases[] = {
        {nullptr, "x", -1, "add_user: NULL argument"},
        {"bob", nullptr, -1, "add_user: NULL argument"},
        {"", "x", -1, bad_user},
        {u129.c_str(), "x", -1, bad_user},
        {"bo\tb", "x", -1, bad_user},
        {"bob\x7f", "x", -1, bad_user},
        {"DOMAIN\\bob", "x", -1, domain},
        {"bob/x", "x", -1, domain},
        // The control byte is judged before the domain separator.
        {"a\\b\x01", "x", -1, bad_user},
        {"bob", p257.c_str(), -1, bad_pass},
        {"bob", "se\ncret", -1, bad_pass},
        {"bob", "\x7f", -1, bad_pass},
        {u128.c_str(), "x", 0, ""},
        {"bob", "", 0, ""},
        {"bob", p256.c_str(), 0, ""},
        {"J\xc3\xb6rg", "p\xc3\xa4ss word", 0, ""},
        // Both must have a UTF-16 form for the NTLM keys.
        {"J\xf6rg", "x", -1, "add_user: user and password must be UTF-8"},
        {"bob", "p\xe4ss", -1, "add_user: user and password must be UTF-8"},
        {"a\xc0\xaf" "b", "x", -1, "add_user: user and password must be UTF-8"},
    };
    for (const call_case &c : cases) {
        tb1s_set_error("untouched");
        std::string what = std::string("user '") + (c.name ? c.name : "(null)") + "'";
        EXPECT_EQ(tbsmb1s_add_user(c.name, c.value), c.want) << what;
        EXPECT_EQ(tbsmb1s_last_error(), c.want ? c.message : std::string("untouched")) << what;
    }
    EXPECT_EQ(g_nusers, 3);  // u128, bob (password replaced twice), Jörg
}

TEST_F(Shares, UsersReplaceRemoveAndWipe)
{
    ASSERT_EQ(tbsmb1s_add_user("bob", "a-long-first-password"), 0);
    // Names compare exactly, so Bob is a separate account; adding bob again replaces bob's keys in
    // place.
    ASSERT_EQ(tbsmb1s_add_user("Bob", "other"), 0);  // names are exact: a second account
    ASSERT_EQ(tbsmb1s_add_user("bob", "short"), 0);
    ASSERT_EQ(g_nusers, 2);
    char name[129];
    tb1s_pw_keys keys;
    // tb1s_user_at copies the name and keys of slot 0, and bob is still in slot 0 after the
    // replacement.
    ASSERT_EQ(tb1s_user_at(0, name, sizeof name, &keys), 0);
    EXPECT_STREQ(name, "bob");
    EXPECT_TRUE(clear_matches(keys, "bob", "short")) << "the keys of the new password";
    EXPECT_FALSE(clear_matches(keys, "bob", "a-long-first-password")) << "the old keys are gone";
    // The table keeps keys, never a password.
    const std::string kept(reinterpret_cast<const char *>(g_users), sizeof g_users);
    for (const char *pw : {"a-long-first-password", "other", "short"})
        EXPECT_EQ(kept.find(pw), std::string::npos) << pw;

    EXPECT_EQ(tbsmb1s_remove_user(nullptr), -1);
    EXPECT_STREQ(tbsmb1s_last_error(), "remove_user: NULL user");
    // Removal matches exactly too: BOB is not bob.
    EXPECT_EQ(tbsmb1s_remove_user("BOB"), -2);
    EXPECT_STREQ(tbsmb1s_last_error(), "remove_user: no such user");

    ASSERT_EQ(tbsmb1s_add_user("carol", "carols-secret"), 0);
    // Removing slot 0 shifts Bob and carol down and zeroes the last slot they leave.
    ASSERT_EQ(tbsmb1s_remove_user("bob"), 0);
    ASSERT_EQ(g_nusers, 2);
    EXPECT_STREQ(g_users[0].user, "Bob");
    EXPECT_STREQ(g_users[1].user, "carol");
    EXPECT_TRUE(all_zero(&g_users[2], sizeof g_users[2]));
    ASSERT_EQ(tbsmb1s_remove_user("carol"), 0);
    EXPECT_TRUE(all_zero(&g_users[1], sizeof g_users[1]));
    // Neither removed password is anywhere in the table.
    const std::string raw(reinterpret_cast<const char *>(g_users), sizeof g_users);
    EXPECT_EQ(raw.find("short"), std::string::npos);
    EXPECT_EQ(raw.find("carols-secret"), std::string::npos);
}

TEST_F(Shares, UserCapacityAndLookupByIndex)
{
    // user0..user255 fill the table.
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(tbsmb1s_add_user(("user" + std::to_string(i)).c_str(), "pw"), 0);
    EXPECT_EQ(tbsmb1s_add_user("user256", "pw"), -6);
    EXPECT_STREQ(tbsmb1s_last_error(), "add_user: 256 users");
    EXPECT_EQ(tbsmb1s_add_user("user7", "new"), 0);  // replacing still works when full
    EXPECT_EQ(g_nusers, 256);

    // With a 4-byte buffer the name is cut to 3 bytes and a NUL, yet the keys are still those of
    // user7.
    char name[4];
    tb1s_pw_keys keys;
    // Returns 1 for an index outside 0..count-1, for a missing buffer and for a missing keys
    // pointer.
    EXPECT_EQ(tb1s_user_at(-1, name, sizeof name, &keys), 1);
    EXPECT_EQ(tb1s_user_at(256, name, sizeof name, &keys), 1);
    EXPECT_EQ(tb1s_user_at(0, nullptr, 0, &keys), 1);
    EXPECT_EQ(tb1s_user_at(0, name, sizeof name, nullptr), 1);
    ASSERT_EQ(tb1s_user_at(7, name, sizeof name, &keys), 0);
    EXPECT_STREQ(name, "use");
    EXPECT_TRUE(clear_matches(keys, "user7", "new"));
}

// Writer threads add and remove shares and users while reader threads walk
// the tables, all released together. Each round every writer also races for
// one common name: exactly one wins.
TEST_F(Shares, ConcurrentChanges)
{
    // Canonicalised so the readers can compare stored paths byte for byte.
    const std::string dir = canonical(tmp.mkdir("m"));
    constexpr int writers = 3, readers = 2, rounds = 60;
    // One win counter per round, for that round's shared name common<r>.
    std::vector<std::atomic<int>> wins(rounds);
    std::atomic<int> gate{0}, writing{writers};
    std::vector<std::thread> pool;
    // A spin barrier: each thread counts itself in, then yields until all five have arrived, so
    // writers and readers start together.
    auto wait_gate = [&] {
        gate++;
        while (gate.load() < writers + readers)
            std::this_thread::yield();
    };
    for (int t = 0; t < writers; t++)
        pool.emplace_back([&, t] {
            wait_gate();
            for (int r = 0; r < rounds; r++) {
                // Each writer's own name, unique across threads and rounds, is used for both a
                // share and a user.
                std::string own = tb1s_test::numbered("t", t) + "-" + std::to_string(r);
                EXPECT_EQ(tbsmb1s_add_share(own.c_str(), dir.c_str()), 0);
                EXPECT_EQ(tbsmb1s_add_user(own.c_str(), "pw"), 0);
                // All writers try common<r>; exactly one add must succeed and the others must see
                // a duplicate.
                if (tbsmb1s_add_share(("common" + std::to_string(r)).c_str(), dir.c_str()) == 0)
                    wins[r]++;
                // Odd rounds remove the writer's own share and user again, so half of them
                // survive.
                if (r % 2) {
                    EXPECT_EQ(tbsmb1s_remove_share(own.c_str()), 0);
                    EXPECT_EQ(tbsmb1s_remove_user(own.c_str()), 0);
                }
            }
            // Readers keep looping until every writer has counted itself out here.
            writing--;
        });
    for (int t = 0; t < readers; t++)
        pool.emplace_back([&] {
            wait_gate();
            while (writing.load() > 0) {
                tb1s_share s;
                // A reader may or may not see t0-0, but when it is found its path must be
                // complete.
                if (tb1s_share_find("t0-0", &s) == 0) {
                    EXPECT_EQ(std::string(s.path), dir);
                }
                tb1s_share *v = nullptr;
                int32_t n = 0;
                EXPECT_EQ(tb1s_share_list(&v, &n), 0);
                // Starts at 1 to skip the built-in IPC$, whose path is empty.
                for (int32_t i = 1; i < n; i++)
                    EXPECT_EQ(std::string(v[i].path), dir);
                std::free(v);
                char name[129];
                tb1s_pw_keys keys;
                // Walks the users by index until user_at reports the end. Each record seen must
                // hold keys for the password pw, so no reader sees a half-written entry.
                for (int32_t i = 0; tb1s_user_at(i, name, sizeof name, &keys) == 0; i++)
                    EXPECT_TRUE(clear_matches(keys, name, "pw")) << name;
            }
        });
    for (std::thread &t : pool)
        t.join();
    for (int r = 0; r < rounds; r++)
        EXPECT_EQ(wins[r].load(), 1) << "round " << r;
    // 3 writers x 60 rounds / 2 = 90 surviving own shares, plus 60 common ones, gives 150 shares.
    // Users are only the own names, so 90.
    EXPECT_EQ(g_nshares, writers * rounds / 2 + rounds);
    EXPECT_EQ(g_nusers, writers * rounds / 2);
    std::vector<std::string> names = listed_names();
    // The listing adds IPC$ to the table's entries.
    EXPECT_EQ(names.size(), size_t(g_nshares + 1));
    // Comparing from index 1 onward skips IPC$ at index 0.
    for (size_t i = 2; i < names.size(); i++)
        EXPECT_LT(names[i - 1], names[i]);  // all names distinct (lower-case only here)
}

}  // namespace
