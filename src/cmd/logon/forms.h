// The dialects NEGOTIATE serves and the answer forms of the older ones
// (negotiate_old.cpp); the NT LM 0.12 forms live with the dialect choice
// (negotiate.cpp). Internal to the logon group.
#pragma once

#include <cstdint>

#include "sess/dispatch.h"

namespace tb1s {

// The shape of a dialect's NEGOTIATE answer.
enum class tb1s_nego_form : uint8_t {
    nt,        // 17 words: NT LM 0.12, with or without extended security
    lanman,    // 13 words: security mode, buffer size, time and zone, the challenge
    lanman21,  // the same, and the domain name after the challenge
    core,      // 1 word: the dialect index
};

// A dialect the server serves: its string, which the client's list must
// hold exactly (in any ASCII letter case), the dialect the session then
// speaks, its rank (the newest wins; equal ranks are spellings of one
// dialect) and its answer's form.
struct tb1s_dialect_row {
    const char *name;
    tb1s_dialect dialect;
    uint8_t rank;
    tb1s_nego_form form;
};

// The LANMAN answer for the dialect at `index` of the client's list, at
// Unix time t: user-level security, passwords encrypted with the session's
// challenge, or in clear when s->clear_passwords (no challenge then), the
// server's local time and zone; `domain` adds the workgroup after the
// challenge (LANMAN2.1).
void nego_lanman(tb1s_session *s, tb1s_reply *rep, uint32_t index, int64_t t, bool domain);
// The core answer: the dialect index alone.
void nego_core(tb1s_reply *rep, uint32_t index);
// Replaces the prepared SMB1 reply with the SMB2 NEGOTIATE response of the
// given dialect revision; the connection ends after it.
void nego_smb2(tb1s_session *s, tb1s_reply *rep, int64_t t, uint32_t revision);
// The server identifier: FNV-1a 64 of the server name. It is the same for
// every connection to one server name and says nothing the name does not.
uint64_t nego_server_id(const tb1s_opts &o);

}  // namespace tb1s
