// READ_ANDX, the core READ and SEEK: bytes of an open file, and its file
// pointer. Each read opens the host file by its canonical path, checks that
// what it opened lies in the share, reads and closes it again, so a read
// sees the file as it is on disk at that moment. A read that starts at or
// after the end succeeds with no bytes. On the srvsvc pipe READ_ANDX
// returns the answers waiting there, a fragment at a time.
#include "cfg/stats.h"
#include "cmd/files/files.h"
#include "cmd/trans/pipe.h"

namespace tb1s {

namespace {

// The most one reply carries without large reads: the data and its pad
// byte stay within the 16 bits of a ByteCount.
constexpr uint32_t k_read_cap = 65280;
// The length field of the frame header rep_end writes (and the runner
// reads) has 24 bits. A large read's data leaves 64 KiB of it for the
// header, the words and the answers of commands chained before it, which
// the handler also checks at run time.
constexpr uint64_t k_frame_max = 0xFFFFFF;
constexpr uint32_t k_large_read_max = 0xFF0000;
static_assert(uint64_t(k_large_read_max) + 0xFFFF <= k_frame_max, "a large read's reply fits one frame");
static_assert(k_large_read_max >= (uint32_t(1) << 20), "large reads reach 1 MiB");
// A read of more than this holds its reply's storage from the world's
// memory budget while the reply is built and sent.
constexpr uint32_t k_unheld_read = 65536;
// A Timeout (the field's meaning before large reads) of "wait forever";
// never a count.
constexpr uint32_t k_timeout_forever = 0xFFFFFFFF;
// From the reply's WordCount byte: the ByteCount after the 24 word bytes,
// and the data after the ByteCount and a pad byte.
constexpr uint64_t k_bcc_at = 1 + 24;
constexpr uint32_t k_data_at = 1 + 24 + 2 + 1;
constexpr uint32_t k_seek_from_start = 0, k_seek_from_current = 1, k_seek_from_end = 2;

// The most one reply may carry in this session without large reads: the
// client's buffer less room for the reply around the data, 4096 while the
// client has announced no usable buffer size.
uint32_t read_limit(const tb1s_session *s)
{
    uint32_t v = s->client_bufsize;
    uint32_t lim = v > 64 ? v - 64 : 4096;
    return lim < k_read_cap ? lim : k_read_cap;
}

// The storage a reply buffer of len bytes takes: tb1s_buf grows to 256
// times a power of two, one byte beyond its content included.
uint64_t storage_for(uint64_t len)
{
    uint64_t cap = 256;
    while (cap < len + 1)
        cap *= 2;
    return cap;
}

// The words of the READ_ANDX answer with DataLength 0, the ByteCount and
// the pad byte; the data is appended after it and the counts patched by
// set_len.
void reply_words(tb1s_reply *rep)
{
    rep->wc = 12;
    tb1s_buf *b = &rep->buf;
    rep_andx_none(rep);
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

// Records n data bytes in DataLength, DataLengthHigh and ByteCount. The
// ByteCount of a read longer than it can count says as much as it can: its
// largest value (the client takes the length from the words).
void set_len(tb1s_reply *rep, uint32_t n)
{
    rep_patch16(rep, rep->seg + 1 + 10, n & 0xFFFF);  // DataLength, word byte 10
    rep_patch16(rep, rep->seg + 1 + 14, n >> 16);     // DataLengthHigh, word byte 14
    rep_patch16(rep, rep->seg + k_bcc_at, n < 0xFFFF ? n + 1 : 0xFFFF);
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

// Reads count bytes at offset from the open host file into the reply,
// behind what it holds: room for the data is made in the reply and the
// file is read straight into it, and the reply is cut back to what was
// read. The bytes read (0 at or past the end), or -1 after a read error.
int64_t read_into(tb1s_reply *rep, tb1s_fs_file *h, uint64_t offset, uint32_t count)
{
    uint64_t start = rep->buf.len;
    uint8_t *dst = tb1s_buf_extend(&rep->buf, count);
    if (!dst)
        return 0;  // no room for the data: the reply goes out with what it holds
    uint32_t got = 0;
    while (got < count) {
        int32_t r = tb1s_fs_pread(h, offset + got, dst + got, int32_t(count - got));
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += uint32_t(r);
    }
    rep_cut(rep, start + got);
    return got;
}

// Up to count bytes of the open file at offset, appended to the reply. The
// file is opened again for every read; one that is gone, is now a folder,
// cannot be read or now lies outside the share (a folder on its path
// swapped for a link) is refused (with the DOS pair 1/5 of reads), and a
// read the memory budget cannot hold gets INSUFFICIENT_RESOURCES; the
// reply is then cut back to this command's WordCount. The bytes read, or
// -1 after the refusal. A read that returns bytes moves the file pointer
// behind them and counts in `reads`.
int64_t read_file(tb1s_session *s, tb1s_reply *rep, tb1s_file *f, uint64_t offset, uint32_t count)
{
    uint64_t undo = rep->seg + 1;
    if (count > k_unheld_read && !rep_hold(s, rep, storage_for(rep->buf.len + count))) {
        rep_cut(rep, undo);
        rep_error(s, rep, NT_STATUS_INSUFFICIENT_RESOURCES);
        return -1;
    }
    tb1s_fs_file *h = tb1s_vfs_open(&f->share, f->path, nullptr);
    int64_t got = h ? (count ? read_into(rep, h, offset, count) : 0) : -1;
    if (h)
        tb1s_fs_close(h);
    if (got < 0) {
        rep_cut(rep, undo);
        rep_error(s, rep, NT_STATUS_ACCESS_DENIED, TB1S_DOS_NO_ACCESS);
        return -1;
    }
    if (got > 0) {
        f->pos = offset + uint64_t(got);
        sess_stat(s, STAT_READS, 1);
    }
    return got;
}

// The fields of a READ_ANDX request that decide the read.
struct read_req {
    uint64_t offset;
    uint64_t want;  // the count asked for, MaxCountHigh included where it counts
    uint32_t max;   // MaxCountOfBytesToReturn alone
    bool large;     // the read may pass the client's buffer size (large reads)
};

// Reads the 10 or 12 request words. false when they are not all there. In
// the 12-word form of NT LM 0.12, the dialect whose negotiate offers large
// reads, the field after MinCount is MaxCountHigh, the count's bits from 16
// up; elsewhere it is a Timeout, which reads do not wait for.
bool read_words(const tb1s_session *s, const tb1s_req *req, read_req *r)
{
    tb1s_rd w = req->words;
    rd_u32(&w);  // AndX: the engine follows the chain
    rd_u16(&w);  // FID: dispatch has found the file
    r->offset = rd_u32(&w);
    r->max = rd_u16(&w);
    rd_u16(&w);  // MinCountOfBytesToReturn
    uint32_t high = rd_u32(&w);
    rd_u16(&w);  // Remaining
    if (req->wc == 12)
        r->offset |= uint64_t(rd_u32(&w)) << 32;
    bool nt = !s->dialect_known || s->dialect == tb1s_dialect::nt;
    r->large = req->wc == 12 && nt;
    r->want = r->max;
    if (r->large && high != k_timeout_forever)
        r->want += uint64_t(high) << 16;
    return !w.err;
}

// The count a READ_ANDX serves: what was asked, within the client's buffer
// (a large read within the largest one reply carries, and within what the
// frame has left behind the answers before it).
uint32_t andx_count(const tb1s_session *s, const tb1s_reply *rep, const read_req &r)
{
    uint64_t lim = read_limit(s);
    if (r.large && r.want > lim) {
        lim = k_large_read_max;
        uint64_t used = rep->buf.len + k_data_at;
        uint64_t room = used < k_frame_max ? k_frame_max - used : 0;
        lim = lim < room ? lim : room;
    }
    return uint32_t(r.want < lim ? r.want : lim);
}

}  // namespace

// The request's TID is not compared with the tree of the open.
void cmd_read_andx(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    read_req r{};
    if ((req->wc != 10 && req->wc != 12) || !read_words(s, req, &r)) {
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
    uint32_t count = andx_count(s, rep, r);
    reply_words(rep);
    int64_t got = read_file(s, rep, f, r.offset, count);
    if (got > 0)
        set_len(rep, uint32_t(got));
}

// The core READ: Count, 4 reserved words, then the data block (buffer
// format 1, its length, the bytes). Dispatch has checked the 5 words and
// the FID.
void cmd_read(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    tb1s_rd w = req->words;
    rd_u16(&w);  // FID
    uint32_t max = rd_u16(&w);
    uint64_t offset = rd_u32(&w);
    tb1s_file *f = req->file;
    if (f->pipe || f->dir) {
        rep_error(s, rep, f->pipe ? NT_STATUS_NOT_SUPPORTED : NT_STATUS_FILE_IS_A_DIRECTORY);
        return;
    }
    uint32_t count = max < read_limit(s) ? max : read_limit(s);
    rep->wc = 5;
    tb1s_buf *b = &rep->buf;
    w16(b, 0);  // Count
    w64(b, 0);  // Reserved
    w16(b, 3);  // ByteCount: the buffer format and the length
    tb1s_buf_byte(b, 0x01);
    w16(b, 0);  // DataLength
    int64_t got = read_file(s, rep, f, offset, count);
    if (got > 0) {
        rep_patch16(rep, rep->seg + 1, uint32_t(got));
        rep_patch16(rep, rep->seg + 1 + 10, uint32_t(got) + 3);
        rep_patch16(rep, rep->seg + 1 + 10 + 2 + 1, uint32_t(got));
    }
}

// SEEK: moves the file pointer of the open file from the start, the
// pointer or the end (mode 0, 1, 2) by a signed 32-bit offset and answers
// the new position. The end is the file's size on disk now. A position
// before the start, or beyond what the 32-bit answer holds, is refused with
// INVALID_PARAMETER and leaves the pointer where it was.
void cmd_seek(tb1s_session *s, tb1s_req *req, tb1s_reply *rep)
{
    tb1s_rd w = req->words;
    rd_u16(&w);  // FID
    uint32_t mode = rd_u16(&w);
    auto by = int32_t(rd_u32(&w));
    tb1s_file *f = req->file;
    if (f->pipe || f->dir) {
        rep_error(s, rep, f->pipe ? NT_STATUS_NOT_SUPPORTED : NT_STATUS_FILE_IS_A_DIRECTORY);
        return;
    }
    int64_t from = 0;
    if (mode == k_seek_from_current) {
        from = int64_t(f->pos);
    } else if (mode == k_seek_from_end) {
        tb1s_fstat st{};
        tb1s_fs_file *h = tb1s_vfs_open(&f->share, f->path, &st);
        if (!h) {
            rep_error(s, rep, NT_STATUS_ACCESS_DENIED, TB1S_DOS_NO_ACCESS);
            return;
        }
        tb1s_fs_close(h);
        from = int64_t(st.size);
    } else if (mode != k_seek_from_start) {
        rep_error(s, rep, NT_STATUS_INVALID_PARAMETER);
        return;
    }
    int64_t to = from + by;
    if (to < 0 || to > int64_t(UINT32_MAX)) {
        rep_error(s, rep, NT_STATUS_INVALID_PARAMETER);
        return;
    }
    f->pos = uint64_t(to);
    rep->wc = 2;
    w32(&rep->buf, uint32_t(to));
    w16(&rep->buf, 0);  // ByteCount
}

}  // namespace tb1s
