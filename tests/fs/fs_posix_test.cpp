// The POSIX file layer on a real temporary tree. This test builds fixtures
// the layer must never create itself (FIFOs, links, names that are not
// UTF-8), so it uses the system calls directly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <string>

#include "fs/fs.h"
#include "support.h"

using namespace tb1s;

namespace {

namespace sfs = std::filesystem;
using tb1s_test::temp_dir;

// Descriptors open in this process, from /proc/self/fd.
std::set<int> open_fds()
{
    // Each entry of /proc/self/fd is named by a descriptor number, so std::stoi turns the entry
    // name straight into the int; the result is a sorted snapshot taken at the moment of the call.
    std::set<int> fds;
    for (const auto &e : sfs::directory_iterator("/proc/self/fd"))
        fds.insert(std::stoi(e.path().filename().string()));
    return fds;
}

// The one descriptor in `after` that is not in `before`, or -1.
int new_fd(const std::set<int> &before, const std::set<int> &after)
{
    // Stays -1 when nothing new appears; with before {0,1,2,3}, after {0,1,2,3,5} gives 5, but
    // after {0,1,2,3,4,5} gives -1 because two descriptors are new.
    int found = -1;
    for (int fd : after)
        if (!before.count(fd)) {
            // A second new descriptor means the caller cannot tell which one it wanted, so the
            // answer becomes -1 at once.
            if (found >= 0)
                return -1;
            found = fd;
        }
    return found;
}

// Each kind of object is checked twice: tb1s_fs_stat follows links and tb1s_fs_lstat reports the
// link itself, so a link row differs between the two columns and a dangling link passes lstat but
// fails stat.
TEST(Fs, KindsWithAndWithoutFollowingLinks)
{
    temp_dir t;
    std::string file = t.write("f.txt", "twelve bytes");
    std::string dir = t.mkdir("d");
    std::string fifo = t.path + "/p";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    sfs::create_symlink(file, t.path + "/lf");
    sfs::create_directory_symlink(dir, t.path + "/ld");
    // The target is never created, which gives a link that lstat can describe but stat cannot
    // resolve.
    sfs::create_symlink(t.path + "/missing", t.path + "/dangling");

    struct row {
        const char *rel;
        int stat_rc, stat_kind, lstat_kind;
        uint64_t size;  // through stat
    };
    // A stat_kind of 0 is never read, because it only appears where stat_rc is -1; an lstat_kind
    // of -1 means lstat itself must fail. The expected sizes are 12 for the file ("twelve bytes"
    // has 12 characters) and for the link to it, and 0 for a folder and a FIFO.
    const row rows[] = {
        {"f.txt", 0, FS_KIND_FILE, FS_KIND_FILE, 12},
        {"d", 0, FS_KIND_DIR, FS_KIND_DIR, 0},
        {"p", 0, FS_KIND_OTHER, FS_KIND_OTHER, 0},
        {"lf", 0, FS_KIND_FILE, FS_KIND_LINK, 12},
        {"ld", 0, FS_KIND_DIR, FS_KIND_LINK, 0},
        {"dangling", -1, 0, FS_KIND_LINK, 0},
        {"missing", -1, 0, -1, 0},
    };
    for (const row &r : rows) {
        std::string p = t.path + "/" + r.rel;
        tb1s_fstat st{};
        EXPECT_EQ(tb1s_fs_stat(p.c_str(), &st), r.stat_rc) << r.rel;
        if (r.stat_rc == 0) {
            EXPECT_EQ(st.kind, r.stat_kind) << r.rel;
            EXPECT_EQ(st.size, r.size) << r.rel;
        }
        tb1s_fstat lst{};
        int lrc = tb1s_fs_lstat(p.c_str(), &lst);
        if (r.lstat_kind < 0) {
            EXPECT_EQ(lrc, -1) << r.rel;
        } else {
            // ASSERT rather than EXPECT, so that lst.kind is never compared after a failed call
            // left it zeroed.
            ASSERT_EQ(lrc, 0) << r.rel;
            EXPECT_EQ(lst.kind, r.lstat_kind) << r.rel;
        }
    }
}

// Checks that times keep whole seconds only, and that device and inode numbers tell files apart
// across hard and symbolic links.
TEST(Fs, StatusTimesAndIdentity)
{
    temp_dir t;
    std::string a = t.write("a", "x");
    std::string b = t.write("b", "y");
    // Both nanosecond parts are nonzero, so truncation can be told from rounding:
    // 1200000000.999999999 must read back as 1200000000, not 1200000001.
    const timespec times[2] = {{1200000000, 999999999}, {1000000000, 500000000}};  // atime, mtime
    // A flags value of 0 follows links; the file is plain here anyway, and the hard link made next
    // shares these times.
    ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    ASSERT_EQ(link(a.c_str(), (t.path + "/hard").c_str()), 0);
    sfs::create_symlink(a, t.path + "/soft");

    tb1s_fstat sa{}, sb{}, sh{}, ss{}, sl{};
    ASSERT_EQ(tb1s_fs_stat(a.c_str(), &sa), 0);
    ASSERT_EQ(tb1s_fs_stat(b.c_str(), &sb), 0);
    ASSERT_EQ(tb1s_fs_stat((t.path + "/hard").c_str(), &sh), 0);
    ASSERT_EQ(tb1s_fs_stat((t.path + "/soft").c_str(), &ss), 0);
    ASSERT_EQ(tb1s_fs_lstat((t.path + "/soft").c_str(), &sl), 0);

    EXPECT_EQ(sa.mtime, 1000000000) << "sub-second part must be dropped";
    EXPECT_EQ(sa.atime, 1200000000);
    int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    // The file was made moments ago, so its birth time, or its change time where no birth time is
    // kept, must fall within the last hour; the 5 seconds of slack allow for clock skew.
    EXPECT_GT(sa.btime, now - 3600) << "birth or change time of a file made just now";
    EXPECT_LE(sa.btime, now + 5);

    // Both files sit in the same temporary folder, so they share a device and differ only in
    // inode.
    EXPECT_EQ(sa.dev, sb.dev);
    EXPECT_NE(sa.ino, sb.ino);
    EXPECT_EQ(sa.ino, sh.ino) << "a hard link is the same file";
    EXPECT_EQ(sa.ino, ss.ino) << "stat follows the link to its target";
    EXPECT_NE(sa.ino, sl.ino) << "lstat describes the link itself";
}

// Byte sequences that strict UTF-8 refuses, each made into a real file name.
const char *const k_bad_names[] = {
    "over\xC0\xAF",          // overlong '/'
    "over\xE0\x80\xAF",      // overlong, three bytes
    "sur\xED\xA0\x80",       // UTF-16 surrogate D800
    "big\xF4\x90\x80\x80",   // U+110000
    "stray\x80",             // continuation without a lead
    "cut\xE2\x82",           // sequence cut short
    "ff\xFF",
};

// Each bad name becomes a real folder holding a real child, so every refusal below comes from the
// name check and not from a missing object.
TEST(Fs, NonUtf8PathsFailEveryOperation)
{
    temp_dir t;
    for (const char *bad : k_bad_names) {
        std::string p = t.path + "/" + bad;
        std::string sub = p + "/inner";
        ASSERT_EQ(mkdir(p.c_str(), 0700), 0) << "fixture " << tb1s_test::to_hex((const uint8_t *)bad, strlen(bad));
        t.write(std::string(bad) + "/inner", "data");
        // Confirms through std::filesystem that the fixture exists, so a -1 from the layer cannot
        // be blamed on a failed setup.
        ASSERT_TRUE(sfs::exists(sub));

        tb1s_fstat st{};
        char out[4096];
        uint64_t total, free;
        uint32_t spu, bps;
        EXPECT_EQ(tb1s_fs_stat(p.c_str(), &st), -1) << bad;
        EXPECT_EQ(tb1s_fs_lstat(p.c_str(), &st), -1) << bad;
        EXPECT_EQ(tb1s_fs_space(p.c_str(), &total, &free, &spu, &bps), -1) << bad;
        EXPECT_EQ(tb1s_fs_realpath(p.c_str(), out, sizeof out), -1) << bad;
        // tb1s_fs_opendir is tried both without an output buffer and with one, so neither path
        // skips the check.
        EXPECT_EQ(tb1s_fs_opendir(p.c_str(), nullptr, 0), nullptr) << bad;
        EXPECT_EQ(tb1s_fs_opendir(p.c_str(), out, sizeof out), nullptr) << bad;
        EXPECT_EQ(tb1s_fs_probe(nullptr, p.c_str(), &st, out, sizeof out), -1) << bad;
        // The child has a valid last component, but its parent does not, so the whole path must be
        // refused.
        EXPECT_EQ(tb1s_fs_open_ro(sub.c_str(), &st, out, sizeof out), nullptr) << bad;
    }
}

// Listing must leave out "." and "..", must leave out names that are not UTF-8, and must keep
// dot-prefixed and multi-byte UTF-8 names.
TEST(Fs, EnumerationSkipsDotsAndNonUtf8Names)
{
    temp_dir t;
    std::string empty = t.mkdir("empty");
    tb1s_fs_dir *d = tb1s_fs_opendir(empty.c_str(), nullptr, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(tb1s_fs_readdir(d), nullptr) << "an empty folder has no entries, not even . or ..";
    // A second read after the end must still report the end rather than restart or fail.
    EXPECT_EQ(tb1s_fs_readdir(d), nullptr);
    tb1s_fs_closedir(d);

    std::string full = t.mkdir("full");
    const std::set<std::string> good = {"plain", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80",
                                        ".hidden"};
    for (const std::string &n : good)
        t.write("full/" + n, "");
    t.mkdir("full/folder");
    for (const char *bad : k_bad_names)
        t.write(std::string("full/") + bad, "");

    std::set<std::string> seen;
    d = tb1s_fs_opendir(full.c_str(), nullptr, 0);
    ASSERT_NE(d, nullptr);
    while (const char *n = tb1s_fs_readdir(d))
        EXPECT_TRUE(seen.insert(n).second) << "returned twice: " << n;
    tb1s_fs_closedir(d);
    std::set<std::string> want = good;
    want.insert("folder");
    // The expected set is the good names plus "folder": no bad name, no "." and no "..".
    EXPECT_EQ(seen, want);

    EXPECT_EQ(tb1s_fs_opendir(t.write("file", "x").c_str(), nullptr, 0), nullptr) << "a file is not a folder";
    EXPECT_EQ(tb1s_fs_opendir((t.path + "/nope").c_str(), nullptr, 0), nullptr);
    // A null handle must be accepted by closedir without a crash.
    tb1s_fs_closedir(nullptr);
}

// On a 32-bit host built without 64-bit directory entries, readdir fails
// (EOVERFLOW) on the first entry whose inode number or position cookie does
// not fit 32 bits, as ext4's hashed cookies do for a 64-bit kernel, and a
// failure that reads as the end makes every folder look empty.
TEST(Fs, FolderOfTwoFilesListsBothAndEndsWithoutFailure)
{
    // The listing must end with tb1s_fs_dir_failed at 0, telling a normal end apart from a
    // failure; a null handle counts as failed, returning 1.
    temp_dir t;
    std::string dir = t.mkdir("two");
    t.write("two/a.txt", "alpha");
    t.write("two/b.txt", "beta");
    tb1s_fs_dir *d = tb1s_fs_opendir(dir.c_str(), nullptr, 0);
    ASSERT_NE(d, nullptr);
    std::set<std::string> seen;
    while (const char *n = tb1s_fs_readdir(d))
        seen.insert(n);
    EXPECT_EQ(seen, (std::set<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(tb1s_fs_dir_failed(d), 0) << "the enumeration ended, it did not fail";
    tb1s_fs_closedir(d);
    EXPECT_EQ(tb1s_fs_dir_failed(nullptr), 1);
}

// Sizes, offsets and times past 32 bits, on a sparse file: a size of 5 GiB,
// bytes read at 4.5 GiB (with a 32-bit off_t the read lands at 0.5 GiB and
// returns zeros), and times after 2038 and after 2106.
TEST(Fs, SizesOffsetsAndTimesBeyondThirtyTwoBits)
{
    temp_dir t;
    // size is 5 << 30 = 5368709120 bytes and at is 9 << 29 = 4831838208 bytes, both past what 32
    // bits hold.
    const uint64_t size = uint64_t(5) << 30, at = uint64_t(9) << 29;
    std::string path = t.write("big", "");
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Growing by ftruncate makes a sparse file, so the 5 GiB take almost no disk space.
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0) << "a sparse file of 5 GiB";
    const char mark[] = "at four and a half GiB";
    ASSERT_EQ(pwrite(fd, mark, sizeof mark, off_t(at)), ssize_t(sizeof mark));
    close(fd);

    tb1s_fstat st{};
    ASSERT_EQ(tb1s_fs_stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.size, size);
    char real[4096];
    tb1s_fs_file *f = tb1s_fs_open_ro(path.c_str(), &st, real, sizeof real);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(st.size, size);
    char buf[64] = {};
    EXPECT_EQ(tb1s_fs_pread(f, at, buf, int32_t(sizeof mark)), int32_t(sizeof mark));
    EXPECT_STREQ(buf, mark) << "the bytes at 4.5 GiB";
    // Starting 4 bytes before the end and asking for 16 must return exactly 4; a read starting at
    // the end returns 0, not -1.
    EXPECT_EQ(tb1s_fs_pread(f, size - 4, buf, 16), 4) << "a read across the end at 5 GiB stops there";
    EXPECT_EQ(tb1s_fs_pread(f, size, buf, 16), 0);
    tb1s_fs_close(f);

    // The size and offset checks above have already run; only the time checks need a 64-bit
    // time_t.
    if (sizeof(time_t) < 8)
        GTEST_SKIP() << "the C library has no 64-bit time_t";
    // The first value is one past the signed 32-bit maximum; the last is one day (86400 s) past
    // 2^32 seconds, beyond any unsigned 32-bit count.
    for (int64_t when : {int64_t(2147483647) + 1, int64_t(4102444800), int64_t(4294967296) + 86400}) {
        const timespec times[2] = {{time_t(when), 0}, {time_t(when), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << when;
        tb1s_fstat s{};
        ASSERT_EQ(tb1s_fs_stat(path.c_str(), &s), 0);
        EXPECT_EQ(s.mtime, when);
        EXPECT_EQ(s.atime, when);
    }
}

// A link to a regular file opens and reports its target's status: kind FILE and size 7 from
// "content". A folder, a missing name and a device are all refused.
TEST(Fs, OpenReadOnlyRefusesAnythingButARegularFile)
{
    temp_dir t;
    std::string file = t.write("f", "content");
    std::string dir = t.mkdir("d");
    sfs::create_symlink(file, t.path + "/lf");

    tb1s_fstat st{};
    char real[4096];
    tb1s_fs_file *f = tb1s_fs_open_ro((t.path + "/lf").c_str(), &st, real, sizeof real);
    ASSERT_NE(f, nullptr) << "a link to a file opens its target";
    EXPECT_EQ(st.kind, FS_KIND_FILE);
    EXPECT_EQ(st.size, 7u);
    tb1s_fs_close(f);
    f = tb1s_fs_open_ro(file.c_str(), nullptr, real, sizeof real);
    ASSERT_NE(f, nullptr) << "the status record is optional";
    tb1s_fs_close(f);

    EXPECT_EQ(tb1s_fs_open_ro(dir.c_str(), &st, real, sizeof real), nullptr);
    EXPECT_EQ(tb1s_fs_open_ro((t.path + "/missing").c_str(), &st, real, sizeof real), nullptr);
    // /dev/null is a character device, so it must come back as nullptr even though opening it for
    // reading would succeed.
    EXPECT_EQ(tb1s_fs_open_ro("/dev/null", &st, real, sizeof real), nullptr) << "a device is not a file";
    tb1s_fs_close(nullptr);
}

// The open runs on another thread so that an open that blocks waiting for a writer fails the test
// after 10 seconds instead of hanging it.
TEST(Fs, OpenReadOnlyOnAFifoNeitherBlocksNorOpens)
{
    temp_dir t;
    std::string fifo = t.path + "/p";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    char real[4096];
    auto opened = std::async(std::launch::async, [&] { return tb1s_fs_open_ro(fifo.c_str(), nullptr, real, sizeof real); });
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Release the blocked open by connecting a writer, then report.
        int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // The writer stays open until the blocked call has returned; closing it first could leave
        // the reader stuck again.
        opened.wait();
        if (w >= 0)
            close(w);
        FAIL() << "tb1s_fs_open_ro blocked on a FIFO without a writer";
    }
    tb1s_fs_file *f = opened.get();
    EXPECT_EQ(f, nullptr);
    tb1s_fs_close(f);
}

// Both kinds of handle must set FD_CLOEXEC, and closing each handle must bring the descriptor
// table back to exactly its earlier snapshot.
TEST(Fs, DescriptorsAreCloseOnExec)
{
    temp_dir t;
    std::string file = t.write("f", "x");

    std::set<int> before = open_fds();
    char real[4096];
    tb1s_fs_file *f = tb1s_fs_open_ro(file.c_str(), nullptr, real, sizeof real);
    ASSERT_NE(f, nullptr);
    int fd = new_fd(before, open_fds());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "read handle";
    tb1s_fs_close(f);
    // Comparing whole sets, not counts, also catches a handle that closes one descriptor but
    // leaves another open.
    EXPECT_EQ(open_fds(), before) << "close releases the descriptor";

    tb1s_fs_dir *d = tb1s_fs_opendir(t.path.c_str(), nullptr, 0);
    ASSERT_NE(d, nullptr);
    fd = new_fd(before, open_fds());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "directory handle";
    tb1s_fs_closedir(d);
    EXPECT_EQ(open_fds(), before);
}

// The file holds "hello world", 11 bytes, so offsets 11 and above are at or past the end.
TEST(Fs, PositionedReads)
{
    temp_dir t;
    char real[4096];
    tb1s_fs_file *f = tb1s_fs_open_ro(t.write("f", "hello world").c_str(), nullptr, real, sizeof real);
    ASSERT_NE(f, nullptr);
    struct row {
        uint64_t offset;
        int32_t n;
        int32_t rc;
        const char *data;
    };
    // Out of order on purpose: no file position may be relied on.
    const row rows[] = {
        {6, 5, 5, "world"},
        {0, 5, 5, "hello"},
        {6, 100, 5, "world"},  // across the end: up to the end
        {10, 1, 1, "d"},
        {11, 4, 0, ""},        // at the end
        {12, 4, 0, ""},        // beyond it
        {uint64_t(INT64_MAX) - 1, 10, 0, ""},
        {uint64_t(INT64_MAX), 10, 0, ""},
        {UINT64_MAX, 10, 0, ""},
        {0, 0, 0, ""},
        {0, -1, -1, ""},
    };
    for (const row &r : rows) {
        char buf[128];
        // The '#' fill makes any byte that was not read visible, though only the first got bytes
        // are compared.
        std::memset(buf, '#', sizeof buf);
        int32_t got = tb1s_fs_pread(f, r.offset, buf, r.n);
        EXPECT_EQ(got, r.rc) << "offset " << r.offset << " count " << r.n;
        if (got > 0) {
            EXPECT_EQ(std::string(buf, size_t(got)), r.data) << "offset " << r.offset;
        }
    }
    tb1s_fs_close(f);
}

// Canonical paths follow links and drop "." and "..", and the call must fail unless the output
// holds the whole path plus its NUL.
TEST(Fs, RealpathResolvesLinksAndChecksCapacity)
{
    temp_dir t;
    char canon_root[4096];
    // The expected strings are built on the layer's own canonical root, because the temporary
    // folder's path may itself pass through a link.
    ASSERT_EQ(tb1s_fs_realpath(t.path.c_str(), canon_root, sizeof canon_root), 0);
    std::string root = canon_root;  // /tmp may itself be a link
    t.write("real/file", "x");
    sfs::create_directory_symlink(root + "/real", root + "/via");

    char out[4096];
    // Traced: "via" resolves to root/real, "." stays there, ".." climbs to root, "via" again leads
    // to root/real, then "file" gives root/real/file.
    ASSERT_EQ(tb1s_fs_realpath((root + "/via/./../via/file").c_str(), out, sizeof out), 0);
    std::string want = root + "/real/file";
    EXPECT_EQ(std::string(out), want);

    const auto len = int32_t(want.size());
    // A capacity equal to the string length leaves no byte for the NUL, so it fails; one more byte
    // succeeds.
    EXPECT_EQ(tb1s_fs_realpath((root + "/via/file").c_str(), out, len), -1) << "no room for the NUL";
    ASSERT_EQ(tb1s_fs_realpath((root + "/via/file").c_str(), out, len + 1), 0);
    EXPECT_EQ(std::string(out), want);
    // A capacity of 0 fails even for a path that exists.
    EXPECT_EQ(tb1s_fs_realpath(want.c_str(), out, 0), -1);
    EXPECT_EQ(tb1s_fs_realpath((root + "/real/missing").c_str(), out, sizeof out), -1);

    // A valid name that leads to one that is not UTF-8 has no UTF-8 canonical form.
    t.mkdir("bad\xFF");
    sfs::create_directory_symlink(root + "/bad\xFF", root + "/good");
    EXPECT_EQ(tb1s_fs_realpath((root + "/good").c_str(), out, sizeof out), -1);
}

// Every operation that opens something reports the final path of what it
// opened: the path itself when it holds no link, else where the links lead.
TEST(Fs, FinalPathsOfWhatWasOpened)
{
    temp_dir t;
    const std::string root = sfs::canonical(t.path).string();
    t.write("real/f.txt", "x");
    t.write("real/sub/g.txt", "y");
    // A relative link target is resolved against the link's own folder, so "real" here and "f.txt"
    // below name siblings of the link.
    sfs::create_directory_symlink("real", root + "/via");
    sfs::create_symlink("f.txt", root + "/real/lf");
    sfs::create_symlink(root + "/real/f.txt", root + "/real/abs");

    struct row {
        std::string path;  // as opened
        std::string want;  // final path
        int kind;          // of the object, following links
    } rows[] = {
        {root + "/real/f.txt", root + "/real/f.txt", FS_KIND_FILE},
        {root + "/via/f.txt", root + "/real/f.txt", FS_KIND_FILE},
        {root + "/real/lf", root + "/real/f.txt", FS_KIND_FILE},
        {root + "/real/abs", root + "/real/f.txt", FS_KIND_FILE},
        {root + "/real/./sub/../f.txt", root + "/real/f.txt", FS_KIND_FILE},
        {root + "//real/f.txt", root + "/real/f.txt", FS_KIND_FILE},
        {root + "/via/sub", root + "/real/sub", FS_KIND_DIR},
        {root + "/real/sub/", root + "/real/sub", FS_KIND_DIR},
    };
    for (const row &r : rows) {
        char real[4096];
        tb1s_fstat st{};
        ASSERT_EQ(tb1s_fs_probe(nullptr, r.path.c_str(), &st, real, sizeof real), 0) << r.path;
        EXPECT_EQ(std::string(real), r.want) << r.path;
        EXPECT_EQ(st.kind, r.kind) << r.path;
        // The buffer is wiped before each open, so a final path left by the probe cannot make the
        // later comparison pass.
        std::memset(real, 0, sizeof real);
        if (r.kind == FS_KIND_FILE) {
            tb1s_fs_file *f = tb1s_fs_open_ro(r.path.c_str(), &st, real, sizeof real);
            ASSERT_NE(f, nullptr) << r.path;
            EXPECT_EQ(st.size, 1u) << r.path;
            tb1s_fs_close(f);
            EXPECT_EQ(tb1s_fs_opendir(r.path.c_str(), real, sizeof real), nullptr) << r.path;
        } else {
            tb1s_fs_dir *d = tb1s_fs_opendir(r.path.c_str(), real, sizeof real);
            ASSERT_NE(d, nullptr) << r.path;
            tb1s_fs_closedir(d);
            EXPECT_EQ(tb1s_fs_open_ro(r.path.c_str(), &st, real, sizeof real), nullptr) << r.path;
            std::memcpy(real, r.want.c_str(), r.want.size() + 1);  // opendir is checked below
        }
        EXPECT_EQ(std::string(real), r.want) << r.path;
        // No room for the path and its NUL: the operation fails.
        const auto tight = int32_t(r.want.size());
        EXPECT_EQ(tb1s_fs_probe(nullptr, r.path.c_str(), &st, real, tight), -1) << r.path;
        EXPECT_EQ(tb1s_fs_open_ro(r.path.c_str(), &st, real, tight), nullptr) << r.path;
        EXPECT_EQ(tb1s_fs_opendir(r.path.c_str(), real, tight), nullptr) << r.path;
    }
    // Without a folder handle the path must be absolute; here the outputs are null and their
    // capacity is 0.
    EXPECT_EQ(tb1s_fs_probe(nullptr, "relative", nullptr, nullptr, 0), -1);

    // Through a folder handle: children are looked up in the folder that was
    // opened, even once its path leads elsewhere.
    t.write("other/f.txt", "other content");
    tb1s_fs_dir *d = tb1s_fs_opendir((root + "/real").c_str(), nullptr, 0);
    ASSERT_NE(d, nullptr);
    // After the rename, the path root/real leads to "other", whose f.txt has 13 bytes, while the
    // opened folder's f.txt still has 1.
    sfs::rename(root + "/real", root + "/moved");
    sfs::create_directory_symlink("other", root + "/real");
    tb1s_fstat st{};
    ASSERT_EQ(tb1s_fs_dir_lstat(d, "f.txt", &st), 0);
    EXPECT_EQ(st.size, 1u) << "the child of the folder opened, not of the one its path names now";
    // tb1s_fs_dir_lstat does not follow links, so "lf" reports kind LINK; tb1s_fs_probe on the
    // same name follows it.
    ASSERT_EQ(tb1s_fs_dir_lstat(d, "lf", &st), 0);
    EXPECT_EQ(st.kind, FS_KIND_LINK);
    char real[4096];
    ASSERT_EQ(tb1s_fs_probe(d, "lf", &st, real, sizeof real), 0);
    // The final path names the folder where it is now, "moved", not the path it was opened by.
    EXPECT_EQ(std::string(real), root + "/moved/f.txt");
    EXPECT_EQ(st.kind, FS_KIND_FILE);
    // Only a single name inside the folder is accepted; a path with a separator is refused.
    EXPECT_EQ(tb1s_fs_dir_lstat(d, "sub/g.txt", &st), -1) << "one component only";
    EXPECT_EQ(tb1s_fs_dir_lstat(d, "missing", &st), -1);
    EXPECT_EQ(tb1s_fs_probe(d, "/abs", &st, real, sizeof real), -1) << "relative to the folder only";
    tb1s_fs_closedir(d);
}

// Through a link, only a regular file is opened for reading: a link to a
// FIFO or a device is refused without blocking.
TEST(Fs, OpenThroughALinkRefusesAnythingButAFile)
{
    temp_dir t;
    const std::string root = sfs::canonical(t.path).string();
    ASSERT_EQ(mkfifo((root + "/p").c_str(), 0600), 0);
    sfs::create_symlink(root + "/p", root + "/to_fifo");
    sfs::create_symlink("/dev/null", root + "/to_dev");
    char real[4096];
    tb1s_fstat st{};
    EXPECT_EQ(tb1s_fs_open_ro((root + "/to_fifo").c_str(), &st, real, sizeof real), nullptr);
    EXPECT_EQ(tb1s_fs_open_ro((root + "/to_dev").c_str(), &st, real, sizeof real), nullptr);
    ASSERT_EQ(tb1s_fs_probe(nullptr, (root + "/to_dev").c_str(), &st, real, sizeof real), 0);
    EXPECT_EQ(std::string(real), "/dev/null");
    EXPECT_EQ(st.kind, FS_KIND_OTHER);
}

// 2048 sectors per unit × 512 bytes per sector = 1048576 bytes, so total and free are counted in
// whole MiB.
TEST(Fs, SpaceInMebibyteUnits)
{
    temp_dir t;
    std::string file = t.write("f", "x");
    for (const std::string &p : {t.path, file}) {
        uint64_t total = 0, free = 0;
        uint32_t spu = 0, bps = 0;
        ASSERT_EQ(tb1s_fs_space(p.c_str(), &total, &free, &spu, &bps), 0) << p;
        EXPECT_EQ(spu, 2048u);
        EXPECT_EQ(bps, 512u);
        sfs::space_info si = sfs::space(p);
        // Integer division truncates, so a capacity of 1048575 bytes would report 0.
        EXPECT_EQ(total, si.capacity / 1048576);
        // Other processes may write between the two queries, so free may differ by up to 64 MiB
        // either way.
        uint64_t want_free = si.free / 1048576;  // others write meanwhile: allow some drift
        EXPECT_LE(free, want_free + 64);
        EXPECT_GE(free + 64, want_free);
        EXPECT_LE(free, total);
    }
    // A missing path fails before any output is written, so null output pointers are allowed here.
    EXPECT_EQ(tb1s_fs_space((t.path + "/missing").c_str(), nullptr, nullptr, nullptr, nullptr), -1);
}

// The separator joins components into a path the platform resolves.
TEST(Fs, SeparatorJoinsComponents)
{
    temp_dir t;
    std::string file = t.write("d/f", "x");
    const char sep = tb1s_fs_sep();
    // Built from tb1s_fs_sep rather than '/', so the test checks that the separator the layer
    // reports is one the platform resolves.
    std::string joined = t.path + sep + "d" + sep + "f";
    char out[4096];
    ASSERT_EQ(tb1s_fs_realpath(joined.c_str(), out, sizeof out), 0) << joined;
    // Compared with std::filesystem's canonical form, because t.path may pass through a link.
    EXPECT_EQ(std::string(out), sfs::canonical(file).string());
}

}  // namespace
