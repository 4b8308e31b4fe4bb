/*
 * Table-driven tests for the client-name gate. tb1s_vpath turns a name with either separator into
 * one with single '/' between components and no leading or trailing separator, or returns
 * TB1S_VPATH_REFUSED or TB1S_VPATH_NOROOM with a reason string. tb1s_pat_check applies the same
 * kind of gate to a search pattern, and tb1s_dos_reserved recognises device and stream names. Each
 * row runs the same steps: prefill the output, call with an optional reason pointer, then check
 * the return code, the output and the reason. Several rows also check that the host's error slot,
 * primed with tb1s_set_error, is left as it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "util/buf.h"
#include "util/vpath.h"

using namespace tb1s;

namespace {

// Room for the longest accepted normalised path (1024 bytes, as Limits shows), its NUL, and one
// spare byte.
constexpr int32_t k_area = 1026;  // the output area callers pass

// n one-byte components "a/a/...".
std::string components(int n)
{
    std::string s;
    // components(3) gives "a/a/a", so components(64) is the deepest accepted path and
    // components(65) is one too deep.
    for (int i = 0; i < n; i++)
        s += i ? "/a" : "a";
    return s;
}

TEST(Vpath, Normalises)
{
    struct row {
        const char *name;
        const char *want;
    };
    const row rows[] = {
        {"", ""},
        {"/", ""},
        {"\\/\\//", ""},
        {"Music", "Music"},
        {"/Music//Albums/", "Music/Albums"},
        {"\\Music\\\\Albums\\", "Music/Albums"},
        {"\\Music/\\Albums/", "Music/Albums"},
        {".a/ a/a.b/...x", ".a/ a/a.b/...x"},
        {"caf\xc3\xa9/x*?<>|\"", "caf\xc3\xa9/x*?<>|\""},
        {"CONSOLE/com10/LPT/nul_/xcon", "CONSOLE/com10/LPT/nul_/xcon"},  // no device names anywhere
    };
    for (const row &r : rows) {
        char out[k_area];
        // Filling with 'Z' makes an unwritten output or a missing NUL fail EXPECT_STREQ.
        std::memset(out, 'Z', sizeof out);
        // A non-null start shows that a success writes nullptr to the reason itself.
        const char *why = "unset";
        EXPECT_EQ(tb1s_vpath(r.name, out, k_area, &why), 0) << "'" << r.name << "'";
        EXPECT_STREQ(out, r.want) << "'" << r.name << "'";
        EXPECT_EQ(why, nullptr) << "'" << r.name << "'";
    }
    // A null name is accepted and gives the share root, the empty string; the reason pointer may
    // be left out.
    char out[k_area] = "junk";
    EXPECT_EQ(tb1s_vpath(nullptr, out, k_area), 0);
    EXPECT_STREQ(out, "") << "no name is the share root";
}

TEST(Vpath, Refusals)
{
    const std::string c255(255, 'c'), c256(256, 'c');
    struct row {
        std::string name;
        const char *message;
    };
    // Rows with two faults show which check runs first: a control byte before the trailing dot,
    // the 255-byte length before the trailing dot, and the 2048-byte raw length before any
    // component check.
    const row rows[] = {
        {"Music/./x", "\".\" is not a valid name component"},
        {"Music/../x", "\"..\" is not a valid name component"},
        {"..", "\"..\" is not a valid name component"},
        {"x/...", "name component ends in a dot or a space"},
        {"a.", "name component ends in a dot or a space"},
        {"x/y ", "name component ends in a dot or a space"},
        {"x/a\tb", "control byte in a name component"},
        {"x/a\x7f", "control byte in a name component"},
        {"x/\x1f.", "control byte in a name component"},  // control byte is tested before the trailing dot
        {"x/" + c256, "name component longer than 255 bytes"},
        {c256 + ".", "name component longer than 255 bytes"},  // length before the trailing dot
        {components(65), "deeper than 64 components"},
        {std::string(2049, '/'), "name longer than 2048 bytes"},
        {std::string(3000, 'a'), "name longer than 2048 bytes"},
    };
    for (const row &r : rows) {
        // Starting with "junk" shows that a refusal clears the output rather than leaving it
        // untouched.
        char out[k_area] = "junk";
        const char *why = nullptr;
        tb1s_set_error("none");
        EXPECT_EQ(tb1s_vpath(r.name.c_str(), out, k_area, &why), TB1S_VPATH_REFUSED) << r.name.substr(0, 40);
        EXPECT_STREQ(why, r.message) << r.name.substr(0, 40);
        EXPECT_STREQ(out, "") << "a refusal leaves an empty output";
        EXPECT_STREQ(tb1s_error(), "none") << "a client's name never reaches the host's error slot";
        // Without the reason argument the same name gets the same return code.
        EXPECT_EQ(tb1s_vpath(r.name.c_str(), out, k_area), TB1S_VPATH_REFUSED) << "without a reason area";
    }
}

// Device and stream names: recognised on every host, refused where the
// host is Windows, which would open the device or the stream for them.
TEST(Vpath, DeviceAndStreamNames)
{
    struct row {
        const char *name;  // one component
        int want;          // tb1s_dos_reserved
    };
    // Rows with want 1 are the device names, their forms with an extension, the numbered forms
    // including 0, CONIN$ and CONOUT$, and any name holding ':'; rows with want 0 are near misses
    // such as COM10, a prefix or suffix, or a leading dot or space.
    const row rows[] = {
        {"CON", 1},           {"con", 1},           {"Prn", 1},          {"aux", 1},
        {"NUL", 1},           {"nul.txt", 1},       {"CON.tar.gz", 1},   {"con .x", 1},
        {"COM1", 1},          {"com9.log", 1},      {"LPT1", 1},         {"lpt9", 1},
        {"COM0", 1},          {"LPT0.txt", 1},      {"COM\xc2\xb9", 1},  {"lpt\xc2\xb3.txt", 1},
        {"CONIN$", 1},        {"conout$.x", 1},     {"file.txt:stream", 1}, {"file::$DATA", 1},
        {":", 1},             {"a:", 1},
        {"CONSOLE", 0},       {"COM10", 0},         {"COM", 0},          {"LPT", 0},
        {"COMA", 0},          {"xCON", 0},          {"CON_", 0},         {".CON", 0},
        {"COM\xc2\xb4", 0},   {"nul_.txt", 0},      {" CON", 0},         {"AUXILIARY.txt", 0},
    };
    for (const row &r : rows) {
        EXPECT_EQ(tb1s_dos_reserved(r.name, int32_t(std::strlen(r.name))), r.want) << r.name;
        // Each name is tried alone and as a middle component of a backslash path, so every
        // component is checked, not only the last.
        for (const std::string &path : {std::string(r.name), "Music\\" + std::string(r.name) + "\\x.mp3"}) {
            char out[k_area];
            const char *why = nullptr;
            int32_t rc = tb1s_vpath(path.c_str(), out, k_area, &why);
            // TB1S_DOS_NAME_RULES is true only under _WIN32, as asserted at the end; elsewhere
            // every row must succeed.
            if (TB1S_DOS_NAME_RULES && r.want) {
                EXPECT_EQ(rc, TB1S_VPATH_REFUSED) << path;
                EXPECT_STREQ(why, "a device or stream name") << path;
            } else {
                EXPECT_EQ(rc, 0) << path;
            }
        }
        // As a search pattern: the single name is refused, a wildcard one
        // only selects among listed names.
        const char *why = nullptr;
        EXPECT_EQ(tb1s_pat_check(r.name, &why), TB1S_DOS_NAME_RULES && r.want ? TB1S_VPATH_REFUSED : 0) << r.name;
        EXPECT_EQ(tb1s_pat_check((std::string(r.name) + "*").c_str()), 0) << r.name;
    }
#ifdef _WIN32
    EXPECT_TRUE(TB1S_DOS_NAME_RULES);
#else
    EXPECT_FALSE(TB1S_DOS_NAME_RULES) << "a POSIX host serves a file named CON like any other";
#endif
}

TEST(Vpath, Limits)
{
    char out[k_area];
    const std::string c255(255, 'c');
    EXPECT_EQ(tb1s_vpath(components(64).c_str(), out, k_area), 0);
    EXPECT_EQ(tb1s_vpath(c255.c_str(), out, k_area), 0);
    // Separators do not count towards the component limit or the path limit.
    std::string padded = std::string(2048 - 1, '/') + "a";
    EXPECT_EQ(tb1s_vpath(padded.c_str(), out, k_area), 0);
    EXPECT_STREQ(out, "a");

    // 255 + 255 + 255 + 254 + 1 bytes and four separators: 1024 bytes.
    const std::string c254(254, 'c');
    std::string exact = c255 + "/" + c255 + "/" + c255 + "/" + c254 + "/d";
    ASSERT_EQ(exact.size(), 1024u);
    EXPECT_EQ(tb1s_vpath(exact.c_str(), out, k_area), 0);
    EXPECT_EQ(std::string(out), exact);
    // The vector holds exactly the 1025 bytes passed, so the area is no larger than its stated
    // size.
    std::vector<char> tight(1025);
    EXPECT_EQ(tb1s_vpath(exact.c_str(), tight.data(), 1025), 0) << "1024 bytes and the NUL fit in 1025";

    // The area must hold the path and its NUL: 1024 bytes are one too few
    // for it, 2 for "ab" and none at all for the root.
    const char *why = nullptr;
    EXPECT_EQ(tb1s_vpath(exact.c_str(), out, 1024, &why), TB1S_VPATH_NOROOM);
    EXPECT_STREQ(why, "no room for the normalised name");
    EXPECT_EQ(tb1s_vpath("ab", out, 2), TB1S_VPATH_NOROOM);
    EXPECT_EQ(tb1s_vpath("ab", out, 3), 0);
    // A null, zero-size area is NOROOM even for the root, since the NUL alone needs one byte.
    EXPECT_EQ(tb1s_vpath("ab", nullptr, 0), TB1S_VPATH_NOROOM);
    EXPECT_EQ(tb1s_vpath("", nullptr, 0), TB1S_VPATH_NOROOM);
    EXPECT_EQ(tb1s_vpath("", out, 1), 0);

    // One byte more anywhere is refused, before the output area is looked at.
    std::string over = exact + "d";
    EXPECT_EQ(tb1s_vpath(over.c_str(), out, k_area, &why), TB1S_VPATH_REFUSED);
    EXPECT_STREQ(why, "path longer than 1024 bytes");
    EXPECT_EQ(tb1s_vpath(over.c_str(), nullptr, 0), TB1S_VPATH_REFUSED);

    // A 2048-byte name is looked at, a 2049-byte one is not.
    std::string at_limit = std::string(2047, '/') + "\x01";
    EXPECT_EQ(tb1s_vpath(at_limit.c_str(), out, k_area, &why), TB1S_VPATH_REFUSED);
    EXPECT_STREQ(why, "control byte in a name component");
}

TEST(PatCheck, Cases)
{
    struct row {
        std::string pattern;
        int32_t want;
        const char *message;
    };
    // A pattern may be empty and may hold '*', '?', '<', '>' and '"'; the 512-byte limit counts
    // separators too and decides before the other checks, as the 513-slash row shows.
    const row rows[] = {
        {"", 0, nullptr},
        {"*", 0, nullptr},
        {"*.mp3", 0, nullptr},
        {"a?b<>\"", 0, nullptr},
        {std::string(512, '*'), 0, nullptr},
        {"a/*", -1, "the pattern is a leaf name only"},
        {"a\\*", -1, "the pattern is a leaf name only"},
        {"a\tb", -1, "control byte in the pattern"},
        {"\x7f", -1, "control byte in the pattern"},
        {"\x01/", -1, "control byte in the pattern"},  // the first offending byte decides
        {"/\x01", -1, "the pattern is a leaf name only"},
        {std::string(513, 'a'), -1, "pattern longer than 512 bytes"},
        {std::string(513, '/'), -1, "pattern longer than 512 bytes"},
    };
    for (const row &r : rows) {
        tb1s_set_error("none");
        // "unset" shows that an accepted pattern sets the reason to nullptr.
        const char *why = "unset";
        EXPECT_EQ(tb1s_pat_check(r.pattern.c_str(), &why), r.want) << r.pattern.substr(0, 20);
        EXPECT_STREQ(why, r.message) << r.pattern.substr(0, 20);
        EXPECT_STREQ(tb1s_error(), "none") << "a client's pattern never reaches the host's error slot";
    }
    const char *why = nullptr;
    // A null pattern is refused with its own reason, whereas tb1s_vpath takes a null name as the
    // root.
    EXPECT_EQ(tb1s_pat_check(nullptr, &why), -1);
    EXPECT_STREQ(why, "NULL pattern");
}

}  // namespace
