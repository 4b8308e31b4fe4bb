#include "util/vpath.h"

#include <cstring>
#include <string_view>

#include "util/buf.h"
#include "util/limits.h"
#include "util/text.h"

namespace tb1s {

namespace {

constexpr int32_t k_max_name = TB1S_CLIENT_NAME_MAX;  // longest client name accepted
constexpr int32_t k_max_component = 255;
constexpr int32_t k_max_depth = 64;
constexpr int32_t k_max_path = TB1S_VPATH_MAX;  // longest normalised path, without the NUL
constexpr int32_t k_max_pattern = TB1S_PATTERN_MAX;

// The Windows device names that stand alone; COM and LPT take a digit.
constexpr std::string_view k_devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
constexpr std::string_view k_numbered[] = {"COM", "LPT"};
// Superscript one, two and three, which Windows takes as digits there.
constexpr std::string_view k_superscripts[] = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};

// Length of s, but at most limit + 1: the scan stops one byte past the limit
// so an over-long text is recognised without walking all of it.
int32_t bounded_len(const char *s, int32_t limit)
{
    int32_t n = 0;
    while (n <= limit && s[n])
        n++;
    return n;
}

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_control(uint8_t c) { return (c >= 0x01 && c <= 0x1F) || c == 0x7F; }

bool same_ascii(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && tb1s_ncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A refusal: the code, the reason where the caller wants it, and a trace
// line with the client's text (the trace escapes what it prints).
int32_t refuse(int32_t code, const char *what, const char *text, const char *reason, const char **why)
{
    if (why)
        *why = reason;
    tb1s_trace("[path] %s refused: %s: '%.200s'\n", what, reason, text);
    return code;
}

// Checks one component against the path rules: null, or the reason.
const char *check_component(const char *c, int32_t n)
{
    if (n == 1 && c[0] == '.')
        return "\".\" is not a valid name component";
    if (n == 2 && c[0] == '.' && c[1] == '.')
        return "\"..\" is not a valid name component";
    if (n > k_max_component)
        return "name component longer than 255 bytes";
    for (int32_t i = 0; i < n; i++)
        if (is_control(uint8_t(c[i])))
            return "control byte in a name component";
    if (c[n - 1] == '.' || c[n - 1] == ' ')
        return "name component ends in a dot or a space";
    if (TB1S_DOS_NAME_RULES && tb1s_dos_reserved(c, n))
        return "a device or stream name";
    return nullptr;
}

}  // namespace

int tb1s_dos_reserved(const char *c, int32_t n)
{
    std::string_view name(c, size_t(n > 0 ? n : 0));
    if (name.find(':') != std::string_view::npos)
        return 1;
    // Windows takes the part before the first dot, without the spaces that
    // end it, as the device: "nul.txt" and "CON .x" are devices too.
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    for (std::string_view d : k_devices)
        if (same_ascii(base, d))
            return 1;
    for (std::string_view d : k_numbered) {
        if (base.size() < 4 || !same_ascii(base.substr(0, 3), d))
            continue;
        std::string_view digit = base.substr(3);
        if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9')
            return 1;
        for (std::string_view s : k_superscripts)
            if (digit == s)
                return 1;
    }
    return 0;
}

int32_t tb1s_vpath(const char *name, char *out, int32_t cap, const char **why)
{
    if (out && cap > 0)
        out[0] = 0;
    if (why)
        *why = nullptr;
    char path[k_max_path + 1];
    int32_t len = 0, depth = 0;
    int32_t n = name ? bounded_len(name, k_max_name) : 0;
    if (n > k_max_name)
        return refuse(TB1S_VPATH_REFUSED, "name", name, "name longer than 2048 bytes", why);
    for (int32_t i = 0; i < n;) {
        if (is_sep(name[i])) {
            i++;
            continue;
        }
        int32_t start = i;
        while (i < n && !is_sep(name[i]))
            i++;
        int32_t clen = i - start;
        if (const char *bad = check_component(name + start, clen))
            return refuse(TB1S_VPATH_REFUSED, "name", name, bad, why);
        if (++depth > k_max_depth)
            return refuse(TB1S_VPATH_REFUSED, "name", name, "deeper than 64 components", why);
        // The separator counts for the first component too.
        if (len + 1 + clen > k_max_path)
            return refuse(TB1S_VPATH_REFUSED, "name", name, "path longer than 1024 bytes", why);
        if (len > 0)
            path[len++] = '/';
        std::memcpy(path + len, name + start, size_t(clen));
        len += clen;
    }
    if (!out || cap <= len) {
        if (why)
            *why = "no room for the normalised name";
        return TB1S_VPATH_NOROOM;
    }
    std::memcpy(out, path, size_t(len));
    out[len] = 0;
    return 0;
}

int32_t tb1s_pat_check(const char *pattern, const char **why)
{
    if (why)
        *why = nullptr;
    if (!pattern)
        return refuse(-1, "pattern", "", "NULL pattern", why);
    int32_t n = bounded_len(pattern, k_max_pattern);
    if (n > k_max_pattern)
        return refuse(-1, "pattern", pattern, "pattern longer than 512 bytes", why);
    for (int32_t i = 0; i < n; i++) {
        uint8_t c = uint8_t(pattern[i]);
        if (is_sep(char(c)))
            return refuse(-1, "pattern", pattern, "the pattern is a leaf name only", why);
        if (is_control(c))
            return refuse(-1, "pattern", pattern, "control byte in the pattern", why);
    }
    // A single name (no '*' or '?', as the search takes it) is looked up as
    // a name: held to the name rules of the host. A wildcard pattern only
    // selects among the names listed.
    if (TB1S_DOS_NAME_RULES && !std::strpbrk(pattern, "*?") && tb1s_dos_reserved(pattern, n))
        return refuse(TB1S_VPATH_REFUSED, "pattern", pattern, "a device or stream name", why);
    return 0;
}

}  // namespace tb1s
