// The share and user tables. Both are guarded by the library lock; every
// reader copies whole records. "IPC$" is built in and never stored.
#pragma once

#include <cstdint>

#include "crypto/pwhash.h"
#include "util/limits.h"

namespace tb1s {

struct tb1s_share {
    char name[TB1S_SHARE_NAME_MAX + 1];  // 1..80 bytes as the host gave it
    char path[TB1S_SHARE_PATH_MAX + 1];  // canonical host path; empty for "IPC$"
    int32_t is_file;  // 1 for a single regular file
};

// A declared account. The password itself is never kept: only the keys
// made from it when the account is declared (crypto/pwhash.h).
struct tb1s_user {
    char user[TB1S_ACCOUNT_NAME_MAX + 1];  // 1..128 bytes
    tb1s_pw_keys keys;                     // of the password of 0..256 bytes
};

inline constexpr int32_t TB1S_MAX_SHARES = 256;
inline constexpr int32_t TB1S_MAX_USERS = 256;

// The tables, in order of addition; free slots are all zero bytes. Guarded by
// g_lock (cfg/opts.h), like their counts.
extern tb1s_share g_shares[TB1S_MAX_SHARES];
extern int32_t g_nshares;
extern tb1s_user g_users[TB1S_MAX_USERS];
extern int32_t g_nusers;

// The exports tbsmb1s_add_share, _remove_share, _add_user and _remove_user.
int32_t tb1s_share_add(const char *name, const char *path);
int32_t tb1s_share_remove(const char *name);
int32_t tb1s_user_add(const char *user, const char *password);
int32_t tb1s_user_remove(const char *user);

// A number that changes whenever a share or a user is added, changed or
// removed (1 at load, never 0), so that sessions holding a tree of a share,
// or a logon of a user, look again only when the tables have changed. Read
// without the lock.
uint64_t tb1s_shares_version();
uint64_t tb1s_users_version();

// 0 if found (out, when given, receives a copy), -1 if not. No message.
int tb1s_share_find(const char *name, tb1s_share *out);
// A malloc'ed array: "IPC$" first, then the shares sorted case-insensitively.
// 0, or -1 when out of memory. The caller frees the array.
int tb1s_share_list(tb1s_share **out, int32_t *count);
// Copies the name of user number idx, cut to the area's size, and its keys.
// 0, or 1 past the end (or without an area). The caller wipes the keys.
int tb1s_user_at(int32_t idx, char *name, uint64_t name_size, tb1s_pw_keys *keys);

}  // namespace tb1s
