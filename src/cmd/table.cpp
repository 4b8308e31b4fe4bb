// The command table: one row per command code the server knows by name,
// and one per TRANSACTION2 subcommand. A row says what the command needs
// before its handler runs, whether it would change the disk, and the oldest
// dialect that has it (sess/dispatch.h); dispatch checks all of it. A code
// without a row is unknown and named "?".
//
// Serving a new command is one row here and one handler in the folder of
// its group.
#include <array>

#include "cmd/echo.h"
#include "cmd/files/files.h"
#include "cmd/logon/logon.h"
#include "cmd/search/search.h"
#include "cmd/trans/trans.h"
#include "cmd/tree/tree.h"
#include "sess/trans.h"

namespace tb1s {

namespace {

using need = tb1s_need;
using writes = tb1s_writes;
using dialect = tb1s_dialect;
using counts = tb1s_refusal_count;

// Pairs a command code with its description. k_by_code keeps pointers into these rows, which is
// fine because the arrays are constexpr objects at namespace scope and so last for the whole run.
struct row {
    // In k_rows this is the SMB command byte. In k_trans2_rows it is the subcommand, which
    // tb1s_trans2_row compares against a uint32_t, so a subcommand above 0xFF matches no row.
    uint8_t code;
    tb1s_command c;
};

// A command that would change the disk: refused from its row.
constexpr tb1s_command refused(const char *name, dialect since)
{
    // Leaving fn null means no handler can run. writes::always marks the command as a disk change
    // for dispatch to refuse. Every field not named here takes tb1s_command's own default.
    return tb1s_command{.name = name, .fn = nullptr, .writes = writes::always, .since = since};
}
// A command known by name that is not served.
constexpr tb1s_command unknown(const char *name, dialect since)
{
    // Differs from refused only in leaving writes at tb1s_command's default. Dispatch therefore
    // gets no disk-change mark for it, only a null handler.
    return tb1s_command{.name = name, .fn = nullptr, .since = since};
}

// Designated initializers must name fields in tb1s_command's declaration order (C++20). As the
// rows show, that order is name, fn, wc, andx_error, need, fid_at, writes, since, counts,
// ipc_status, andx, and a new row has to keep it. Row order does not affect lookup. Each code
// should appear once, because when k_by_code is built a later row with the same code replaces an
// earlier one.
constexpr row k_rows[] = {
    {0x00, refused("CREATE_DIRECTORY", dialect::core)},
    {0x01, refused("DELETE_DIRECTORY", dialect::core)},
    {0x02,
     {.name = "OPEN",
      .fn = cmd_open,
      .wc = 2,
      .need = need::disk,
      .since = dialect::core,
      .counts = counts::open,
      .ipc_status = NT_STATUS_OBJECT_NAME_NOT_FOUND}},
    {0x03, refused("CREATE", dialect::core)},
    {0x04, {.name = "CLOSE", .fn = cmd_close, .since = dialect::core}},
    {0x05, {.name = "FLUSH", .fn = cmd_flush, .since = dialect::core}},
    {0x06, refused("DELETE", dialect::core)},
    {0x07, refused("RENAME", dialect::core)},
    {0x08,
     {.name = "QUERY_INFORMATION",
      .fn = cmd_query_information,
      .need = need::disk,
      .since = dialect::core,
      .ipc_status = NT_STATUS_OBJECT_NAME_NOT_FOUND}},
    {0x09, refused("SET_INFORMATION", dialect::core)},
    {0x0A, {.name = "READ", .fn = cmd_read, .wc = 5, .fid_at = 0, .since = dialect::core}},
    {0x0B, refused("WRITE", dialect::core)},
    {0x0C, refused("LOCK_BYTE_RANGE", dialect::core)},
    {0x0D, refused("UNLOCK_BYTE_RANGE", dialect::core)},
    {0x0E, refused("CREATE_TEMPORARY", dialect::core)},
    {0x0F, refused("CREATE_NEW", dialect::core)},
    {0x10,
     {.name = "CHECK_DIRECTORY",
      .fn = cmd_check_directory,
      .need = need::disk,
      .since = dialect::core,
      .ipc_status = NT_STATUS_OBJECT_PATH_NOT_FOUND}},
    {0x12, {.name = "SEEK", .fn = cmd_seek, .wc = 4, .fid_at = 0, .since = dialect::core}},
    {0x13, refused("LOCK_AND_READ", dialect::coreplus)},
    {0x14, refused("WRITE_AND_UNLOCK", dialect::coreplus)},
    {0x1A, unknown("READ_RAW", dialect::coreplus)},
    {0x1D, refused("WRITE_RAW", dialect::coreplus)},
    {0x1E, refused("WRITE_MPX", dialect::lanman1)},
    {0x1F, refused("WRITE_MPX_SECONDARY", dialect::lanman1)},
    {0x22, refused("SET_INFORMATION2", dialect::lanman1)},
    {0x23,
     {.name = "QUERY_INFORMATION2",
      .fn = cmd_query_information2,
      .wc = 1,
      .fid_at = 0,
      .since = dialect::lanman1}},
    {0x24, refused("LOCKING_ANDX", dialect::lanman1)},
    {0x25, {.name = "TRANS", .fn = cmd_trans, .since = dialect::lanman1}},
    {0x26, unknown("TRANS_SECONDARY", dialect::lanman1)},
    {0x29, refused("COPY", dialect::lanman1)},
    {0x2A, refused("MOVE", dialect::lanman1)},
    {0x2B, {.name = "ECHO", .fn = cmd_echo, .since = dialect::lanman1}},
    {0x2C, refused("WRITE_CLOSE", dialect::lanman1)},
    {0x2D,
     {.name = "OPEN_ANDX",
      .fn = cmd_open_andx,
      .wc = 15,
      .need = need::disk,
      .since = dialect::lanman1,
      .counts = counts::open,
      .ipc_status = NT_STATUS_OBJECT_NAME_NOT_FOUND,
      .andx = true}},
    {0x2E, {.name = "READ_ANDX", .fn = cmd_read_andx, .fid_at = 4, .since = dialect::lanman1, .andx = true}},
    {0x2F,
     {.name = "WRITE_ANDX",
      .fn = cmd_write_andx,
      .fid_at = 4,
      .writes = writes::unless_pipe,
      .since = dialect::lanman1,
      .andx = true}},
    {0x30, refused("NEW_FILE_SIZE", dialect::lanman1)},
    // Obsolete; refused as the write that clients of its time used it after.
    {0x31, refused("CLOSE_AND_TREE_DISC", dialect::lanman1)},
    {0x32, {.name = "TRANS2", .fn = cmd_trans2, .since = dialect::lanman2}},
    {0x33, unknown("TRANS2_SECONDARY", dialect::lanman2)},
    {0x34, {.name = "FIND_CLOSE2", .fn = cmd_find_close2, .since = dialect::lanman2}},
    {0x70, {.name = "TREE_CONNECT", .fn = cmd_tree_connect_core, .since = dialect::core}},
    {0x71, {.name = "TREE_DISCONNECT", .fn = cmd_tree_disconnect, .since = dialect::core}},
    {0x72, {.name = "NEGOTIATE", .fn = cmd_negotiate, .since = dialect::core}},
    {0x73, {.name = "SESSION_SETUP_ANDX", .fn = cmd_session_setup, .since = dialect::lanman1, .andx = true}},
    {0x74, {.name = "LOGOFF_ANDX", .fn = cmd_logoff, .since = dialect::lanman2, .andx = true}},
    {0x75,
     {.name = "TREE_CONNECT_ANDX",
      .fn = cmd_tree_connect,
      .wc = 4,
      .andx_error = true,
      .need = need::session,
      .since = dialect::lanman1,
      .counts = counts::tree,
      .andx = true}},
    {0x80,
     {.name = "QUERY_INFORMATION_DISK", .fn = cmd_query_information_disk, .need = need::tree, .since = dialect::core}},
    {0x81,
     {.name = "SEARCH",
      .fn = cmd_search,
      .wc = 2,
      .need = need::disk,
      .since = dialect::core,
      .ipc_status = NT_STATUS_NOT_SUPPORTED}},
    {0x82,
     {.name = "FIND",
      .fn = cmd_find,
      .wc = 2,
      .need = need::disk,
      .since = dialect::lanman1,
      .ipc_status = NT_STATUS_NOT_SUPPORTED}},
    {0x83,
     {.name = "FIND_UNIQUE",
      .fn = cmd_find_unique,
      .wc = 2,
      .need = need::disk,
      .since = dialect::lanman1,
      .ipc_status = NT_STATUS_NOT_SUPPORTED}},
    {0x84, {.name = "FIND_CLOSE", .fn = cmd_find_close, .wc = 2, .need = need::tree, .since = dialect::core}},
    {0xA0, {.name = "NT_TRANSACT", .fn = cmd_nt_transact}},
    {0xA1, {.name = "NT_TRANSACT_SECONDARY", .fn = cmd_nt_transact}},
    {0xA2,
     {.name = "NT_CREATE_ANDX", .fn = cmd_nt_create, .need = need::tree, .counts = counts::open, .andx = true}},
    {0xA5, refused("NT_RENAME", dialect::nt)},
    {0xC0, refused("OPEN_PRINT_FILE", dialect::core)},
    {0xC1, refused("WRITE_PRINT_FILE", dialect::core)},
};

// The TRANSACTION2 subcommands. Those that would change the disk are
// refused before their blocks are read; a FID is read from the parameters.
constexpr row k_trans2_rows[] = {
    {0x00, refused("OPEN2", dialect::lanman2)},
    {0x01,
     {.name = "FIND_FIRST2",
      .fn = cmd_find_first,
      .need = need::disk,
      .since = dialect::lanman2,
      .ipc_status = NT_STATUS_NOT_SUPPORTED}},
    {0x02, {.name = "FIND_NEXT2", .fn = cmd_find_next, .need = need::tree, .since = dialect::lanman2}},
    {0x03, {.name = "QUERY_FS_INFORMATION", .fn = cmd_query_fs, .need = need::tree, .since = dialect::lanman2}},
    {0x05,
     {.name = "QUERY_PATH_INFORMATION",
      .fn = cmd_query_path,
      .need = need::disk,
      .since = dialect::lanman2,
      .ipc_status = NT_STATUS_OBJECT_NAME_NOT_FOUND}},
    {0x06, refused("SET_PATH_INFORMATION", dialect::lanman2)},
    {0x07, {.name = "QUERY_FILE_INFORMATION", .fn = cmd_query_file, .need = need::tree, .fid_at = 0,
            .since = dialect::lanman2}},
    {0x08, refused("SET_FILE_INFORMATION", dialect::lanman2)},
    {0x0D, refused("CREATE_DIRECTORY", dialect::lanman2)},
};

// Every slot of k_by_code starts pointing here, so a code without a row still resolves to a
// command named "?" with no handler instead of to null.
constexpr tb1s_command k_no_command = {.name = "?", .fn = nullptr};

// Built at compile time by an immediately invoked lambda. It has 256 slots, one for each value of
// a uint8_t code, so indexing by any code stays in range.
constexpr std::array<const tb1s_command *, 256> k_by_code = [] {
    // The value-initialized array starts as all null pointers, so the fill loop below must run
    // before any row is placed.
    std::array<const tb1s_command *, 256> t{};
    // The loop variable is a reference to each slot's pointer, so assigning through it fills the
    // array itself rather than a copy.
    for (const tb1s_command *&c : t)
        c = &k_no_command;
    // Rows are placed after the fill, so each listed code overrides the "?" default. For example,
    // code 0x34 ends up pointing at FIND_CLOSE2's row, while an unlisted code such as 0x11 keeps
    // &k_no_command.
    for (const row &r : k_rows)
        t[r.code] = &r.c;
    // The array is returned by value into k_by_code. Its pointers still refer to k_rows and
    // k_no_command, which outlive it.
    return t;
}();

}  // namespace

// A single array index, so the lookup costs the same for any code and never returns null. Callers
// distinguish unknown codes by the null fn and the "?" name.
const tb1s_command *tb1s_command_row(uint8_t code) { return k_by_code[code]; }

// A linear scan over k_trans2_rows' nine entries is enough for a table this small. A subcommand
// without a row, such as 0x04 or 0x09, returns null, and callers must check for that.
const tb1s_command *tb1s_trans2_row(uint32_t sub)
{
    // Stops at the first matching row, so if a code appeared twice here the earlier row would win.
    // In k_by_code, by contrast, the later row wins.
    for (const row &r : k_trans2_rows) {
        // r.code is promoted to uint32_t for the comparison, so only subcommands from 0x00 to 0xFF
        // can ever match.
        if (r.code == sub)
            return &r.c;
    }
    // This lookup returns null where tb1s_command_row would return &k_no_command, so the two
    // lookups report an unknown code in different ways.
    return nullptr;
}

}  // namespace tb1s
