// Session state: finding, numbering and releasing trees, open files and
// searches, and the session's view of its world.
#include "sess/session.h"

#include <cstdlib>
#include <cstring>

#include "crypto/crypto.h"

namespace tb1s {

// Clears chain_file first so that a later command of the same AndX chain cannot reach the freed
// record. Then it walks the list through pointer-to-pointer links, unlinks the file, frees its
// pipe buffers and gives the held bytes back to the budget they came from. nfiles never drops
// below zero.
void file_close(tb1s_session *s, tb1s_file *f)
{
    if (s->chain_file == f)
        s->chain_file = nullptr;
    for (tb1s_file **pp = &s->files; *pp; pp = &(*pp)->next) {
        if (*pp == f) {
            *pp = f->next;
            break;
        }
    }
    tb1s_buf_free(&f->in);
    tb1s_buf_free(&f->out);
    if (f->memory && f->held)
        tb1s_budget_give(f->memory, f->held);
    std::free(f);
    if (s->nfiles > 0)
        s->nfiles--;
}

void cursor_drop(tb1s_search *e)
{
    if (e->list)
        tb1s_vfs_free(e->list, e->count);
    tb1s_budget_give(e->memory, e->bytes);
    *e = tb1s_search{};
}

void drop_all(tb1s_session *s)
{
    // Each file_close unlinks the head, so this loop ends with an empty list.
    while (s->files)
        file_close(s, s->files);
    for (tb1s_search &e : s->searches) {
        if (e.in_use)
            cursor_drop(&e);
    }
    for (tb1s_tree &t : s->trees)
        t.in_use = 0;
    s->logged_on = 0;
    s->guest = 0;
    // The signing key and the NT response are wiped rather than left to be overwritten, and
    // sign_seq restarts at 0 for the next logon.
    tb1s_wipe(s->sign_key, sizeof s->sign_key);
    tb1s_wipe(s->sign_resp, sizeof s->sign_resp);
    s->sign_resp_len = 0;
    s->sign_seq = 0;
}

uint32_t new_id(tb1s_session *s)
{
    for (;;) {
        // The counter is masked to 16 bits, which skips 0 and 0xFFFF and any value a tree or
        // search still holds. From counter 0xFFFE, 0xFFFF and then 0 are passed over, and 1 is
        // returned.
        uint32_t id = ++s->id_counter & 0xFFFF;
        if (id != 0 && id != 0xFFFF && !tree_find(s, id) && !search_find(s, id))
            return id;
    }
}

uint32_t new_uid(tb1s_session *s)
{
    for (;;) {
        uint32_t uid = ++s->uid_counter & 0xFFFF;
        if (uid != 0 && uid != 0xFFFF)
            return uid;
    }
}

uint16_t new_fid(tb1s_session *s)
{
    for (;;) {
        // For example, counter 2 gives 0x0021, and counter 0x1000 gives 0x10001, truncated to
        // 0x0001.
        auto fid = uint16_t(++s->fid_counter * 16 + 1);  // never 0 or 0xFFFF: the low digit is 1
        if (!file_find(s, fid))
            return fid;
    }
}

namespace {

// A record its maker did not stamp (seen 0) is taken as it was found.
bool share_alive(const char *name, uint64_t *seen, int32_t *gone)
{
    uint64_t now = tb1s_shares_version();
    if (*seen == 0)
        *seen = now;
    // When the version has moved, the share is looked up again. gone may go back to 0 if the share
    // is declared once more.
    if (*seen != now) {
        *seen = now;
        *gone = tb1s_share_find(name, nullptr) != 0 ? 1 : 0;
    }
    return *gone == 0;
}

}  // namespace

bool tree_alive(tb1s_tree *t) { return t->ipc || share_alive(t->share, &t->shares_seen, &t->gone); }

bool file_alive(tb1s_file *f) { return f->pipe || share_alive(f->share.name, &f->shares_seen, &f->gone); }

bool account_alive(tb1s_session *s)
{
    if (!s->logged_on || s->guest || !s->account[0] || !s->ctx->accounts_version)
        return true;
    uint64_t now = s->ctx->accounts_version(s->ctx->user);
    if (now == s->accounts_seen)
        return true;
    s->accounts_seen = now;
    // Walks the accounts by index until the callback fails or gives an empty name. The keys of
    // each entry are wiped, since only the name is compared.
    for (int32_t i = 0;; i++) {
        char name[TB1S_ACCOUNT_NAME_MAX + 1];
        tb1s_pw_keys keys;
        int rc = s->ctx->account(s->ctx->user, i, name, sizeof name, &keys);
        tb1s_wipe(&keys, sizeof keys);
        if (rc != 0 || !name[0])
            return false;
        if (std::strcmp(name, s->account) == 0)
            return true;
    }
}

tb1s_tree *tree_find(tb1s_session *s, uint32_t tid)
{
    for (tb1s_tree &t : s->trees) {
        if (t.in_use && t.tid == tid)
            return &t;
    }
    return nullptr;
}

tb1s_search *search_find(tb1s_session *s, uint32_t sid)
{
    tb1s_search *last = nullptr;
    for (tb1s_search &e : s->searches) {
        // Keeps the last match in the table, not the first.
        if (e.in_use && e.sid == sid)
            last = &e;
    }
    return last;
}

tb1s_file *file_find(tb1s_session *s, uint32_t fid)
{
    for (tb1s_file *f = s->files; f; f = f->next) {
        // Only the low 16 bits of fid are compared.
        if (f->fid == uint16_t(fid))
            return f;
    }
    return nullptr;
}

int64_t auth_now(const tb1s_session *s) { return s->opts.clock != 0 ? s->opts.clock : s->ctx->unix_now(s->ctx->user); }

bool sess_guest_allowed(const tb1s_session *s)
{
    tb1s_opts o;
    s->ctx->opts(s->ctx->user, &o);
    // Only whether an account exists at index 0 matters here, so a two-byte name buffer is enough.
    char name[2];
    tb1s_pw_keys keys;
    bool any = s->ctx->account(s->ctx->user, 0, name, sizeof name, &keys) == 0;
    tb1s_wipe(&keys, sizeof keys);
    return tb1s_guest_rule(o.guest, any);
}

void sess_event(const tb1s_session *s, tb1s_event e)
{
    if (!s->ctx->event)
        return;
    e.conn = s->conn_id;
    e.peer = s->client_text;
    // Missing texts become "" so that the sink never receives a null pointer.
    if (!e.user)
        e.user = "";
    if (!e.share)
        e.share = "";
    if (!e.hash)
        e.hash = "";
    if (!e.legacy_auth)
        e.legacy_auth = "";
    s->ctx->event(s->ctx->event_user, &e);
}

}  // namespace tb1s
