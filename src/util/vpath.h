// Validation of client path names and search patterns. Lexical only: links
// are the business of share resolution.
//
// These run on connection threads on what a client sent, so they never
// write the host's error slot: the result says what happened, `why` (when
// given) receives a constant text saying why, and the trace gets a line.
#pragma once

#include <cstdint>

namespace tb1s {

inline constexpr int32_t TB1S_VPATH_REFUSED = -7;
inline constexpr int32_t TB1S_VPATH_NOROOM = -8;

// Whether names are also held to the rules of the Windows name space: a
// Windows host would open a device for "CON" or "lpt1.txt" in any folder,
// and a stream of a file for "file:stream", so such names never reach it.
#ifdef _WIN32
inline constexpr bool TB1S_DOS_NAME_RULES = true;
#else
inline constexpr bool TB1S_DOS_NAME_RULES = false;
#endif

// Normalises a client name (either separator) into a share-relative path:
// components joined by '/', no "." or "..", no control bytes, no trailing dot
// or space, at most 64 components of 255 bytes and 1024 bytes in all; where
// TB1S_DOS_NAME_RULES holds, no device name and no ':' either.
// 0, -7 (refused) or -8 (no output area or too small). The output is
// empty after a failure; *why (when given) is null after a success.
int32_t tb1s_vpath(const char *name, char *out, int32_t cap, const char **why = nullptr);
// A search pattern: one leaf name of at most 512 bytes. 0; -7 for a
// pattern without wildcards that names a device or a stream where
// TB1S_DOS_NAME_RULES holds (a name a client may not reach); else -1.
int32_t tb1s_pat_check(const char *pattern, const char **why = nullptr);

// 1 if the n bytes of one name component name a Windows device (CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, COM0-9 and LPT0-9 with the superscript digits
// 1-3 too), in any letter case, alone or before an extension ("nul.txt",
// "Com1.tar.gz", "CON .x"), or hold a ':' (a stream, "file:stream" or
// "file::$DATA"). Checked on every host, applied where TB1S_DOS_NAME_RULES holds.
int tb1s_dos_reserved(const char *c, int32_t n);

}  // namespace tb1s
