// The snapshot of a search and the name rules the searches share.
#include "cmd/search/snap.h"

#include <cstdlib>
#include <cstring>

#include "sess/status.h"
#include "util/text.h"
#include "util/vpath.h"

namespace tb1s {

namespace {

// Copies a name into a fresh heap string, as the listing holds them.
char *dup_name(const char *n)
{
    size_t k = std::strlen(n) + 1;
    auto *p = static_cast<char *>(std::malloc(k));
    if (p)
        std::memcpy(p, n, k);
    return p;
}

// Puts "." and ".." in front of the listing, both carrying the searched
// folder's own times and file id. Without memory for the longer array the
// search goes on without them; false when a name cannot be copied.
bool add_dots(tb1s_search *e, const tb1s_vres &dir)
{
    char *dot = dup_name(".");
    char *dotdot = dup_name("..");
    if (!dot || !dotdot) {
        std::free(dot);
        std::free(dotdot);
        return false;
    }
    auto *grown = static_cast<tb1s_vent *>(std::realloc(e->list, (size_t(e->count) + 2) * sizeof(tb1s_vent)));
    if (!grown) {
        std::free(dot);
        std::free(dotdot);
        return true;
    }
    std::memmove(grown + 2, grown, size_t(e->count) * sizeof(tb1s_vent));
    tb1s_vent self{};
    self.kind = self.target_kind = FS_KIND_DIR;
    self.mtime = dir.st.mtime;
    self.atime = dir.st.atime;
    self.btime = dir.st.btime;
    self.dev = dir.st.dev;
    self.ino = dir.st.ino;
    grown[0] = self;
    grown[0].name = dot;
    grown[1] = self;
    grown[1].name = dotdot;
    e->list = grown;
    e->count += 2;
    return true;
}

// The one entry a single name designates, as the whole listing. 0, or the
// status to refuse with.
uint32_t take_one(tb1s_session *s, tb1s_search *e, const tb1s_vres &dir)
{
    tb1s_vent v;
    if (int rc = tb1s_vfs_lookup(&dir, e->pattern, &v))
        return rc == -2 ? NT_STATUS_ACCESS_DENIED : 0;  // nothing found: an empty listing
    uint64_t bytes = tb1s_vfs_entry_bytes(std::strlen(v.name));
    auto *one = static_cast<tb1s_vent *>(std::malloc(sizeof v));
    if (!one || !tb1s_budget_take(s->ctx->memory, bytes)) {
        std::free(one);
        std::free(v.name);
        return NT_STATUS_INSUFFICIENT_RESOURCES;
    }
    *one = v;
    e->list = one;
    e->count = 1;
    e->memory = s->ctx->memory;
    e->bytes = bytes;
    return 0;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// One field of a pattern or name into out[width]: its characters, '*'
// filling the rest with '?'; spaces pad it. Characters beyond the width
// are ignored, as DOS ignores them.
void field(const char *p, const char *end, size_t width, char *out)
{
    std::memset(out, ' ', width);
    for (size_t i = 0; p < end && i < width; p++) {
        if (*p == '*') {
            std::memset(out + i, '?', width - i);
            return;
        }
        out[i++] = upper(*p);
    }
}

// The 11-character form of a pattern or an 8.3 name. A pattern without a
// dot that ends in '*' matches any extension.
void fcb(const char *s, bool pattern, char out[11])
{
    size_t len = std::strlen(s);
    if (!pattern && (std::strcmp(s, ".") == 0 || std::strcmp(s, "..") == 0)) {
        std::memset(out, ' ', 11);
        std::memcpy(out, s, len);
        return;
    }
    const char *dot = std::strchr(s, '.');
    field(s, dot ? dot : s + len, 8, out);
    if (dot)
        field(dot + 1, s + len, 3, out + 8);
    else
        std::memset(out + 8, pattern && len > 0 && s[len - 1] == '*' ? '?' : ' ', 3);
}

}  // namespace

tb1s_search *search_slot(tb1s_session *s)
{
    for (tb1s_search &x : s->searches) {
        if (!x.in_use)
            return &x;
    }
    return nullptr;
}

uint64_t searches_held(const tb1s_session *s)
{
    uint64_t n = 0;
    for (const tb1s_search &x : s->searches)
        n += x.in_use ? x.bytes : 0;
    return n;
}

bool has_wild(const char *p) { return std::strpbrk(p, "*?") != nullptr; }

uint32_t split_search_name(const char *name, char *rel, char *pattern, size_t pattern_size)
{
    char buf[TB1S_NAME_MAX];
    tb1s_strlcpy(buf, name, sizeof buf);
    // Folder path and pattern, split at the last separator of either kind.
    char *cut = nullptr;
    for (char *c = buf; *c; c++) {
        if (*c == '\\' || *c == '/')
            cut = c;
    }
    const char *folder = "";
    const char *pat = buf;
    if (cut) {
        *cut = 0;
        folder = buf;
        pat = cut + 1;
    }
    if (!*pat)
        pat = "*";
    if (int32_t rc = tb1s_pat_check(pat))
        return rc == TB1S_VPATH_REFUSED ? NT_STATUS_OBJECT_NAME_INVALID : NT_STATUS_INVALID_PARAMETER;
    if (tb1s_vpath(folder, rel, TB1S_VPATH_CAP) != 0)
        return NT_STATUS_OBJECT_NAME_INVALID;
    tb1s_strlcpy(pattern, pat, pattern_size);
    return 0;
}

uint32_t take_listing(tb1s_session *s, tb1s_search *e, const tb1s_vres &dir, bool dots)
{
    uint64_t held = searches_held(s);
    uint64_t budget = s->search_budget ? s->search_budget : TB1S_SEARCH_BUDGET;
    if (!has_wild(e->pattern)) {
        uint32_t st = take_one(s, e, dir);
        tb1s_strlcpy(e->pattern, "*", sizeof e->pattern);
        return st ? st : held + e->bytes > budget ? NT_STATUS_INSUFFICIENT_RESOURCES : 0;
    }
    uint64_t room = held < budget ? budget - held : 0;
    int rc = tb1s_vfs_list(&dir, &e->list, &e->count, room, s->ctx->memory);
    if (rc != 0)
        return rc == -2 ? NT_STATUS_INSUFFICIENT_RESOURCES : NT_STATUS_ACCESS_DENIED;
    e->memory = s->ctx->memory;
    e->bytes = tb1s_vfs_bytes(e->list, e->count);
    if (dots && !add_dots(e, dir))
        return NT_STATUS_ACCESS_DENIED;
    uint64_t all = tb1s_vfs_bytes(e->list, e->count);
    if (!tb1s_budget_take(e->memory, all - e->bytes))
        return NT_STATUS_INSUFFICIENT_RESOURCES;
    e->bytes = all;
    return held + e->bytes > budget ? NT_STATUS_INSUFFICIENT_RESOURCES : 0;
}

bool attrs_admit(const tb1s_search *e, const tb1s_vent &v)
{
    return v.target_kind != FS_KIND_DIR || (e->attrs & TB1S_SEARCH_DIR);
}

bool match83(const char *pattern, const char *name83)
{
    char p[11], n[11];
    fcb(pattern, true, p);
    fcb(name83, false, n);
    for (int i = 0; i < 11; i++) {
        if (p[i] != '?' && p[i] != n[i])
            return false;
    }
    return true;
}

void fcb_name(const char *name83, uint8_t out[11])
{
    char f[11];
    fcb(name83, false, f);
    std::memcpy(out, f, 11);
}

}  // namespace tb1s
