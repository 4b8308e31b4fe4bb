// READ_ANDX: bytes of a file opened by NT_CREATE_ANDX. Each request opens
// the host file by its canonical path, checks that what it opened lies in
// the share, reads and closes it again, so a read sees the file as it is on
// disk at that moment. On the srvsvc pipe it returns the answers waiting
// there, a fragment at a time.
#include "cfg/stats.h"
#include "cmd/files/files.h"
#include "cmd/trans/pipe.h"

namespace tb1s {

namespace {

constexpr uint32_t k_read_cap = 65280;  // most bytes one reply carries
// From the reply's WordCount byte: the ByteCount after the 24 word bytes,
// and the data after the ByteCount and a pad byte.
constexpr uint64_t k_bcc_at = 1 + 24;
constexpr uint32_t k_data_at = 1 + 24 + 2 + 1;

// The most one reply may carry in this session: the client's buffer less
// room for the reply around the data, 4096 while the client has announced
// no usable buffer size.
uint32_t read_limit(const tb1s_session *s)
{
    uint32_t v = s->client_bufsize;
    uint32_t lim = v > 64 ? v - 64 : 4096;
    return lim < k_read_cap ? lim : k_read_cap;
}

// The words of the reply with DataLength 0, the ByteCount and the pad
// byte; the data is appended after it and the counts patched by set_len.
void reply_words(tb1s_reply *rep)
{
    rep->wc = 12;
    tb1s_buf *b = &rep->buf;
    w32(b, 0x000000FF);  // no further command
    w16(b, 0xFFFF);      // Available
    w16(b, 0);           // DataCompactionMode
    w16(b, 0);           // Reserved
    w16(b, 0);           // DataLength
    w16(b, uint32_t(rep->seg) + k_data_at);  // DataOffset, from the header start
    w16(b, 0);           // DataLengthHigh
    w64(b, 0);           // Reserved
    w16(b, 1);           // ByteCount: the pad byte
    tb1s_buf_byte(b, 0); // pad
}

// Records n data bytes in DataLength and ByteCount.
void set_len(tb1s_reply *rep, uint32_t n)
{
    rep_patch16(rep, rep->seg + 1 + 10, n);  // DataLength, word byte 10
    rep_patch16(rep, rep->seg + k_bcc_at, n + 1);
}

void end_of_file(tb1s_session *s, tb1s_reply *rep)
{
    rep_error(s, rep, NT_STATUS_END_OF_FILE);
    reply_words(rep);
}

// The next bytes of the answers waiting in the pipe, at most to the end of
// the current fragment. As for a message-mode pipe, BUFFER_OVERFLOW says
// that the fragment goes on.
void pipe_read(tb1s_session *s, tb1s_reply *rep, tb1s_file *f, uint32_t max)
{
    bool more = false;
    reply_words(rep);
    uint32_t count = pipe_take(f, max < read_limit(s) ? max : read_limit(s), &rep->buf, &more);
    set_len(rep, count);
    if (more)
        rep_error(s, rep, NT_STATUS_BUFFER_OVERFLOW, TB1S_DOS_MORE_DATA);
}

// The fields of the request that decide the read.
struct read_req {
    uint64_t offset;
    uint32_t max;
};

// Reads the 10 or 12 request words. false when they are not all there.
bool read_words(const tb1s_req *req, read_req *r)
{
    tb1s_rd w = req->words;
    rd_u32(&w);  // AndX: chains are not followed
    rd_u16(&w);  // FID: dispatch has found the file
    r->offset = rd_u32(&w);
    r->max = rd_u16(&w);
    rd_u16(&w);  // MinCountOfBytesToReturn
    rd_u32(&w);  // Timeout or MaxCountHigh: a reply never carries more than k_read_cap
    rd_u16(&w);  // Remaining
    if (req->wc == 12)
        r->offset |= uint64_t(rd_u32(&w)) << 32;
    return !w.err;
}

// Reads count bytes at offset from the open host file into the reply,
// behind its words: room for the data is made in the reply and the file is
// read straight into it, and the reply is cut back to what was read. The
// bytes read, or -1 after a read error (the reply is then cut to its header).
int64_t read_into(tb1s_reply *rep, tb1s_fs_file *h, uint64_t offset, uint32_t count)
{
    uint64_t start = rep->buf.len;
    uint8_t *dst = tb1s_buf_extend(&rep->buf, count);
    if (!dst)
        return 0;  // no room for the data: the reply goes out with what it holds
    uint32_t got = 0;
    while (got < count) {
        int32_t r = tb1s_fs_pread(h, offset + got, dst + got, int32_t(count - got));
        if (r < 0) {
            rep_cut(rep, rep->seg + 1);
            return -1;
        }
        if (r == 0)
            break;
        got += uint32_t(r);
    }
    rep_cut(rep, start + got);
    return got;
}

// A read of a file: the file is opened again for every read; one that is
// gone, is now a folder, cannot be read or now lies outside the share (a
// folder on its path swapped for a link) is refused (with the DOS pair 1/5
// of reads).
void file_read(tb1s_session *s, tb1s_reply *rep, const tb1s_file *f, const read_req &r)
{
    uint32_t count = r.max < read_limit(s) ? r.max : read_limit(s);
    tb1s_fs_file *h = tb1s_vfs_open(&f->share, f->path, nullptr);
    if (!h) {
        rep_error(s, rep, NT_STATUS_ACCESS_DENIED, TB1S_DOS_NO_ACCESS);
        return;
    }
    if (count == 0) {
        tb1s_fs_close(h);
        end_of_file(s, rep);
        return;
    }
    reply_words(rep);
    int64_t got = read_into(rep, h, r.offset, count);
    tb1s_fs_close(h);
    if (got < 0) {
        rep_error(s, rep, NT_STATUS_ACCESS_DENIED, TB1S_DOS_NO_ACCESS);
        return;
    }
    if (rep->buf.oom || rep->buf.len < rep->seg + k_bcc_at + 2)
        return;
    if (got == 0) {  // at or past the end: the words already say DataLength 0
        rep_error(s, rep, NT_STATUS_END_OF_FILE);
        return;
    }
    set_len(rep, uint32_t(got));
    sess_stat(s, STAT_READS, 1);
}

}  // namespace

// The request's TID is not compared with the tree of the open.
void cmd_read_andx(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    read_req r{};
    if ((req->wc != 10 && req->wc != 12) || !read_words(req, &r)) {
        rep_error(s, rep, NT_STATUS_INVALID_PARAMETER);
        return;
    }
    tb1s_file *f = req->file;
    if (f->pipe) {
        if (f->out_pos < f->out.len)
            pipe_read(s, rep, f, r.max);
        else
            rep_error(s, rep, NT_STATUS_NOT_SUPPORTED);
        return;
    }
    if (f->dir) {
        rep_error(s, rep, NT_STATUS_FILE_IS_A_DIRECTORY);
        return;
    }
    file_read(s, rep, f, r);
}

}  // namespace tb1s
