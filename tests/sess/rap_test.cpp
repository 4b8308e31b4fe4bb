// RAP over \PIPE\LANMAN: which transactions reach it, the share list in a
// receive buffer of any size, the information calls and their levels, and
// the answer to calls that are not served.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "conn.h"
#include "files.h"
#include "trans2.h"

using namespace tb1s;

using namespace tb1s_test;

namespace {

// k_ipc carries the RAP pipe; k_disk is a disk tree on which the pipe name is not served.
constexpr uint16_t k_ipc = 0x0803, k_disk = 0x0801;

// A TRANSACTION named `name` (UTF-16 after a pad byte when Unicode, else
// ASCII), no setup words, the parameter block at the next 4-byte boundary.
smb1_request rap_req(const bytes &params, uint16_t max_params = 8, uint16_t max_data = 0xFFFF,
                     bool unicode = true, const std::string &name = "\\PIPE\\LANMAN", uint16_t tid = k_ipc)
{
    smb1_request r;
    r.cmd = 0x25;
    r.tid = tid;
    // 0x8000 of FLAGS2 marks Unicode; both forms ask for NT status codes with 0x4000.
    r.flags2 = unicode ? 0xC001 : 0x4001;
    uint32_t before = 32 + 1 + 28 + 2;  // 65: first byte after ByteCount
    le d;
    if (unicode)
        d.u8(0).utf16(name);
    else
        d.ascii(name);
    uint32_t poff = before + uint32_t(d.b.size());
    // ParameterOffset counts from the header start and is padded with zero bytes up to a multiple
    // of 4.
    while (poff % 4) {
        d.u8(0);
        poff++;
    }
    d.raw(params);
    uint32_t n = uint32_t(params.size());
    // The 14 words in TRANSACTION order: TotalParameterCount, TotalDataCount, MaxParameterCount,
    // MaxDataCount, MaxSetupCount, a reserved byte, Flags, Timeout, a reserved word,
    // ParameterCount, ParameterOffset, DataCount 0, DataOffset 0, SetupCount 0 and a reserved
    // byte; the call goes whole in one message.
    r.words = le().u16(n).u16(0).u16(max_params).u16(max_data).u8(0).u8(0).u16(0).u32(0).u16(0)
                  .u16(n).u16(poff).u16(0).u16(0).u8(0).u8(0);
    r.data = d;
    return r;
}

// The parameters of a call: opcode, descriptors, the call's own.
bytes call(uint16_t opcode, const std::string &pdesc, const std::string &ddesc, const bytes &own)
{
    // ascii() appends the NUL that ends each descriptor, as the 16-byte server name check below
    // shows, so the call's own parameters follow right after.
    return le().u16(opcode).ascii(pdesc).ascii(ddesc).raw(own);
}

// The parsed answer to one RAP call; status and converter stay 0xFFFF when no RAP parameters came
// back.
struct answer {
    uint32_t smb_status = 0;
    bool framed = false;
    uint32_t status = 0xFFFF, converter = 0xFFFF;
    // rest is what follows the 4 bytes of status and converter: the counts of the call.
    bytes rest, data;  // parameters after status and converter; data
    // messages counts raw replies before join_parts merges the pieces of one transaction reply.
    size_t messages = 0;
};

struct rig : session_rig {
    rig()
    {
        add_tree(s, k_ipc, "IPC$", true);
        add_tree(s, k_disk, "data");
    }
    answer ask(const smb1_request &r)
    {
        // Only the writes made by this request count, so one rig can serve several calls in a row.
        size_t before = c.writes.size();
        bytes m = smb1_message(r);
        sess_serve(s, m.data(), m.size());
        std::vector<smb1_reply> sent = replies_of(std::vector<bytes>(c.writes.begin() + long(before), c.writes.end()));
        answer a;
        a.messages = sent.size();
        std::vector<smb1_reply> one = join_parts(sent);
        // When the replies do not join into exactly one, the answer keeps its defaults: framed
        // false and status 0xFFFF.
        if (one.size() != 1)
            return a;
        t2_reply t = t2_parse(one[0]);
        a.smb_status = t.status;
        a.framed = t.framed;
        // Fewer than 4 parameter bytes, as in a plain SMB error, leave status and converter at
        // 0xFFFF.
        if (t.params.size() >= 4) {
            a.status = ld16le(t.params.data());
            a.converter = ld16le(t.params.data() + 2);
            a.rest.assign(t.params.begin() + 4, t.params.end());
        }
        a.data = t.data;
        return a;
    }
};

// A string the data points to: "" for a null pointer, "<outside>" for one
// that points beyond the data or has no NUL there.
std::string str_at(const bytes &data, uint32_t ptr)
{
    if (ptr == 0)
        return "";
    // A RAP pointer keeps the offset into the data in its low 16 bits; the high word is dropped,
    // which matches a converter of 0.
    uint32_t off = ptr & 0xFFFF;
    // memchr bounds the search, so a string with no NUL inside the data reads as "<outside>"
    // instead of running past the buffer.
    const void *nul = off < data.size() ? std::memchr(data.data() + off, 0, data.size() - off) : nullptr;
    if (!nul)
        return "<outside>";
    return std::string(reinterpret_cast<const char *>(data.data() + off));
}

// share_info_1 entries as "name/type/remark".
std::vector<std::string> entries_1(const bytes &data, uint32_t n)
{
    std::vector<std::string> out;
    // A share_info_1 entry is 20 bytes: a 13-byte name, a pad byte, the type word at 14 and the
    // remark pointer at 16; the loop stops at n or where the data ends.
    for (uint32_t i = 0; i < n && 20 * i + 20 <= data.size(); i++) {
        const uint8_t *e = data.data() + 20 * i;
        // strnlen keeps a name that fills all 13 bytes from running into the pad and type bytes.
        std::string name(reinterpret_cast<const char *>(e), strnlen(reinterpret_cast<const char *>(e), 13));
        EXPECT_EQ(e[12], 0) << "entry " << i << ": the name field ends with a NUL";
        out.push_back(name + "/" + std::to_string(ld16le(e + 14)) + "/" + str_at(data, ld32le(e + 16)));
    }
    return out;
}

struct shares_fixture {
    temp_dir d;
    share_set shares;
    shares_fixture()
    {
        // 12 bytes is the longest name the answers can carry; "café" is 5 bytes.
        for (const char *n : {"data", "second", "docs-archive", "docs-archives", "caf\xC3\xA9", "twelve_bytes"})
            EXPECT_EQ(shares.add(n, d.path), 0) << n;
    }
};

// The expected order is by the bytes of the names, not the order of add, with "docs-archives" left
// out for its 13 bytes and IPC$ last with type 3; the remarks take 16 bytes and 12 with their
// NULs.
const std::vector<std::string> k_all = {"caf\xC3\xA9/0/read-only share", "data/0/read-only share",
                                        "docs-archive/0/read-only share", "second/0/read-only share",
                                        "twelve_bytes/0/read-only share", "IPC$/3/IPC Service"};

// An entry is returned only with its remark, so the first needs 36 bytes and each next 20 plus its
// remark; 234 is ERROR_MORE_DATA.
TEST(Rap, ShareEnumInBuffersOfEverySize)
{
    shares_fixture f;
    struct row {
        const char *what;
        uint16_t receive, max_data;
        uint32_t status;
        uint32_t returned;
    } rows[] = {
        {"everything fits", 4096, 0xFFFF, 0, 6},
        {"exactly: 6 entries, 5 remarks of 16 and one of 12", 6 * 20 + 5 * 16 + 12, 0xFFFF, 0, 6},
        {"one byte less", 6 * 20 + 5 * 16 + 11, 0xFFFF, 234, 5},
        {"40 bytes: one entry and its remark", 40, 0xFFFF, 234, 1},
        {"35 bytes: not even one", 35, 0xFFFF, 234, 0},
        {"an empty buffer", 0, 0xFFFF, 234, 0},
        {"MaxDataCount below the receive buffer decides", 4096, 60, 234, 1},
    };
    for (const row &r : rows) {
        rig g;
        // Opcode 0 with "WrLeh" and "B13BWz" is the share enumeration at level 1;
        // MaxParameterCount 8 holds status, converter, EntriesReturned and EntriesAvailable.
        answer a = g.ask(rap_req(call(0, "WrLeh", "B13BWz", le().u16(1).u16(r.receive)), 8, r.max_data));
        ASSERT_TRUE(a.framed) << r.what;
        EXPECT_EQ(a.smb_status, 0u) << r.what;
        EXPECT_EQ(a.status, r.status) << r.what;
        EXPECT_EQ(a.converter, 0u) << r.what;
        ASSERT_EQ(a.rest.size(), 4u) << r.what;
        EXPECT_EQ(ld16le(a.rest.data()), r.returned) << r.what << ": EntriesReturned";
        // EntriesAvailable stays 6 however few entries fit.
        EXPECT_EQ(ld16le(a.rest.data() + 2), 6) << r.what << ": EntriesAvailable";
        // The data never passes the smaller of receive buffer and MaxDataCount: 60 bytes hold one
        // entry (36) but not two (72).
        EXPECT_LE(a.data.size(), std::min(r.receive, r.max_data)) << r.what;
        std::vector<std::string> want(k_all.begin(), k_all.begin() + r.returned);
        // The returned entries are the first ones of the full list, so a short buffer cuts from
        // the end.
        EXPECT_EQ(entries_1(a.data, r.returned), want) << r.what;
    }
}

TEST(Rap, ShareEnumLevelsAndFaults)
{
    shares_fixture f;
    rig g;
    // Level 0 with descriptor "B13" answers bare 13-byte names, 6 of them, in the same order as
    // level 1.
    answer zero = g.ask(rap_req(call(0, "WrLeh", "B13", le().u16(0).u16(4096))));
    EXPECT_EQ(zero.status, 0u);
    ASSERT_EQ(zero.data.size(), 6u * 13) << "level 0: the names alone";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(zero.data.data() + 13)), "data");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(zero.data.data() + 5 * 13)), "IPC$");

    struct row {
        const char *what;
        bytes params;
        // 124 is ERROR_INVALID_LEVEL and 87 ERROR_INVALID_PARAMETER; a missing receive length or
        // an extra descriptor letter makes a bad request.
        uint32_t status;
    } rows[] = {
        {"level 2", call(0, "WrLeh", "B13BWzWWWzB9B", le().u16(2).u16(4096)), 124},
        {"no receive buffer length", call(0, "WrLeh", "B13BWz", le().u16(1)), 87},
        {"another parameter descriptor", call(0, "WrLehK", "B13BWz", le().u16(1).u16(4096)), 87},
    };
    for (const row &r : rows) {
        answer a = g.ask(rap_req(r.params));
        EXPECT_EQ(a.status, r.status) << r.what;
        // Even on a fault the answer carries the 4 bytes of counts the descriptor announces.
        EXPECT_EQ(a.rest.size(), 4u) << r.what << ": the call's answer parameters, zero";
        EXPECT_TRUE(a.data.empty()) << r.what;
    }
}

