// The session record of one connection: its trees, open files and searches,
// its logon and signing state, and the helpers that find, number and
// release them.
//
// A session belongs to its connection's thread from start to end; nothing
// in it is shared or locked.
#pragma once

#include <cstdint>

#include "cfg/opts.h"
#include "cfg/shares.h"
#include "fs/fs.h"
#include "sess/ctx.h"
#include "sess/runner.h"
#include "util/budget.h"
#include "util/buf.h"
#include "util/limits.h"
#include "vfs/vfs.h"

namespace tb1s {

inline constexpr int32_t TB1S_MAX_TREES = 256;
inline constexpr int32_t TB1S_MAX_SEARCHES = 256;
// Bytes the listings of all searches of one session may hold together (see
// tb1s_vfs_bytes), so that a client that never closes its searches cannot
// make the server hold more: 32 MiB, about 300,000 entries with short names.
inline constexpr uint64_t TB1S_SEARCH_BUDGET = uint64_t(32) << 20;
inline constexpr uint32_t TB1S_FLAGS2_NTSTATUS = 0x4000;
inline constexpr uint32_t TB1S_FLAGS2_UNICODE = 0x8000;
inline constexpr uint32_t TB1S_FLAGS2_SIGNED = 0x0004;  // the message carries a signature
inline constexpr uint32_t TB1S_FLAGS2_LONG_NAMES = 0x0001;
inline constexpr uint32_t TB1S_FLAGS2_EAS = 0x0002;
inline constexpr uint32_t TB1S_FLAGS2_EXT_SEC = 0x0800;

// The dialects in the order of their age.
enum class tb1s_dialect : uint8_t { core, coreplus, lanman1, lanman2, nt };

// One connected tree. An entry is free while `in_use` is 0; TREE_DISCONNECT
// clears only that flag.
struct tb1s_tree {
    int32_t in_use;
    uint32_t tid;                          // 16 significant bits
    char share[TB1S_SHARE_NAME_MAX + 1];   // share name as the client reached it
    int32_t ipc;                           // 1 for "IPC$"
    uint64_t shares_seen = 0;              // the share table's version when the share was last looked for
    int32_t gone = 0;                      // the host has removed the share since
};

// One open file, folder or pipe, linked into the session's list newest
// first. No host file stays open: a read opens the path afresh.
struct tb1s_file {
    int32_t dir;                     // 1 for a folder
    int32_t pipe;                    // 1 for the "srvsvc" pipe
    uint16_t fid;
    char path[TB1S_HOST_PATH_CAP];   // canonical host path; empty for the pipe
    tb1s_share share;                // the share of the open, whose root every read must stay inside
    tb1s_fstat st;                   // status snapshot taken at the open (all 0 for the pipe)
    tb1s_buf in;                     // pipe: the start of a DCE/RPC packet whose rest is still to be written
    tb1s_buf out;                    // pipe: answers (DCE/RPC fragments) waiting for READ_ANDX
    uint64_t out_pos;                // the first of them the client has not read yet
    uint64_t shares_seen;            // the share table's version when the share was last looked for
    int32_t gone;                    // the host has removed the share since
    tb1s_budget *memory;             // pipe: the budget `held` was taken from (the world's), or null
    uint64_t held;                   // pipe: the storage of in and out, counted in that budget
    uint64_t pos;                    // file pointer: where SEEK put it, or the end of the last read
    tb1s_file *next;
};

// One directory search: a sorted snapshot of a folder and how far the
// client has walked it. cursor_drop frees the listing, gives its bytes back
// to the budget they came from and zeroes the entry.
struct tb1s_search {
    int32_t in_use;
    uint32_t sid;        // 16 significant bits
    tb1s_vent *list;     // owned; freed with tb1s_vfs_free
    int32_t count;       // entries in list
    int32_t pos;         // next listing entry to examine
    uint64_t bytes;      // what the listing holds, counted against the session's budget
    tb1s_budget *memory; // the world's budget that also holds `bytes`; null for none
    int32_t core;        // a SEARCH or FIND (0x81, 0x82) search, named by the resume keys it hands out
    uint32_t attrs;      // core: the search attributes of its first request
    uint64_t used;       // core: monotonic ms of its last request, to drop the longest unused first
    char pattern[TB1S_PATTERN_MAX + 1];
};

struct tb1s_session {
    // Connection.
    const tb1s_sess_ctx *ctx;   // the world the session runs in
    const tb1s_transport *transport;
    void *user;                 // copy of transport->user
    tb1s_ip peer;               // the client's address: the throttle counts failed logons by it
    char client_text[64];       // formatted client address, for events
    uint64_t conn_id;           // the session's number in events: 1, 2, ... in the order sessions start
    tb1s_opts opts;             // snapshot; refreshed after every message
    uint8_t *rbuf;              // receive buffer
    uint64_t rcap;              // its capacity
    uint64_t rpos, rend;        // the bytes received and not yet taken: rbuf[rpos..rend)
    uint64_t started;           // monotonic ms at the start of the session
    uint64_t last_active;       // monotonic ms of the last complete packet (keep-alives included)
    uint64_t last_request;      // monotonic ms of the last complete SMB message
    uint64_t unauth_since;      // monotonic ms of the start or of the last logoff (logon deadline)
    uint64_t bytes_sent;        // SMB message bytes sent, NetBIOS headers not counted
    int32_t stop;               // end the session after the current reply
    int32_t smb2_seen;          // an SMB2 message has been reported

