// Encodings shared by the file commands: the short name that the directory
// search and the alternate-name query both report, so that they agree for
// an entry.
#include "cmd/files/info.h"

#include <cstring>

#include "util/text.h"
#include "vfs/vfs.h"

namespace tb1s {

uint32_t tb1s_short_name(const char *name, bool unicode, uint8_t out[24])
{
    if (!*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return 0;
    char text[13];
    uint32_t k = tb1s_name83(name, text);
    if (!unicode) {
        std::memcpy(out, text, k);
        return k;
    }
    int32_t n = 0;
    return tb1s_utf8_to_utf16le(text, out, 24, &n) == 0 ? uint32_t(n) : 0;
}

}  // namespace tb1s