TEST(Rap, ShareGetInfo)
{
    shares_fixture f;
    struct row {
        const char *what;
        std::string name;
        uint16_t level, receive;
        uint32_t status;
        std::string entry;  // name/type/remark, empty for no data
        // available is what the whole entry needs: 20 fixed bytes plus a 16-byte remark for a disk
        // share or 12 for IPC$; 2310 answers an unknown or too long name, 2123 a buffer below the
        // fixed part.
        uint16_t available;
    } rows[] = {
        {"a share", "data", 1, 1024, 0, "data/0/read-only share", 36},
        {"another letter case", "DATA", 1, 1024, 0, "data/0/read-only share", 36},
        {"IPC$", "ipc$", 1, 1024, 0, "IPC$/3/IPC Service", 32},
        {"a name of 13 bytes cannot be answered", "docs-archives", 1, 1024, 2310, "", 0},
        {"an unknown share", "nosuch", 1, 1024, 2310, "", 0},
        {"level 2", "data", 2, 1024, 124, "", 0},
        {"room for the fixed part only: no remark", "data", 1, 20, 234, "data/0/", 36},
        {"no room for the fixed part", "data", 1, 19, 2123, "", 36},
    };
    for (const row &r : rows) {
        rig g;
        // Opcode 1 with "zWrLh" takes the share name, level and receive length, matched without
        // case; MaxParameterCount 6 holds status, converter and TotalBytesAvailable.
        answer a = g.ask(rap_req(call(1, "zWrLh", "B13BWz", le().ascii(r.name).u16(r.level).u16(r.receive)), 6));
        EXPECT_EQ(a.status, r.status) << r.what;
        ASSERT_EQ(a.rest.size(), 2u) << r.what;
        EXPECT_EQ(ld16le(a.rest.data()), r.available) << r.what << ": TotalBytesAvailable";
        // At most one entry can come back; empty data means none, and with exactly 20 bytes the
        // remark pointer is null.
        std::vector<std::string> got = entries_1(a.data, a.data.empty() ? 0 : 1);
        EXPECT_EQ(got.empty() ? "" : got[0], r.entry) << r.what;
        EXPECT_LE(a.data.size(), r.receive) << r.what;
    }
}