    // The request being served (16 significant bits in the identifiers).
    uint8_t command;
    uint32_t tid;               // a tree connect replaces it; every reply carries it
    uint32_t pid;
    uint32_t mid;
    uint32_t pid_high;
    uint32_t flags;
    uint32_t flags2;            // 0x4000 selects NT statuses (rep_error)
    int32_t unicode;            // FLAGS2 0x8000 of this request
    tb1s_file *chain_file;      // the file an earlier command of this AndX chain opened, or null

    // Negotiation.
    int32_t negotiated;         // set by every NEGOTIATE
    int32_t dialect_known;      // a NEGOTIATE chose `dialect`; until then every command is served as in NT LM 0.12
    tb1s_dialect dialect;
    uint64_t server_id;         // FNV-1a of the server name
    uint8_t challenge[8];       // server challenge
    int32_t have_challenge;     // a NEGOTIATE issued the challenge; logons verify against nothing else
    int32_t ext_sec;            // the conversation uses extended security: replies carry FLAGS2 0x0800
    int32_t clear_passwords;    // the NEGOTIATE answer announced passwords in clear (a pre-NT dialect
                                // under legacy_auth=plaintext): password fields are read as clear text

    // Logon.
    int32_t logged_on;
    int32_t guest;
    int32_t signing;            // signing active; set at logon, never cleared
    uint32_t uid;               // 0 before logon; carried in every reply
    uint32_t uid_counter;
    int32_t logon_failures;
    int32_t logoff;             // LOGOFF_ANDX, or a removed account: the logon ends once the answer is sent
    char account[TB1S_ACCOUNT_NAME_MAX + 1];  // a user logon's account as declared; "" for a guest
    uint64_t accounts_seen;     // the accounts' version when the account was last looked for
    uint8_t sign_key[16];
    uint8_t sign_resp[TB1S_NT_RESPONSE_MAX];  // 13-word logon: the NT response, the rest of the MAC key
    uint32_t sign_resp_len;     // 0 after an extended-security logon
    uint32_t sign_seq;          // sequence number of the next request while signing is active
    uint32_t reply_seq;         // sequence number the current reply is signed with
    uint32_t client_bufsize;    // client's MaxBufferSize from session setup; 0 until then

