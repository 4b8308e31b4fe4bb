// Encodings shared by the file commands: the short name that the directory
// search and the alternate-name query both report, so that they agree for
// an entry.
#include "cmd/files/info.h"

#include <cstring>

#include "util/text.h"

namespace tb1s {

namespace {

uint8_t upper(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; }

}  // namespace

uint32_t tb1s_short_name(const char *name, bool unicode, uint8_t out[24])
{
    size_t len = std::strlen(name);
    const char *dot = std::strrchr(name, '.');
    size_t before = dot ? size_t(dot - name) : len;
    size_t after = dot ? len - before - 1 : 0;
    if (before < 1 || before > 8 || after > 3 || (dot && before == 8 && after == 0))
        return 0;
    char text[13];
    size_t k = 0;
    for (size_t i = 0; i < before; i++)
        text[k++] = char(upper(uint8_t(name[i])));
    if (after > 0) {
        text[k++] = '.';
        for (size_t i = 0; i < after; i++)
            text[k++] = char(upper(uint8_t(dot[1 + i])));
    }
    text[k] = 0;
    if (!unicode) {
        std::memcpy(out, text, k);
        return uint32_t(k);
    }
    int32_t n = 0;
    return tb1s_utf8_to_utf16le(text, out, 24, &n) == 0 ? uint32_t(n) : 0;
}

}  // namespace tb1s
