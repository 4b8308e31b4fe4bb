// The command table's row and the dispatcher that serves a request from it.
//
// Every command code has a row: its name, its handler, what must exist
// before the handler runs, whether it would change the disk, and the oldest
// dialect that has it. Dispatch checks all of that from the row and answers
// the failures itself, so a handler holds only its own logic; serving a new
// command is one row and one function. The rows themselves are defined with
// the handlers (cmd/table.cpp), which come after the engine in the module
// order: the engine reaches a handler only through its row.
#pragma once

#include <cstdint>

#include "sess/reply.h"
#include "sess/request.h"
#include "sess/session.h"

namespace tb1s {

// Every command handler has this shape.
using tb1s_handler = void (*)(tb1s_session *s, tb1s_req *req, tb1s_reply *rep);

// What a command needs before its handler runs.
enum class tb1s_need : uint8_t {
    none,
    session,  // a completed logon: else USER_SESSION_DELETED
    tree,     // the request's TID names a connected tree: else BAD_NETWORK_NAME
    disk,     // a tree of a share, not IPC$: else BAD_NETWORK_NAME, and the row's ipc_status on IPC$
};

// Whether a command would change the disk. Those that would are refused
// with ACCESS_DENIED, counted in mutating_refused and reported, before
// anything of theirs is read beyond the FID that tells a pipe write apart.
enum class tb1s_writes : uint8_t {
    never,
    always,
    unless_pipe,  // a write to the srvsvc pipe is served, any other refused
};

// Which counter a refusal by the row's needs raises besides the status.
enum class tb1s_refusal_count : uint8_t {
    none,
    open,  // open_refused
    tree,  // tree_refused, and a tree_refused event
};

struct tb1s_command {
    const char *name;              // "READ_ANDX"; "?" for codes without a name
    tb1s_handler fn;               // null: answered as an unknown command
    int8_t wc = -1;                // the WordCount the command must have, all its words present,
                                   // checked before its needs (INVALID_PARAMETER); -1: the handler
                                   // checks its words
    bool andx_error = false;       // a wrong WordCount is answered with an empty AndX block (3 words)
                                   // and the OptionalSupport word, as clients of the command parse it
    tb1s_need need = tb1s_need::none;
    int8_t fid_at = -1;            // byte offset in the words (a subcommand: in the parameters)
                                   // of a FID that must name an open file; -1 none
    tb1s_writes writes = tb1s_writes::never;
    tb1s_dialect since = tb1s_dialect::nt;  // the oldest dialect that has it; a pre-NT session is
                                           // refused only the NT LM 0.12 commands (dispatch.cpp)
    tb1s_refusal_count counts = tb1s_refusal_count::none;
    uint32_t ipc_status = 0;       // need `disk` on IPC$: the answer (its DOS pair from the status table)
    bool andx = false;             // its words start with an AndX block: a command may be chained behind
};

// The row of a command code, and of a TRANSACTION2 subcommand (null for a
// subcommand without one). Both tables are defined in cmd/table.cpp.
const tb1s_command *tb1s_command_row(uint8_t code);
const tb1s_command *tb1s_trans2_row(uint32_t sub);

// Serves a request from its row (the command's, or a subcommand's with the
// FID offset counted in req->trans's parameters): the row's checks, then
// its handler.
void dispatch_row(tb1s_session *s, const tb1s_command *row, tb1s_req *req, tb1s_reply *rep);

// The refusal of a request that would change the disk: ACCESS_DENIED in the
// request's form and a write_refused event naming its command, its tree's
// share and `path` (the name it opens, or null); counted in
// mutating_refused when `count` is set (an open that asked to write is
// counted there and, by its handler, as a refused open too).
void refuse_change(tb1s_session *s, tb1s_reply *rep, const char *path, bool count = true);
// The answer to a command the server does not serve: NOT_SUPPORTED,
// counted as a protocol error.
void refuse_unknown(tb1s_session *s, tb1s_reply *rep);

}  // namespace tb1s