    // Trees, open files, searches and the identifier counters.
    tb1s_tree trees[TB1S_MAX_TREES];
    tb1s_file *files;           // newest first
    int32_t nfiles;
    tb1s_search searches[TB1S_MAX_SEARCHES];
    uint64_t search_budget;     // bytes all searches may hold; 0: TB1S_SEARCH_BUDGET
    uint32_t id_counter;        // shared by TIDs and search ids (new_id)
    uint64_t fid_counter;
};

// --- The world ---

// Adds to a statistics counter through the session's world.
inline void sess_stat(const tb1s_session *s, int32_t idx, int64_t amount) { s->ctx->stat(s->ctx->user, idx, amount); }
// Replaces the session's options snapshot with the current options.
inline void sess_refresh_opts(tb1s_session *s) { s->ctx->opts(s->ctx->user, &s->opts); }
inline uint64_t sess_now_ms(const tb1s_session *s) { return s->ctx->now_ms(s->ctx->user); }
// The time authentication works with: the snapshot's option `clock` when it
// is set, else the wall clock.
int64_t auth_now(const tb1s_session *s);
// Takes n bytes of the world's memory budget (all sessions of the world
// together stay within max_memory_mb): false, taking nothing, when they
// would pass it. A world without a budget always gives.
inline bool sess_take(const tb1s_session *s, uint64_t n) { return !s->ctx->memory || tb1s_budget_take(s->ctx->memory, n); }
inline void sess_give(const tb1s_session *s, uint64_t n)
{
    if (s->ctx->memory && n > 0)
        tb1s_budget_give(s->ctx->memory, n);
}
// Unix time t as the host's local clock shows it, for the fields that carry
// local time.
inline int64_t sess_local(const tb1s_session *s, int64_t t)
{
    return s->ctx->utc_offset ? t + s->ctx->utc_offset(s->ctx->user, t) : t;
}
// Whether guest logons are allowed at this moment: the current option
// `guest`, and for "auto" whether the world has an account.
bool sess_guest_allowed(const tb1s_session *s);
// Reports an event to the world's sink, if it has one, with the session's
// client address filled in (and "" for a missing user or share).
void sess_event(const tb1s_session *s, tb1s_event e);

// Serves one received message (without its NetBIOS header): checks it,
// captures its header, dispatches it and sends the reply. Dropped messages
// count a protocol error. (serve.cpp)
void sess_serve(tb1s_session *s, const uint8_t *msg, uint64_t len);
// Answers a message that is not served with the status nt, from the first
// n bytes of it (its header and WordCount at least): the header is taken
// as for a served message and the answer signed where the session signs.
void sess_refuse_message(tb1s_session *s, const uint8_t *msg, uint64_t n, uint32_t nt);

// --- Trees, files and searches ---

// Releases every open file, search and tree and ends the logon.
void drop_all(tb1s_session *s);
// Frees a search's listing and zeroes the entry.
void cursor_drop(tb1s_search *e);
// Unlinks an open file from the session and frees it.
void file_close(tb1s_session *s, tb1s_file *f);

// Whether the share of a tree, or of a file opened on a share, is still
// declared: looked up again only when the share table has changed since
// the last look. IPC$ and its pipe are always there. Whoever makes a tree
// or an open stamps it with the share table's version read before the
// share was looked up (tb1s_shares_version), so that a removal in between
// is seen.
bool tree_alive(tb1s_tree *t);
bool file_alive(tb1s_file *f);

// Whether a user logon's account is still declared: looked for again only
// when the world's accounts have changed since the last look. Guests and
// sessions not logged on have none to lose.
bool account_alive(tb1s_session *s);

// The first tree in use with this TID, or null.
tb1s_tree *tree_find(tb1s_session *s, uint32_t tid);
// The search in use with this id that stands last in the table, or null.
tb1s_search *search_find(tb1s_session *s, uint32_t sid);
// The newest open file whose 16-bit FID equals the low 16 bits of fid, or null.
tb1s_file *file_find(tb1s_session *s, uint32_t fid);

// New identifiers. Each kind walks its own 16-bit sequence from its counter
// and passes over every value a live record of the kind holds, so a new one
// never names a tree, search or file in use; 0 and 0xFFFF (which clients
// read as "none") are never handed out. There is always a free value: at
// most 256 trees, 256 searches and 1024 files live at once.
// A TID or search id (one sequence for both): 1, 2, 3, ...
uint32_t new_id(tb1s_session *s);
// A UID: 1, 2, 3, ... (a session holds one UID at a time).
uint32_t new_uid(tb1s_session *s);
// A FID: the low 16 bits of counter * 16 + 1, so 0x0011, 0x0021, ...
uint16_t new_fid(tb1s_session *s);

}  // namespace tb1s
