// Directory search: TRANSACTION2 FIND_FIRST2 and FIND_NEXT2 at the levels
// of cmd/search/levels.h, and FIND_CLOSE2. FIND_FIRST2 takes one sorted
// snapshot of the folder into a search entry (or, for a single name, the
// one entry it designates); FIND_NEXT2 only walks that snapshot.
//
// A reply holds as many entries as SearchCount, the request's MaxDataCount
// and the reply's 16-bit fields allow, at most 200. FIND_NEXT2 goes on
// after the last entry sent whichever way the client says where to resume:
// with SMB_FIND_CONTINUE_FROM_LAST (0x0008), from where the last reply
// stopped; otherwise after the entry that FileName names, when it names
// one (smbclient and the kernel's client send the last name); otherwise
// after the entry whose resume key (the FileIndex at the NT levels) is
// ResumeKey; with neither, from where the last reply stopped. The flag
// SMB_FIND_RETURN_RESUME_KEYS (0x0004) only asks for resume keys in the
// entries of levels 1 and 2. A walk that reaches the end answers
// EndOfSearch, never the listing again.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cfg/stats.h"
#include "cmd/search/levels.h"
#include "cmd/search/search.h"
#include "cmd/search/snap.h"
#include "sess/trans.h"
#include "util/limits.h"
#include "util/text.h"

