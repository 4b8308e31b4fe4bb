// 8.3 names: the form a name takes for clients without long names, and the
// alias of a name that has no such form.
#include <cstring>

#include "util/text.h"
#include "vfs/vfs.h"

namespace tb1s {

namespace {

constexpr size_t k_base = 8, k_ext = 3;
constexpr size_t k_prefix = 2;  // characters of the base an alias keeps

// Printable ASCII that an 8.3 name may hold (the separator dot aside).
bool char83(uint8_t c) { return c > 0x20 && c < 0x7F && !std::strchr("\"*+,./:;<=>?[\\]|", c); }

char upper(uint8_t c) { return char(c >= 'a' && c <= 'z' ? c - 32 : c); }

// The name upper-cased into out when it already has the 8.3 form; its
// length, or 0.
uint32_t as83(const char *name, char out[13])
{
    const char *dot = std::strchr(name, '.');
    size_t len = std::strlen(name);
    size_t base = dot ? size_t(dot - name) : len;
    size_t ext = dot ? len - base - 1 : 0;
    if (base < 1 || base > k_base || ext > k_ext || (dot && (ext == 0 || std::strchr(dot + 1, '.'))))
        return 0;
    for (size_t i = 0; i < len; i++) {
        if (name + i != dot && !char83(uint8_t(name[i])))
            return 0;
        out[i] = upper(uint8_t(name[i]));
    }
    out[len] = 0;
    return uint32_t(len);
}

// Appends up to max 8.3 characters of [p, end) upper-cased to out[*k],
// skipping the others ('~' too, which marks the hash of an alias).
void take(const char *p, const char *end, size_t max, char *out, size_t *k)
{
    for (size_t got = 0; p < end && got < max; p++) {
        auto c = uint8_t(*p);
        if (char83(c) && c != '~') {
            out[(*k)++] = upper(c);
            got++;
        }
    }
}

}  // namespace

uint32_t tb1s_name83(const char *name, char out[13])
{
    out[0] = 0;
    if (!*name)
        return 0;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        std::strcpy(out, name);
        return uint32_t(std::strlen(name));
    }
    if (uint32_t n = as83(name, out))
        return n;
    // Leading dots belong to neither part (".profile" is a base); the
    // extension follows the last dot.
    const char *rest = name;
    while (*rest == '.')
        rest++;
    const char *end = rest + std::strlen(rest);
    const char *dot = std::strrchr(rest, '.');
    size_t k = 0;
    take(rest, dot ? dot : end, k_prefix, out, &k);
    out[k++] = '~';
    // The hash of the whole name, in base 36, fills the base to 8.
    uint64_t h = tb1s_fnv1a64(name, std::strlen(name), TB1S_FNV_BASIS);
    for (size_t i = k; i < k_base; i++) {
        out[k++] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[h % 36];
        h /= 36;
    }
    size_t before_ext = k;
    if (dot) {
        out[k++] = '.';
        take(dot + 1, end, k_ext, out, &k);
        if (k == before_ext + 1)
            k = before_ext;  // no 8.3 character in the extension
    }
    out[k] = 0;
    return uint32_t(k);
}

}  // namespace tb1s
