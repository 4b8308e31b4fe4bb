// CLOSE and FLUSH: the end of an open, and the flush that a read-only
// server has nothing to do for.
#include "cmd/files/files.h"

namespace tb1s {

// CLOSE: releases the open file of the FID; an unknown FID is no error.
void cmd_close(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    tb1s_rd w = req->words;
    uint32_t fid = rd_u16(&w);
    rd_u32(&w);  // LastTimeModified: nothing is written, so nothing to set
    if (w.err) {
        rep_error(s, rep, NT_STATUS_INVALID_PARAMETER, TB1S_DOS_INVALID);
        return;
    }
    if (tb1s_file *f = file_find(s, fid))
        file_close(s, f);
    rep->wc = 0;
    w16(&rep->buf, 0);  // ByteCount
}

// FLUSH: nothing is written, so there is nothing to flush. The reply has
// no words (WordCount 0, ByteCount 0).
void cmd_flush(tb1s_session *, tb1s_req *, tb1s_reply *) {}

}  // namespace tb1s
