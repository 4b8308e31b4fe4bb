// RAP over \PIPE\LANMAN. A request's parameter block holds the call's
// number, its parameter descriptor, the descriptor of the data it wants and
// the call's parameters; the answer's parameters are the status, the
// converter and the call's own, its data the records the level lays out.
//
// Records follow their data descriptor: B13 is 13 bytes of text padded
// with NULs, B one byte, W 16 bits, D 32 bits, z a 32-bit pointer to a
// NUL-terminated string. The fixed parts of every record come first, the
// strings after them; a pointer is the string's offset in the data plus
// the converter, which is 0 here. Strings are 8-bit, whatever the request's
// encoding: names go out as the bytes the host gave them, which is what a
// client of this dialect sends back to reach a share.
#include "cmd/trans/rap.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cfg/shares.h"

namespace tb1s {

namespace {

// The LAN Manager statuses of the answers.
enum : uint32_t {
    NERR_SUCCESS = 0,
    ERROR_NOT_SUPPORTED = 50,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_INVALID_LEVEL = 124,
    ERROR_MORE_DATA = 234,
    NERR_BUF_TOO_SMALL = 2123,
    NERR_NET_NAME_NOT_FOUND = 2310,
};

constexpr char k_lanman[] = "\\PIPE\\LANMAN";
// A share name field (B13) holds 12 bytes and its NUL; a longer name cannot
// be written and is left out of the answers.
constexpr uint64_t k_share_name_max = 12;
constexpr uint64_t k_remark_max = 48;
constexpr char k_disk_remark[] = "read-only share";
constexpr char k_ipc_remark[] = "IPC Service";
static_assert(sizeof k_disk_remark - 1 <= k_remark_max && sizeof k_ipc_remark - 1 <= k_remark_max);
constexpr uint32_t k_type_disk = 0, k_type_ipc = 3;
// The version the logon's NativeOS names (Windows 6.1), and the server
// type bits of a workstation and server of the NT family.
constexpr uint32_t k_major = 6, k_minor = 1;
constexpr uint32_t k_server_type = 0x00000001 | 0x00000002 | 0x00001000;
constexpr char k_server_comment[] = "read-only file server";
constexpr uint64_t k_netbios_name_max = 15;  // a B16 name field holds 15 bytes and its NUL

// One value of a record, in the order of its descriptor: `text` for the
// B<n> and z items, `num` for B, W and D.
struct field {
    const char *text;
    uint32_t num;
};

// One call being answered.
struct call {
    tb1s_session *s;
    tb1s_rd in;          // the call's parameters, after the descriptors
    uint32_t max_data;   // MaxDataCount of the transaction
    uint32_t status;     // the RAP status
    tb1s_buf params;     // the answer's parameters after status and converter
    tb1s_buf data;
};

// One item of a descriptor: its letter and the count after it (0 for none).
struct item {
    char kind;
    uint32_t count;
};

item next_item(const char **d)
{
    item it{**d, 0};
    (*d)++;
    while (**d >= '0' && **d <= '9' && it.count < 1000)
        it.count = it.count * 10 + uint32_t(*(*d)++ - '0');
    return it;
}

uint32_t fixed_size(const char *desc)
{
    uint32_t n = 0;
    for (const char *d = desc; *d;) {
        item it = next_item(&d);
        n += it.kind == 'B' ? (it.count ? it.count : 1) : it.kind == 'W' ? 2 : 4;
    }
    return n;
}

// The bytes of a record's strings, their NULs included.
uint32_t strings_size(const char *desc, const field *f)
{
    uint32_t n = 0;
    for (const char *d = desc; *d; f++) {
        if (next_item(&d).kind == 'z')
            n += uint32_t(std::strlen(f->text)) + 1;
    }
    return n;
}

// Appends n records of nf fields each, laid out by desc: the fixed parts,
// then the strings in the same order. A string that would end beyond
// `limit` gets the pointer 0 and sets *cut; both passes decide alike.
void put_records(tb1s_buf *out, const char *desc, const field *recs, uint32_t nf, uint32_t n, uint32_t limit,
                 bool *cut)
{
    uint32_t at = n * fixed_size(desc);
    for (uint32_t r = 0; r < n; r++) {
        const field *f = recs + r * nf;
        for (const char *d = desc; *d; f++) {
            item it = next_item(&d);
            if (it.kind == 'B' && it.count) {
                uint64_t len = std::strlen(f->text);
                len = len < it.count ? len : it.count - 1;
                tb1s_buf_put(out, f->text, len);
                for (uint64_t i = len; i < it.count; i++)
                    tb1s_buf_byte(out, 0);
            } else if (it.kind == 'B') {
                tb1s_buf_byte(out, int(f->num));
            } else if (it.kind == 'W') {
                w16(out, f->num);
            } else if (it.kind == 'D') {
                w32(out, f->num);
            } else {
                uint32_t len = uint32_t(std::strlen(f->text)) + 1;
                bool fits = at + len <= limit;
                w32(out, fits ? at : 0);
                at += fits ? len : 0;
                *cut = *cut || !fits;
            }
        }
    }
    at = n * fixed_size(desc);
    for (uint32_t r = 0; r < n; r++) {
        const field *f = recs + r * nf;
        for (const char *d = desc; *d; f++) {
            if (next_item(&d).kind != 'z')
                continue;
            uint32_t len = uint32_t(std::strlen(f->text)) + 1;
            if (at + len <= limit) {
                tb1s_buf_put(out, f->text, len);
                at += len;
            }
        }
    }
}

// A NUL-terminated string parameter, at most cap - 1 bytes. false when the
// parameters end before its NUL or it is longer.
bool read_z(tb1s_rd *r, char *out, uint64_t cap)
{
    for (uint64_t i = 0; i < cap; i++) {
        uint32_t c = rd_u8(r);
        if (r->err)
            return false;
        out[i] = char(c);
        if (c == 0)
            return true;
    }
    return false;
}

// The client's receive buffer as far as MaxDataCount lets it be filled.
uint32_t room(const call *c, uint32_t receive_len) { return receive_len < c->max_data ? receive_len : c->max_data; }

// An information call's one record: NERR_BUF_TOO_SMALL when even its fixed
// part does not fit, ERROR_MORE_DATA when a string does not (its pointer
// 0); the parameter after the status is the size the whole record needs.
void info(call *c, const char *desc, const field *f, uint32_t nf, uint32_t receive_len)
{
    uint32_t limit = room(c, receive_len);
    uint32_t need = fixed_size(desc) + strings_size(desc, f);
    w16(&c->params, need);
    if (fixed_size(desc) > limit) {
        c->status = NERR_BUF_TOO_SMALL;
        return;
    }
    bool cut = false;
    put_records(&c->data, desc, f, nf, 1, limit, &cut);
    c->status = cut ? ERROR_MORE_DATA : NERR_SUCCESS;
}

// The shares a RAP answer can name: the declared ones whose names fit the
// name field, in the share list's order, then IPC$, as the srvsvc pipe
// lists them. Four fields each, as share_info_1 ("B13BWz") takes them.
std::vector<field> listable_shares(std::vector<tb1s_share> *keep)
{
    tb1s_share *list = nullptr;
    int32_t count = 0;
    if (tb1s_share_list(&list, &count) == 0 && list) {
        for (int32_t i = 0; i < count; i++) {
            if (list[i].path[0] != 0 && std::strlen(list[i].name) <= k_share_name_max)
                keep->push_back(list[i]);
        }
    }
    std::free(list);
    std::vector<field> f;
    for (const tb1s_share &sh : *keep) {
        f.insert(f.end(), {{sh.name, 0}, {"", 0}, {"", k_type_disk}, {k_disk_remark, 0}});
    }
    f.insert(f.end(), {{"IPC$", 0}, {"", 0}, {"", k_type_ipc}, {k_ipc_remark, 0}});
    return f;
}

// NetShareEnum, levels 0 (names) and 1 (name, type, remark): as many
// shares as fit with their strings, ERROR_MORE_DATA when that is not all.
// Parameters: EntriesReturned, EntriesAvailable.
void share_enum(call *c)
{
    uint32_t level = rd_u16(&c->in);
    uint32_t receive_len = rd_u16(&c->in);
    if (c->in.err || (level != 0 && level != 1)) {
        c->status = c->in.err ? ERROR_INVALID_PARAMETER : ERROR_INVALID_LEVEL;
        w32(&c->params, 0);
        return;
    }
    std::vector<tb1s_share> keep;
    std::vector<field> f = listable_shares(&keep);
    const char *desc = level == 0 ? "B13" : "B13BWz";
    uint32_t nf = level == 0 ? 1 : 4, stride = 4;
    auto total = uint32_t(f.size() / stride);
    std::vector<field> recs;
    for (uint32_t i = 0; i < total; i++)
        recs.insert(recs.end(), f.begin() + i * stride, f.begin() + i * stride + nf);
    uint32_t limit = room(c, receive_len), fixed = fixed_size(desc), used = 0, n = 0;
    while (n < total) {
        uint32_t more = fixed + strings_size(desc, recs.data() + n * nf);
        if (used + more > limit)
            break;
        used += more;
        n++;
    }
    bool cut = false;
    put_records(&c->data, desc, recs.data(), nf, n, limit, &cut);
    c->status = n < total ? ERROR_MORE_DATA : NERR_SUCCESS;
    w16(&c->params, n);
    w16(&c->params, total);
}

// NetShareGetInfo level 1 of one share by name (any letter case); a share
// the answers cannot name is not found.
void share_info(call *c)
{
    char name[TB1S_SHARE_NAME_MAX + 1];
    bool named = read_z(&c->in, name, sizeof name);
    uint32_t level = rd_u16(&c->in);
    uint32_t receive_len = rd_u16(&c->in);
    tb1s_share sh;
    if (!named || c->in.err || level != 1) {
        c->status = !named || c->in.err ? ERROR_INVALID_PARAMETER : ERROR_INVALID_LEVEL;
    } else if (tb1s_share_find(name, &sh) != 0 || std::strlen(sh.name) > k_share_name_max) {
        c->status = NERR_NET_NAME_NOT_FOUND;
    } else {
        bool ipc = sh.path[0] == 0;
        field f[] = {{sh.name, 0}, {"", 0}, {"", ipc ? k_type_ipc : k_type_disk}, {ipc ? k_ipc_remark : k_disk_remark, 0}};
        info(c, "B13BWz", f, 4, receive_len);
        return;
    }
    w16(&c->params, 0);
}

// NetServerGetInfo levels 0 (the name) and 1 (name, version, type, comment).
void server_info(call *c)
{
    uint32_t level = rd_u16(&c->in);
    uint32_t receive_len = rd_u16(&c->in);
    if (c->in.err || (level != 0 && level != 1)) {
        c->status = c->in.err ? ERROR_INVALID_PARAMETER : ERROR_INVALID_LEVEL;
        w16(&c->params, 0);
        return;
    }
    char name[k_netbios_name_max + 1] = {};
    std::memcpy(name, c->s->opts.server_name, k_netbios_name_max);
    field f[] = {{name, 0}, {"", k_major}, {"", k_minor}, {"", k_server_type}, {k_server_comment, 0}};
    info(c, level == 0 ? "B16" : "B16BBDz", f, level == 0 ? 1 : 5, receive_len);
}

// NetWkstaGetInfo level 10: the computer (this server), the user, the
// workgroup as LAN group and logon domain, the version, no other domains.
// The session keeps no account name, so the user is the empty string.
void wksta_info(call *c)
{
    uint32_t level = rd_u16(&c->in);
    uint32_t receive_len = rd_u16(&c->in);
    if (c->in.err || level != 10) {
        c->status = c->in.err ? ERROR_INVALID_PARAMETER : ERROR_INVALID_LEVEL;
        w16(&c->params, 0);
        return;
    }
    const tb1s_opts &o = c->s->opts;
    field f[] = {{o.server_name, 0}, {"", 0}, {o.workgroup, 0}, {"", k_major}, {"", k_minor}, {o.workgroup, 0},
                 {"", 0}};
    info(c, "zzzBBzz", f, 7, receive_len);
}

// The answer parameters a parameter descriptor announces (e and h 16 bits,
// i 32 bits, g bytes), zero: the shape of an answer to a call not served,
// so that a client reads the status where it expects the whole answer.
void zero_answer_params(tb1s_buf *out, const char *desc)
{
    for (const char *d = desc; *d;) {
        item it = next_item(&d);
        uint32_t n = it.kind == 'e' || it.kind == 'h' ? 2 : it.kind == 'i' ? 4 : it.kind == 'g' ? it.count + !it.count : 0;
        for (uint32_t i = 0; i < n; i++)
            tb1s_buf_byte(out, 0);
    }
}

struct rap_row {
    uint32_t opcode;
    const char *param_desc;  // the descriptor the request must carry
    void (*fn)(call *c);
};

constexpr rap_row k_calls[] = {
    {0, "WrLeh", share_enum},    // NetShareEnum
    {1, "zWrLh", share_info},    // NetShareGetInfo
    {13, "WrLh", server_info},   // NetServerGetInfo
    {63, "WrLh", wksta_info},    // NetWkstaGetInfo
};

}  // namespace

bool rap_named(const tb1s_session *s, const uint8_t *name, uint64_t n, uint64_t name_at)
{
    uint64_t step = s->unicode ? 2 : 1;
    tb1s_rd r = rd_make(name, n);
    if (s->unicode && name_at % 2 != 0)
        rd_skip(&r, 1);
    for (const char *k = k_lanman; *k; k++) {
        uint32_t c = uint32_t(rd_le(&r, int(step)));
        if (c >= 'a' && c <= 'z')
            c -= 'a' - 'A';
        if (r.err || c != uint32_t(*k))
            return false;
    }
    return rd_left(&r) < step || rd_le(&r, int(step)) == 0;
}

void rap_call(tb1s_session *s, tb1s_reply *rep, const tb1s_trans *t)
{
    call c{s, t->params, t->max_data, ERROR_NOT_SUPPORTED, {}, {}};
    uint32_t opcode = rd_u16(&c.in);
    char param_desc[32], data_desc[32];
    bool described = read_z(&c.in, param_desc, sizeof param_desc) && read_z(&c.in, data_desc, sizeof data_desc);
    const rap_row *row = nullptr;
    for (const rap_row &r : k_calls) {
        if (!c.in.err && r.opcode == opcode)
            row = &r;
    }
    if (row && described && std::strcmp(param_desc, row->param_desc) == 0) {
        row->fn(&c);
    } else {
        c.status = row ? ERROR_INVALID_PARAMETER : ERROR_NOT_SUPPORTED;
        if (described)
            zero_answer_params(&c.params, param_desc);
    }
    if (c.status != NERR_SUCCESS && c.status != ERROR_MORE_DATA)
        tb1s_buf_free(&c.data);
    tb1s_buf p{};
    w16(&p, c.status);
    w16(&p, 0);  // converter
    tb1s_buf_put(&p, c.params.data, c.params.len);
    if (p.oom || c.params.oom || c.data.oom) {
        rep_error(s, rep, NT_STATUS_INSUFFICIENT_RESOURCES);
    } else {
        rep_status(rep, 0);
        trans_blocks_reply(rep, p.data, uint32_t(p.len), c.data.data, uint32_t(c.data.len));
    }
    tb1s_buf_free(&p);
    tb1s_buf_free(&c.params);
    tb1s_buf_free(&c.data);
}

}  // namespace tb1s