TEST(Rap, ServerAndWorkstation)
{
    rig g;
    // A 20-character server name, longer than the 16-byte field of levels 0 and 1.
    std::strcpy(g.s->opts.server_name, "A-SERVER-NAME-OF-20C");
    std::strcpy(g.s->opts.workgroup, "OFFICE");
    answer l0 = g.ask(rap_req(call(13, "WrLh", "B16", le().u16(0).u16(1024)), 6));
    EXPECT_EQ(l0.status, 0u);
    // Level 0's "B16" field holds the first 15 bytes and a NUL; TotalBytesAvailable is 16.
    EXPECT_EQ(to_hex(l0.data), to_hex(le().ascii("A-SERVER-NAME-O"))) << "15 bytes and a NUL";
    EXPECT_EQ(ld16le(l0.rest.data()), 16);

    answer l1 = g.ask(rap_req(call(13, "WrLh", "B16BBDz", le().u16(1).u16(1024)), 6));
    EXPECT_EQ(l1.status, 0u);
    // 26 fixed bytes (name, major and minor version, type, comment pointer) and the 22-byte
    // comment with its NUL.
    ASSERT_EQ(l1.data.size(), 26u + 22);
    EXPECT_EQ(l1.data[16], 6);
    EXPECT_EQ(l1.data[17], 1);
    EXPECT_EQ(ld32le(l1.data.data() + 18), 0x1003u) << "workstation, server, NT";
    EXPECT_EQ(str_at(l1.data, ld32le(l1.data.data() + 22)), "read-only file server");

    // Level 10 of the workstation call: pointers at 0, 4 and 8, version bytes at 12 and 13,
    // pointers at 14 and 18; the first carries the full 20-character name, unlike the fixed field
    // of the server call.
    answer wk = g.ask(rap_req(call(63, "WrLh", "zzzBBzz", le().u16(10).u16(1024)), 6));
    EXPECT_EQ(wk.status, 0u);
    ASSERT_EQ(wk.data.size() >= 22, true);
    std::vector<std::string> vals;
    for (size_t off : {0, 4, 8, 14, 18})
        vals.push_back(str_at(wk.data, ld32le(wk.data.data() + off)));
    EXPECT_EQ(vals, (std::vector<std::string>{"A-SERVER-NAME-OF-20C", "", "OFFICE", "OFFICE", ""}));
    EXPECT_EQ(wk.data[12], 6);
    EXPECT_EQ(wk.data[13], 1);

    // Level 2 of the server call and level 0 of the workstation call are refused with
    // ERROR_INVALID_LEVEL and no data.
    for (auto [opcode, pdesc, level] : {std::tuple{13, "WrLh", 2}, std::tuple{63, "WrLh", 0}}) {
        answer a = g.ask(rap_req(call(uint16_t(opcode), pdesc, "B16", le().u16(uint32_t(level)).u16(1024)), 6));
        EXPECT_EQ(a.status, 124u) << opcode;
        EXPECT_TRUE(a.data.empty()) << opcode;
    }
}

