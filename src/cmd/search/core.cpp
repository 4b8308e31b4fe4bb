// The core directory search, SEARCH (0x81), and its LANMAN 1.0 companions
// FIND (0x82), FIND_UNIQUE (0x83) and FIND_CLOSE (0x84): 8.3 names in
// 43-byte entries, resumed by the 21-byte resume key of the last entry the
// client kept.
//
// A resume key holds, after its reserved byte, the entry's 8.3 name in 11
// characters, the search's SID and the position after the entry (the
// server's 5 bytes), and 4 bytes the client chose, which every key of the
// search gives back. These searches are never closed by DOS clients, so a
// search ends with the reply that reaches the end of its listing (later
// requests with its keys answer "no more files"), FIND_UNIQUE keeps none,
// and a session keeps at most 32 of them: a new one drops the one unused
// longest. A key whose search has ended, or whose name is not the one at
// its position, also answers "no more files".
#include <cstring>

#include "cfg/stats.h"
#include "cmd/files/info.h"
#include "cmd/search/search.h"
#include "cmd/search/snap.h"
#include "util/limits.h"
#include "util/text.h"

namespace tb1s {

namespace {

enum class core_kind : uint8_t { search, find, unique, close };

constexpr uint32_t k_key_len = 21;
constexpr uint32_t k_entry_len = 43;
constexpr int32_t k_max_core = 32;  // core searches one session keeps
// ERRDOS codes of these commands.
constexpr uint32_t k_dos_no_files = tb1s_dos(TB1S_ERRDOS, 18);
constexpr uint32_t k_dos_bad_path = tb1s_dos(TB1S_ERRDOS, 3);
// The reply: the header, WordCount, Count, ByteCount, then BufferFormat
// and DataLength before the entries.
constexpr uint64_t k_reply_fixed = 32 + 1 + 2 + 2 + 3;

struct core_req {
    uint32_t max_count;
    uint32_t attrs;
    char name[TB1S_NAME_MAX];
    const uint8_t *key;  // k_key_len bytes, or null for a new search
};

// Reads the words and the two blocks: 0x04 and the name, 0x05 and the
// resume key (0 or 21 bytes). False for a malformed request.
bool parse(const tb1s_session *s, const tb1s_req *req, core_req *out)
{
    tb1s_rd w = req->words;
    out->max_count = rd_u16(&w);
    out->attrs = rd_u16(&w);
    tb1s_rd b = req->bytes;
    if (w.err || rd_u8(&b) != 0x04 || b.err)
        return false;
    // The name up to its terminator (a 16-bit one in a Unicode request,
    // whose name starts at an even offset: the words are two).
    const uint8_t *start = rd_here(&b);
    uint64_t n = 0, left = rd_left(&b);
    if (s->unicode) {
        while (n + 1 < left && (start[n] || start[n + 1]))
            n += 2;
        rd_skip(&b, n + 2);
    } else {
        while (n < left && start[n])
            n++;
        rd_skip(&b, n + 1);
    }
    if (b.err || name_to_utf8(s, start, n, out->name) != 0)
        return false;
    uint32_t fmt = rd_u8(&b);
    uint32_t key_len = rd_u16(&b);
    out->key = key_len ? rd_take(&b, key_len) : nullptr;
    return !b.err && fmt == 0x05 && (key_len == 0 || key_len == k_key_len);
}

// The search a resume key names, while its name still stands where the key
// says; null otherwise. *pos: the position after the key's entry.
tb1s_search *keyed(tb1s_session *s, const uint8_t *key, int32_t *pos)
{
    uint32_t sid = ld16le(key + 12);
    uint32_t at = key[14] | uint32_t(key[15]) << 8 | uint32_t(key[16]) << 16;
    tb1s_search *e = search_find(s, sid);
    if (!e || !e->core || at == 0 || at > uint32_t(e->count))
        return nullptr;
    char n83[13];
    uint8_t fcb[11];
    tb1s_name83(e->list[at - 1].name, n83);
    fcb_name(n83, fcb);
    if (std::memcmp(fcb, key + 1, 11) != 0)
        return nullptr;
    *pos = int32_t(at);
    return e;
}

// Makes room for one more core search: drops the one unused longest when
// the session keeps k_max_core of them, or when the table is full.
void make_room(tb1s_session *s)
{
    int32_t n = 0;
    tb1s_search *old = nullptr;
    for (tb1s_search &x : s->searches) {
        if (x.in_use && x.core) {
            n++;
            if (!old || x.used < old->used)
                old = &x;
        }
    }
    if (old && (n >= k_max_core || !search_slot(s)))
        cursor_drop(old);
}

// One 43-byte entry: the resume key, attributes, the DOS time and date of
// the last write in local time, the size (up to 4 GiB - 1) and the 8.3 name
// with its terminator.
void put_entry(const tb1s_session *s, tb1s_buf *b, const char *n83, uint32_t attr, int64_t mtime, uint64_t size,
               uint32_t sid, uint32_t next, const uint8_t *client_key)
{
    uint8_t e[k_entry_len] = {};
    fcb_name(n83, e + 1);
    st16le(e + 12, sid);
    e[14] = uint8_t(next);
    e[15] = uint8_t(next >> 8);
    e[16] = uint8_t(next >> 16);
    if (client_key)
        std::memcpy(e + 17, client_key + 17, 4);
    e[21] = uint8_t(attr);
    uint32_t dt = tb1s_dos_datetime(mtime ? sess_local(s, mtime) : 0);
    st16le(e + 22, dt & 0xFFFF);
    st16le(e + 24, dt >> 16);
    st32le(e + 26, size > UINT32_MAX ? UINT32_MAX : uint32_t(size));
    std::memcpy(e + 30, n83, std::strlen(n83));
    tb1s_buf_put(b, e, sizeof e);
}

// The most entries one reply may carry: the request's MaxCount, what the
// 16-bit ByteCount holds, and the client's buffer when it gave one.
uint32_t entry_limit(const tb1s_session *s, uint32_t max_count)
{
    uint64_t buffer = s->client_bufsize ? s->client_bufsize : 0xFFFF;
    uint64_t fit = buffer > k_reply_fixed ? (buffer - k_reply_fixed) / k_entry_len : 0;
    uint64_t limit = fit < max_count ? fit : max_count;
    return limit > 0 ? uint32_t(limit) : 1;
}

// Count, then the data block: 0x05, its length, the entries.
void reply_entries(tb1s_reply *rep, uint32_t count, const tb1s_buf &entries)
{
    rep->wc = 1;
    w16(&rep->buf, count);
    w16(&rep->buf, uint32_t(entries.len) + 3);
    tb1s_buf_byte(&rep->buf, 0x05);
    w16(&rep->buf, uint32_t(entries.len));
    tb1s_buf_put(&rep->buf, entries.data, entries.len);
}

void no_more_files(tb1s_session *s, tb1s_reply *rep)
{
    rep_error(s, rep, NT_STATUS_NO_MORE_FILES, k_dos_no_files);
}

// The volume label, for a request with the volume attribute: the share's
// name as it was reached, in 8.3 characters, up to 11, a dot after the
// eighth.
void answer_volume(tb1s_session *s, const tb1s_req *req, tb1s_reply *rep)
{
    char label[13] = {};
    size_t k = 0;
    for (const char *c = req->tree->share; *c && k < 12; c++) {
        auto u = uint8_t(*c >= 'a' && *c <= 'z' ? *c - 32 : *c);
        if (u <= 0x20 || u >= 0x7F || std::strchr("\"*+,./:;<=>?[\\]|", u))
            continue;
        if (k == 8)
            label[k++] = '.';
        label[k++] = char(u);
    }
    tb1s_buf one{};
    put_entry(s, &one, label, TB1S_SEARCH_VOLUME, 0, 0, 0, 0, nullptr);
    if (one.oom) {
        tb1s_buf_free(&one);
        rep_error(s, rep, NT_STATUS_INSUFFICIENT_RESOURCES, TB1S_DOS_SRV_REFUSED);
        return;
    }
    reply_entries(rep, 1, one);
    tb1s_buf_free(&one);
}

// Starts a search of the request's name. 0 with *out, or the status to
// refuse with (its DOS pair in *dos).
uint32_t start(tb1s_session *s, const tb1s_req *req, const core_req &q, tb1s_search **out, uint32_t *dos)
{
    char rel[TB1S_VPATH_CAP];
    char pattern[TB1S_PATTERN_MAX + 1];
    uint32_t st = split_search_name(q.name, rel, pattern, sizeof pattern);
    if (st) {
        *dos = st == NT_STATUS_INVALID_PARAMETER ? TB1S_DOS_INVALID : k_dos_bad_path;
        return st;
    }
    tb1s_vres dir;
    if (tb1s_vfs_resolve(req->tree->share, rel, &dir) != 0 || dir.kind != VFS_DIR) {
        *dos = k_dos_bad_path;
        return NT_STATUS_OBJECT_PATH_NOT_FOUND;
    }
    make_room(s);
    tb1s_search *e = search_slot(s);
    if (!e) {
        *dos = TB1S_DOS_SRV_REFUSED;
        return NT_STATUS_INSUFFICIENT_RESOURCES;
    }
    *e = tb1s_search{};
    e->in_use = 1;
    e->core = 1;
    e->attrs = q.attrs;
    uint32_t ids = s->id_counter;
    e->sid = new_id(s);
    tb1s_strlcpy(e->pattern, pattern, sizeof e->pattern);
    // The dots stand in a folder's listing, not in the share's root.
    if ((st = take_listing(s, e, dir, rel[0] != 0)) != 0) {
        cursor_drop(e);
        s->id_counter = ids;
        *dos = st == NT_STATUS_INSUFFICIENT_RESOURCES ? TB1S_DOS_SRV_REFUSED : TB1S_DOS_NO_ACCESS;
        return st;
    }
    sess_stat(s, STAT_LISTINGS_SENT, 1);
    *out = e;
    return 0;
}

void serve(tb1s_session *s, tb1s_req *req, tb1s_reply *rep, core_kind kind)
{
    core_req q;
    if (!parse(s, req, &q) || (kind == core_kind::close && !q.key)) {
        rep_error(s, rep, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID);
        return;
    }
    tb1s_search *e = nullptr;
    int32_t pos = 0;
    if (q.key) {
        e = keyed(s, q.key, &pos);
        if (kind == core_kind::close) {
            // An ended search is closed already.
            if (e)
                cursor_drop(e);
            tb1s_buf none{};
            reply_entries(rep, 0, none);
            return;
        }
        if (!e) {
            no_more_files(s, rep);
            return;
        }
        e->pos = pos;
    } else if (q.attrs & TB1S_SEARCH_VOLUME) {
        answer_volume(s, req, rep);
        return;
    } else {
        uint32_t dos = 0;
        if (uint32_t st = start(s, req, q, &e, &dos)) {
            rep_error(s, rep, st, dos);
            return;
        }
    }
    e->used = sess_now_ms(s);
    tb1s_buf out{};
    uint32_t count = 0, limit = entry_limit(s, q.max_count);
    while (e->pos < e->count && count < limit) {
        const tb1s_vent &v = e->list[e->pos++];
        char n83[13];
        tb1s_name83(v.name, n83);
        if (!attrs_admit(e, v) || !match83(e->pattern, n83))
            continue;
        put_entry(s, &out, n83, tb1s_attr(v.target_kind == FS_KIND_DIR), v.mtime, v.size, e->sid,
                  uint32_t(e->pos), q.key);
        count++;
    }
    bool end = e->pos >= e->count;
    if (out.oom) {
        tb1s_buf_free(&out);
        cursor_drop(e);
        rep_error(s, rep, NT_STATUS_INSUFFICIENT_RESOURCES, TB1S_DOS_SRV_REFUSED);
        return;
    }
    if (end || kind == core_kind::unique)
        cursor_drop(e);
    if (count == 0)
        no_more_files(s, rep);
    else
        reply_entries(rep, count, out);
    tb1s_buf_free(&out);
}

}  // namespace

void cmd_search(tb1s_session *s, tb1s_req *req, tb1s_reply *rep) { serve(s, req, rep, core_kind::search); }
void cmd_find(tb1s_session *s, tb1s_req *req, tb1s_reply *rep) { serve(s, req, rep, core_kind::find); }
void cmd_find_unique(tb1s_session *s, tb1s_req *req, tb1s_reply *rep) { serve(s, req, rep, core_kind::unique); }
void cmd_find_close(tb1s_session *s, tb1s_req *req, tb1s_reply *rep) { serve(s, req, rep, core_kind::close); }

}  // namespace tb1s
