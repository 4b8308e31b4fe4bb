// Path validation: a client name (the input up to its first NUL) through
// tb1s_vpath and tb1s_pat_check. Besides the sanitizers' checks: a success
// gives a path in normal form (components joined by single '/', none ".",
// "..", empty, longer than 255 bytes, ending in a dot or a space or holding
// a control byte; at most 64 of them and 1024 bytes; no device or stream
// name where the host's rules forbid them) that validates to itself; a
// failure leaves an empty output and gives a reason; a too small output
// area fails with -8 exactly when the normal form does not fit; the device
// rule agrees with a plain restatement of it; and nothing here ever writes
// the host's error slot.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "util/buf.h"
#include "util/vpath.h"

using namespace tb1s;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool control(unsigned char c) { return (c >= 1 && c <= 0x1F) || c == 0x7F; }

// The device rule restated: the part before the first dot, without the
// spaces that end it, in upper case, is a device name; or there is a ':'.
bool reserved(std::string_view c)
{
    if (c.find(':') != std::string_view::npos)
        return true;
    std::string base(c.substr(0, c.find('.')));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char &ch : base)
        ch = char(std::toupper((unsigned char)ch));
    for (const char *d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (base == d)
            return true;
    if (base.size() >= 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0)) {
        std::string digit = base.substr(3);
        if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9')
            return true;
        for (const char *s : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"})
            if (digit == s)
                return true;
    }
    return false;
}

void check_normal(const char *out)
{
    std::string_view p(out);
    check(p.size() <= 1024);
    check(p.find('\\') == std::string_view::npos);
    if (p.empty())
        return;
    int depth = 0;
    for (size_t at = 0; at <= p.size();) {
        size_t end = p.find('/', at);
        if (end == std::string_view::npos)
            end = p.size();
        std::string_view c = p.substr(at, end - at);
        check(!c.empty() && c.size() <= 255 && c != "." && c != "..");
        check(c.back() != '.' && c.back() != ' ');
        for (unsigned char ch : c)
            check(!control(ch));
        check(!(TB1S_DOS_NAME_RULES && reserved(c)));
        depth++;
        at = end + 1;
    }
    check(depth <= 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string name(reinterpret_cast<const char *>(data), size);
    name.resize(std::strlen(name.c_str()));
    tb1s_set_error("host");

    char out[1026];
    const char *why = "unset";
    int32_t rc = tb1s_vpath(name.c_str(), out, sizeof out, &why);
    check(rc == 0 || rc == TB1S_VPATH_REFUSED);  // a 1026-byte area holds any normal form
    if (rc == 0) {
        check(why == nullptr);
        check_normal(out);
        char again[1026];
        check(tb1s_vpath(out, again, sizeof again) == 0 && std::strcmp(out, again) == 0);
        // An area one byte short of the path and its NUL is refused.
        int32_t need = int32_t(std::strlen(out)) + 1;
        char tight[1026];
        check(tb1s_vpath(name.c_str(), tight, need) == 0 && std::strcmp(tight, out) == 0);
        check(tb1s_vpath(name.c_str(), tight, need - 1, &why) == TB1S_VPATH_NOROOM && why != nullptr);
        check(need - 1 == 0 || tight[0] == 0);
    } else {
        check(why != nullptr && out[0] == 0);
    }

    rc = tb1s_pat_check(name.c_str(), &why);
    check(rc == 0 || rc == -1 || rc == TB1S_VPATH_REFUSED);
    check((rc == 0) == (why == nullptr));
    if (rc == 0) {
        check(name.size() <= 512 && name.find_first_of("/\\") == std::string::npos);
        for (unsigned char ch : name)
            check(!control(ch));
    }
    check(rc != TB1S_VPATH_REFUSED || TB1S_DOS_NAME_RULES);

    check((tb1s_dos_reserved(name.data(), int32_t(name.size())) == 1) == reserved(name));
    check(std::strcmp(tb1s_error(), "host") == 0);
    return 0;
}