// Calls that are not served: ERROR_NOT_SUPPORTED, with the answer
// parameters the request's descriptor announces (zero), and no data.
TEST(Rap, CallsNotServed)
{
    rig g;
    struct row {
        const char *what;
        bytes params;
        // rest is the count of zero answer bytes the parameter descriptor announces; descriptors
        // that cannot be read announce none.
        size_t rest;
    } rows[] = {
        {"NetPrintQEnum", call(69, "WrLeh", "B13", le().u16(0).u16(1024)), 4},
        {"NetServerEnum2", call(104, "WrLehDz", "B16BBDz", le().u16(1).u16(1024).u32(0xFFFFFFFF).ascii("")), 4},
        {"a descriptor with i and g3", call(200, "Wig3", "", le().u16(1)), 7},
        {"opcode 0x7FFF, empty descriptors", call(0x7FFF, "", "", {}), 0},
        {"descriptors without their NULs", le().u16(1).raw({'W', 'r'}), 0},
        {"one byte of parameters", le().u8(0), 0},
        {"no parameters at all", {}, 0},
    };
    for (const row &r : rows) {
        // MaxParameterCount 16 leaves room for the 7 bytes of the "Wig3" row after status and
        // converter.
        answer a = g.ask(rap_req(r.params, 16));
        EXPECT_EQ(a.smb_status, 0u) << r.what;
        // 50 is ERROR_NOT_SUPPORTED, reported inside a successful transaction.
        EXPECT_EQ(a.status, 50u) << r.what;
        EXPECT_EQ(a.rest, bytes(r.rest, 0)) << r.what;
        EXPECT_TRUE(a.data.empty()) << r.what;
    }
}

