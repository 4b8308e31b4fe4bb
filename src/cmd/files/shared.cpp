// Helpers of the file commands' handlers: opens, name fields, volume space
// and share-relative names (shared.h).
#include "cmd/files/shared.h"

#include <cstdlib>
#include <cstring>

#include "cfg/stats.h"
#include "util/text.h"
#include "util/vpath.h"

namespace tb1s {

void open_refuse(tb1s_session *s, tb1s_reply *rep, uint32_t nt, uint32_t dos)
{
    sess_stat(s, STAT_OPEN_REFUSED, 1);
    rep_error(s, rep, nt, dos);
}

// The DOS pair for the NT status comes from tb1s_dos_pair, the table the other refusals use.
void open_refuse(tb1s_session *s, tb1s_reply *rep, uint32_t nt) { open_refuse(s, rep, nt, tb1s_dos_pair(nt)); }

void open_refuse_change(tb1s_session *s, tb1s_reply *rep, const char *name)
{
    // refuse_change sets the error and reports the event first; the open refusal is counted after
    // it.
    refuse_change(s, rep, name);
    sess_stat(s, STAT_OPEN_REFUSED, 1);
}

uint32_t open_resolve(tb1s_session *s, const tb1s_tree *tree, const char *name, tb1s_vres *res, uint32_t *dos)
{
    *dos = 0;
    char rel[TB1S_VPATH_CAP];
    // Validation comes before any lookup, so a name the validator refuses never reaches the file
    // system.
    if (tb1s_vpath(name, rel, sizeof rel) != 0) {
        sess_stat(s, STAT_PATH_REFUSED, 1);
        return NT_STATUS_OBJECT_NAME_INVALID;
    }
    if (tb1s_vfs_resolve(tree->share, rel, res) != 0) {
        // Without the empty path the share's root itself is gone.
        if (rel[0] == 0) {
            *dos = TB1S_DOS_NOT_FOUND;
            return NT_STATUS_BAD_NETWORK_NAME;
        }
        return NT_STATUS_OBJECT_NAME_NOT_FOUND;
    }
    return 0;
}

tb1s_file *open_add(tb1s_session *s, const tb1s_tree *tree, const tb1s_vres &res, uint64_t shares_seen)
{
    // The limit is checked before allocating, so a session already at max_handles allocates
    // nothing.
    if (s->nfiles >= s->opts.max_handles)
        return nullptr;
    // calloc zeroes every field, so a pipe open keeps an empty path and dir false.
    auto *f = static_cast<tb1s_file *>(std::calloc(1, sizeof(tb1s_file)));
    if (!f)
        return nullptr;
    f->fid = new_fid(s);
    f->pipe = tree->ipc;
    f->shares_seen = shares_seen;
    if (!tree->ipc) {
        f->dir = res.kind == VFS_DIR;
        tb1s_strlcpy(f->path, res.path, sizeof f->path);
        f->share = res.share;
        f->st = res.st;
    }
    // The new record goes to the head of the session's list, and nfiles counts its length for the
    // check above.
    f->next = s->files;
    s->files = f;
    s->nfiles++;
    sess_stat(s, STAT_OPENS, 1);
    return f;
}

namespace {

// Where the cursor stands in the message, from the header start.
uint64_t offset_in(const tb1s_req *req, const tb1s_rd &r) { return uint64_t(rd_here(&r) - req->msg.data); }

}  // namespace

int andx_name(const tb1s_session *s, const tb1s_req *req, tb1s_rd r, char *out)
{
    // The parity is taken from the header start, not from the start of r.
    if (s->unicode && offset_in(req, r) % 2 == 1)
        rd_skip(&r, 1);
    // If the pad skip ran past the end, r becomes an empty reader at the same place, so the name
    // is empty.
    if (r.err)
        r = rd_make(r.data, 0);
    const uint8_t *p = rd_here(&r);
    uint64_t n = 0;
    // Only the bytes before the terminator are counted, and a name with no terminator runs to the
    // end of r. For example, Unicode bytes 41 00 00 00 give n = 2.
    if (s->unicode) {
        while (rd_left(&r) >= 2 && rd_u16(&r) != 0)
            n += 2;
    } else {
        while (rd_left(&r) > 0 && rd_u8(&r) != 0)
            n++;
    }
    return name_to_utf8(s, p, n, out);
}

uint32_t core_name(const tb1s_session *s, const tb1s_req *req, char *out)
{
    // out is left empty on every refusal.
    out[0] = 0;
    if (!req->has_bcc)
        return NT_STATUS_INVALID_PARAMETER;
    tb1s_rd name = req->rest;
    rd_skip(&name, 1);  // the buffer-format byte
    if (name.err)
        name = rd_make(name.data, 0);
    // A Unicode name at an odd offset may follow a pad byte; a client that
    // sends none starts its name with a character that is not 0.
    if (s->unicode && offset_in(req, name) % 2 == 1 && rd_left(&name) > 0 && rd_peek(&name) == 0)
        rd_skip(&name, 1);
    return name_to_utf8(s, &name, out) == 0 ? 0 : NT_STATUS_INVALID_PARAMETER;
}

bool core_path(tb1s_session *s, const tb1s_req *req, tb1s_reply *rep, char *rel)
{
    char text[TB1S_NAME_MAX];
    uint32_t st = core_name(s, req, text);
    // Validation runs only on a name that decoded.
    if (st == 0 && tb1s_vpath(text, rel, TB1S_VPATH_CAP) != 0)
        st = NT_STATUS_OBJECT_NAME_INVALID;
    if (st) {
        rep_error(s, rep, st, TB1S_DOS_BAD_NAME);
        return false;
    }
    return true;
}

void share_space(const tb1s_tree *tree, uint64_t *total, uint64_t *avail)
{
    *total = 1048576;
    *avail = 524288;
    tb1s_share sh;
    if (tree->ipc || tb1s_share_find(tree->share, &sh) != 0)
        return;
    uint64_t t = 0, f = 0;
    uint32_t spu = 0, bps = 0;
    if (tb1s_fs_space(sh.path, &t, &f, &spu, &bps) != 0)
        return;
    *total = t;
    *avail = f;
}

uint32_t put_share_name(tb1s_buf *b, const tb1s_share &share, const char *path, bool unicode)
{
    size_t root = std::strlen(share.path);
    // A path outside the share's root, or the file of a single-file share, gets an empty tail,
    // which yields "\" alone.
    const char *tail = !share.is_file && std::strncmp(path, share.path, root) == 0 ? path + root : "";
    char text[TB1S_HOST_PATH_CAP + 1];
    size_t k = 0;
    text[k++] = '\\';
    // k + 1 < sizeof text keeps room for the terminator, so a longer tail is cut. k starts at 1,
    // so text[k - 1] is always set.
    for (const char *c = tail; *c && k + 1 < sizeof text; c++) {
        bool sep = *c == '/' || *c == tb1s_fs_sep();
        // For example, root "/srv/a" and path "/srv/a/b//c" give the tail "/b//c", which becomes
        // "\b\c".
        if (sep && text[k - 1] == '\\')
            continue;  // the separator after the root, or a doubled one
        text[k++] = sep ? '\\' : *c;
    }
    text[k] = 0;
    if (!unicode) {
        tb1s_buf_put(b, text, k);
        return uint32_t(k);
    }
    uint8_t wide[2 * (TB1S_HOST_PATH_CAP + 1)];
    int32_t n = 0;
    // A name that fails to convert appends nothing and returns 0.
    if (tb1s_utf8_to_utf16le(text, wide, int32_t(sizeof wide), &n) != 0)
        return 0;
    tb1s_buf_put(b, wide, uint64_t(n));
    return uint32_t(n);
}

}  // namespace tb1s