namespace tb1s {

namespace {

constexpr int32_t k_per_reply = 200;  // entries in one reply at most
// Flags of FIND_FIRST2 and FIND_NEXT2.
constexpr uint32_t k_close_now = 0x0001;     // release the search after this reply
constexpr uint32_t k_close_at_end = 0x0002;  // release it once a reply ends the listing
constexpr uint32_t k_want_keys = 0x0004;     // resume keys in the entries of levels 1 and 2
constexpr uint32_t k_continue = 0x0008;      // FIND_NEXT2: go on from where the last reply stopped
// The parameter blocks of the two replies.
constexpr uint32_t k_first_params = 10, k_next_params = 8;
// The reply's DataCount and ByteCount are 16-bit fields: with the
// parameters padded to 12 bytes, ByteCount is the data plus 13.
constexpr uint64_t k_max_data = 0xFFFF - 13;
constexpr uint32_t k_long_names = 0x0001;  // FLAGS2: the client understands long names

// How one request wants its entries.
tb1s_find_form form_of(const tb1s_session *s, uint32_t level, uint32_t flags)
{
    bool packed = find_level_packed(level);
    return tb1s_find_form{.level = level,
                          .unicode = s->unicode != 0,
                          .short_names = packed && !(s->flags2 & k_long_names),
                          .keys = packed && (flags & k_want_keys)};
}

// The name a search pattern is matched against: the entry's own, or its
// 8.3 name for a client without long names.
bool matches(const tb1s_search *e, const tb1s_vent &v, const tb1s_find_form &f)
{
    if (!attrs_admit(e, v))
        return false;
    if (!f.short_names)
        return tb1s_glob_match(e->pattern, v.name) != 0;
    char n83[13];
    tb1s_name83(v.name, n83);
    return match83(e->pattern, n83);
}

struct page {
    int32_t count = 0;
    uint32_t eos = 0;
    bool too_small = false;  // the next entry alone is longer than the reply may be
};

// Appends the matching entries from the search's position on, as many as
// the limits allow, and moves the position past them. An entry that does
// not fit goes first in the next reply.
page produce(const tb1s_session *s, tb1s_search *e, const tb1s_find_form &f, int32_t max_entries, uint64_t room,
             tb1s_buf *data)
{
    page pg;
    uint64_t prev = 0;
    bool chained = !find_level_packed(f.level);
    while (e->pos < e->count && pg.count < max_entries) {
        const tb1s_vent &v = e->list[e->pos];
        if (matches(e, v, f)) {
            uint64_t at = data->len;
            tb1s_put r = put_find_entry(s, data, v, uint32_t(e->pos) + 1, f, room - at);
            if (r == tb1s_put::no_room) {
                pg.too_small = pg.count == 0;
                break;
            }
            if (r != tb1s_put::skip) {
                if (chained && pg.count > 0)
                    buf_patch32(data, prev, uint32_t(at - prev));
                prev = at;
                pg.count++;
                if (r == tb1s_put::last) {
                    e->pos++;
                    break;
                }
            }
        }
        e->pos++;
    }
    pg.eos = e->pos >= e->count ? 1 : 0;
    return pg;
}

// Clients that ask the server to end a search when the listing is done
// (smbclient does for every listing it makes) never close it
// themselves; keeping it would use up the 256 entries after as many
// folders. Without either flag the search stays until it is closed.
void close_if_asked(tb1s_search *e, uint32_t flags, uint32_t eos)
{
    if ((flags & k_close_now) || ((flags & k_close_at_end) && eos))
        cursor_drop(e);
}

// The reply's parameters: [SID], SearchCount, EndOfSearch, EaErrorOffset
// and LastNameOffset. LastNameOffset stays 0 ("cannot resume by it"):
// clients resume by the name of the last entry they parsed; of those that
// read the field, one takes it for the offset of the last entry rather than
// of its name, and another waits for a whole entry's bytes beyond it, so 0
// is the one value every reader takes.
void reply_page(tb1s_session *s, tb1s_reply *rep, const uint32_t *sid, const page &pg, const tb1s_buf &data)
{
    uint8_t p[k_first_params] = {};
    uint32_t n = 0;
    if (sid) {
        st16le(p, *sid);
        n = 2;
    }
    st16le(p + n, uint32_t(pg.count));
    st16le(p + n + 2, pg.eos);
    trans2_reply(s, rep, p, n + 8, data.data, uint32_t(data.len));
}

// The most entries and bytes a reply may carry.
int32_t entry_limit(uint32_t search_count)
{
    return search_count == 0 || search_count > uint32_t(k_per_reply) ? k_per_reply : int32_t(search_count);
}
uint64_t data_limit(const tb1s_req *req) { return req->trans->max_data < k_max_data ? req->trans->max_data : k_max_data; }

// The DOS pair of each refusal of a search.
uint32_t find_dos(uint32_t nt)
{
    switch (nt) {
    case NT_STATUS_INVALID_PARAMETER:
        return TB1S_DOS_INVALID;
    case NT_STATUS_OBJECT_NAME_INVALID:
    case NT_STATUS_OBJECT_PATH_NOT_FOUND:
        return TB1S_DOS_BAD_NAME;
    case NT_STATUS_ACCESS_DENIED:
        return TB1S_DOS_NO_ACCESS;
    default:
        return tb1s_dos_pair(nt);
    }
}

// The first reply of a search that holds its listing.
void answer_first(tb1s_session *s, tb1s_req *req, tb1s_reply *rep, tb1s_search *e, const tb1s_find_form &f,
                  uint32_t search_count, uint32_t flags)
{
    tb1s_buf data{};
    page pg = produce(s, e, f, entry_limit(search_count), data_limit(req), &data);
    if (data.oom || pg.too_small) {
        tb1s_buf_free(&data);
        cursor_drop(e);
        if (pg.too_small)
            rep_error(s, rep, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID);
        else
            rep_error(s, rep, NT_STATUS_INSUFFICIENT_RESOURCES, TB1S_DOS_SRV_REFUSED);
        return;
    }
    // Nothing matched: NO_SUCH_FILE in NT form whatever the request's status
    // form, for a pattern with wildcards too: smbclient reads a success
    // without entries as an out-of-memory failure (it sizes its result
    // array by the count). The parameters still carry the SID, and the
    // search stays allocated unless the close flags release it.
    if (pg.count == 0)
        rep_status(rep, NT_STATUS_NO_SUCH_FILE);
    reply_page(s, rep, &e->sid, pg, data);
    tb1s_buf_free(&data);
    close_if_asked(e, flags, pg.eos);
}

// The position after the entry a resume name names, as this form shows
// names; -1 when no entry has it. The last entry sent is tried first.
int32_t after_name(const tb1s_search *e, const char *name, const tb1s_find_form &f)
{
    char shown[256];
    if (e->pos > 0 && e->pos <= e->count) {
        find_entry_name(e->list[e->pos - 1], f, shown);
        if (std::strcmp(shown, name) == 0)
            return e->pos;
    }
    if (f.short_names) {
        for (int32_t i = 0; i < e->count; i++) {
            find_entry_name(e->list[i], f, shown);
            if (tb1s_casecmp(shown, name) == 0)
                return i + 1;
        }
        return -1;
    }
    // The dots stand in front of a listing sorted by name bytes.
    int32_t lo = 0;
    while (lo < e->count && lo < 2 && e->list[lo].name[0] == '.' &&
           (std::strcmp(e->list[lo].name, ".") == 0 || std::strcmp(e->list[lo].name, "..") == 0)) {
        if (std::strcmp(e->list[lo].name, name) == 0)
            return lo + 1;
        lo++;
    }
    int32_t hi = e->count;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int c = std::strcmp(e->list[mid].name, name);
        if (c == 0)
            return mid + 1;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

// The resume name of FIND_NEXT2: the rest of the parameters up to the first
// terminator, into out[TB1S_NAME_MAX]; "" when there is none or it cannot
// be read (the other ways of resuming then apply).
void resume_name(const tb1s_session *s, tb1s_rd p, char *out)
{
    uint64_t n = rd_left(&p);
    const uint8_t *b = rd_take(&p, n);
    uint64_t k = 0;
    if (s->unicode) {
        while (k + 1 < n && (b[k] || b[k + 1]))
            k += 2;
    } else {
        while (k < n && b[k])
            k++;
    }
    if (!b || name_to_utf8(s, b, k, out) != 0)
        out[0] = 0;
}

// The checks FIND_FIRST2 and FIND_NEXT2 share, answered here: the
// parameters were all there, the level is one we list, and the client has
// room for our reply parameters (`need` bytes).
bool params_fit(tb1s_session *s, const tb1s_req *req, tb1s_reply *rep, const tb1s_rd &p, uint32_t level,
                uint32_t need)
{
    uint32_t st = p.err                           ? NT_STATUS_INVALID_PARAMETER
                  : !find_level_known(level)      ? NT_STATUS_INVALID_INFO_CLASS
                  : req->trans->max_params < need ? NT_STATUS_INVALID_PARAMETER
                                                  : NT_STATUS_SUCCESS;
    if (st != NT_STATUS_SUCCESS)
        rep_error(s, rep, st, TB1S_DOS_INVALID);
    return st == NT_STATUS_SUCCESS;
}

}  // namespace

void cmd_find_first(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    tb1s_rd p = req->trans->params;
    uint32_t attrs = rd_u16(&p);
    uint32_t search_count = rd_u16(&p);
    uint32_t flags = rd_u16(&p);
    uint32_t level = rd_u16(&p);
    rd_skip(&p, 2);  // the low half of SearchStorageType
    if (!params_fit(s, req, rep, p, level, k_first_params))
        return;
    // The name field starts inside SearchStorageType; its zero upper half
    // (and any further zero pairs) is skipped.
    while (rd_left(&p) >= 2 && rd_peek(&p) == 0 && rd_peek(&p, 1) == 0)
        rd_skip(&p, 2);
    char name[TB1S_NAME_MAX];
    char rel[TB1S_VPATH_CAP];
    char pattern[TB1S_PATTERN_MAX + 1];
    if (name_to_utf8(s, &p, name) != 0) {
        rep_error(s, rep, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID);
        return;
    }
    if (uint32_t st = split_search_name(name, rel, pattern, sizeof pattern)) {
        rep_error(s, rep, st, find_dos(st));
        return;
    }
    tb1s_search *e = search_slot(s);
    if (!e) {
        rep_error(s, rep, NT_STATUS_INSUFFICIENT_RESOURCES, TB1S_DOS_SRV_REFUSED);
        return;
    }
    uint32_t ids = s->id_counter;  // a search refused for its memory gives its SID back
    *e = tb1s_search{};
    e->in_use = 1;
    e->sid = new_id(s);
    e->attrs = attrs;
    tb1s_strlcpy(e->pattern, pattern, sizeof e->pattern);

    tb1s_vres dir;
    if (tb1s_vfs_resolve(req->tree->share, rel, &dir) != 0 || dir.kind != VFS_DIR) {
        cursor_drop(e);
        rep_error(s, rep, NT_STATUS_OBJECT_PATH_NOT_FOUND, TB1S_DOS_BAD_NAME);
        return;
    }
    if (uint32_t st = take_listing(s, e, dir, true)) {
        // Refused whole: nothing counted, the other searches as they were,
        // and for want of memory no SID spent.
        cursor_drop(e);
        if (st == NT_STATUS_INSUFFICIENT_RESOURCES)
            s->id_counter = ids;
        rep_error(s, rep, st, find_dos(st));
        return;
    }
    sess_stat(s, STAT_LISTINGS_SENT, 1);
    answer_first(s, req, rep, e, form_of(s, level, flags), search_count, flags);
}

void cmd_find_next(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    tb1s_rd p = req->trans->params;
    uint32_t sid = rd_u16(&p);
    uint32_t search_count = rd_u16(&p);
    uint32_t level = rd_u16(&p);
    uint32_t resume = rd_u32(&p);
    uint32_t flags = rd_u16(&p);
    if (!params_fit(s, req, rep, p, level, k_next_params))
        return;
    tb1s_search *e = search_find(s, sid);
    if (!e || e->core) {
        rep_error(s, rep, NT_STATUS_INVALID_HANDLE, TB1S_DOS_NOT_FOUND);
        return;
    }
    tb1s_find_form f = form_of(s, level, flags);
    int32_t pos = e->pos;
    if (!(flags & k_continue)) {
        char name[TB1S_NAME_MAX];
        resume_name(s, p, name);
        int32_t after = name[0] ? after_name(e, name, f) : -1;
        // A resume key is the FileIndex of an entry, which is its listing
        // position + 1; its top byte is not looked at.
        uint32_t key = resume & 0xFFFFFF;
        if (after >= 0)
            pos = after;
        else if (key != 0)
            pos = key > uint32_t(e->count) ? e->count : int32_t(key);
    }
    int32_t was = e->pos;
    e->pos = pos;
    tb1s_buf data{};
    page pg = produce(s, e, f, entry_limit(search_count), data_limit(req), &data);
    if (data.oom || pg.too_small) {
        tb1s_buf_free(&data);
        e->pos = was;  // the client may ask again for the same entries
        if (pg.too_small)
            rep_error(s, rep, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID);
        else
            rep_error(s, rep, NT_STATUS_INSUFFICIENT_RESOURCES, TB1S_DOS_SRV_REFUSED);
        return;
    }
    reply_page(s, rep, nullptr, pg, data);
    tb1s_buf_free(&data);
    close_if_asked(e, flags, pg.eos);
}

// FIND_CLOSE2: ends the search of the SID in its one word, whatever tree
// it was made on. The reply has no words.
void cmd_find_close2(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    tb1s_rd w = req->words;
    uint32_t sid = rd_u16(&w);
    if (w.err || req->wc < 1) {
        rep_error(s, rep, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID);
        return;
    }
    tb1s_search *e = search_find(s, sid);
    if (!e || e->core) {
        rep_error(s, rep, NT_STATUS_INVALID_HANDLE);
        return;
    }
    cursor_drop(e);
}

}  // namespace tb1s
