// The sizes that several modules share: names, paths and the areas they are
// copied into. Each area is its limit plus the NUL, and the relations the
// code relies on (a host path holds a share root, a separator and a
// share-relative path) are checked here, so a limit cannot be raised in one
// place and silently overrun another.
#pragma once

#include <cstdint>

namespace tb1s {

inline constexpr int32_t TB1S_SHARE_NAME_MAX = 80;     // bytes of a share name
inline constexpr int32_t TB1S_ACCOUNT_NAME_MAX = 128;  // bytes of a user name
inline constexpr int32_t TB1S_PASSWORD_MAX = 256;      // bytes of a password

// The canonical host path of a share's root (and of a link's target, which
// must lie inside one).
inline constexpr int32_t TB1S_SHARE_PATH_MAX = 1024;
// A share-relative path as the validator leaves it.
inline constexpr int32_t TB1S_VPATH_MAX = 1024;
// The validator's output area: the path, its NUL and one byte to spare.
inline constexpr int32_t TB1S_VPATH_CAP = TB1S_VPATH_MAX + 2;
// A host path of an object in a share: the root, a separator, the relative
// path and the NUL.
inline constexpr int32_t TB1S_HOST_PATH_CAP = TB1S_SHARE_PATH_MAX + 1 + TB1S_VPATH_MAX + 1;
static_assert(TB1S_HOST_PATH_CAP == 2050);

// The longest name a client may send for a path, and the area a name field
// of a request is decoded into: room for that name with its NUL and a few
// bytes beyond, so that an over-long name is seen as such by the validator
// rather than cut to a valid one.
inline constexpr int32_t TB1S_CLIENT_NAME_MAX = 2048;
inline constexpr int32_t TB1S_NAME_MAX = 2056;
static_assert(TB1S_NAME_MAX > TB1S_CLIENT_NAME_MAX + 1);
static_assert(TB1S_CLIENT_NAME_MAX >= TB1S_VPATH_MAX);

// A search pattern (the last component of a search name).
inline constexpr int32_t TB1S_PATTERN_MAX = 512;

// The UNC path of a tree connect, decoded: "\\server\" and the share name
// fit with room to spare; only the share name is used.
inline constexpr int32_t TB1S_TREE_PATH_CAP = 1032;
static_assert(TB1S_TREE_PATH_CAP > TB1S_SHARE_NAME_MAX + 64 + 4);

// The NTLMv2 blob after the 16-byte proof, and so the longest NTLMv2
// response served. A response of that length is also kept whole as the
// tail of the signing key of a 13-word logon.
inline constexpr int32_t TB1S_NTLMV2_BLOB_MAX = 1024;
inline constexpr int32_t TB1S_NT_RESPONSE_MAX = 16 + TB1S_NTLMV2_BLOB_MAX;

}  // namespace tb1s