// Which transactions are RAP calls, and the request's limits.
TEST(Rap, RoutingAndLimits)
{
    shares_fixture f;
    bytes enum_call = call(0, "WrLeh", "B13BWz", le().u16(1).u16(4096));
    // The name is matched without case in Unicode and ASCII; other names and other trees get
    // NOT_SUPPORTED with no RAP answer, and MaxParameterCount 6 cannot hold the enumeration's 8
    // answer bytes.
    struct row {
        const char *what;
        smb1_request r;
        uint32_t smb_status;
        uint32_t status;  // RAP status, 0xFFFF for no RAP answer
    } rows[] = {
        {"Unicode name", rap_req(enum_call), 0, 0},
        {"ASCII name", rap_req(enum_call, 8, 0xFFFF, false), 0, 0},
        {"lower case", rap_req(enum_call, 8, 0xFFFF, true, "\\pipe\\lanman"), 0, 0},
        {"another name is no RAP call", rap_req(enum_call, 8, 0xFFFF, true, "\\PIPE\\LANMANX"),
         NT_STATUS_NOT_SUPPORTED, 0xFFFF},
        {"on a disk tree", rap_req(enum_call, 8, 0xFFFF, true, "\\PIPE\\LANMAN", k_disk), NT_STATUS_NOT_SUPPORTED,
         0xFFFF},
        {"on no tree", rap_req(enum_call, 8, 0xFFFF, true, "\\PIPE\\LANMAN", 0x0999), NT_STATUS_BAD_NETWORK_NAME,
         0xFFFF},
        {"MaxParameterCount below the answer's 8", rap_req(enum_call, 6), NT_STATUS_INVALID_PARAMETER, 0xFFFF},
    };
    for (const row &r : rows) {
        rig g;
        answer a = g.ask(r.r);
        EXPECT_EQ(a.smb_status, r.smb_status) << r.what;
        EXPECT_EQ(a.status, r.status) << r.what;
    }

    // A long share list to a client with a small buffer: several messages.
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(f.shares.add(numbered("s", i), f.d.path), 0);
    // 200 more shares make 206 entries: 205 disk shares with 16-byte remarks and IPC$ with 12,
    // 206*20 + 205*16 + 12 = 7412 bytes.
    rig g;
    // A client buffer of 1024 bytes splits the transaction reply into several messages, 8 for this
    // data, which ask() joins before parsing.
    g.s->client_bufsize = 1024;
    answer a = g.ask(rap_req(call(0, "WrLeh", "B13BWz", le().u16(1).u16(0xFFFF))));
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(ld16le(a.rest.data()), 206);
    EXPECT_EQ(a.data.size(), 206u * 20 + 205 * 16 + 12);
    EXPECT_EQ(a.messages, 8u);
    // IPC$ stays last however many disk shares come before it.
    EXPECT_EQ(entries_1(a.data, 206).back(), "IPC$/3/IPC Service");
}

}  // namespace
