// What clients send as paths, end to end: a client's refused or missing
// names never reach the host's error slot (tbsmb1s_last_error keeps the
// message of the host's own last failure), and where the host is Windows,
// device and stream names answer OBJECT_NAME_INVALID in every command that
// takes a path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../net/client.h"
#include "../sess/files.h"
#include "../sess/trans2.h"
#include "smb1.h"
#include "support.h"
#include "tbsmb1s.h"
#include "util/vpath.h"

using namespace tb1s_test;

namespace {

// One request over a socket and its reply (cmd 0 when none came).
smb1_reply exchange(int fd, const smb1_request &r)
{
    smb1_reply out;
    bytes frame = smb1_frame(r);
    if (sock_send(fd, frame.data(), frame.size()) != long(frame.size()))
        return out;
    uint8_t head[4];
    if (!sock_recv_all(fd, head, 4))
        return out;
    bytes msg(size_t(head[1]) << 16 | size_t(head[2]) << 8 | head[3]);
    if (!sock_recv_all(fd, msg.data(), msg.size()) || !parse_reply(msg, &out))
        return smb1_reply{};
    return out;
}

smb1_request on(smb1_request r, uint16_t uid, uint16_t tid)
{
    r.uid = uid;
    r.tid = tid;
    return r;
}

// FIND_FIRST2 of a name at the usual level, and QUERY_PATH_INFORMATION
// (basic information) of a name.
smb1_request find_first_req(uint16_t tid, const std::string &name)
{
    return trans2_req(tid, 1, le().u16(0x16).u16(100).u16(0).u16(0x0104).u32(0).utf16(name));
}
smb1_request query_path_req(uint16_t tid, const std::string &name)
{
    return trans2_req(tid, 5, le().u16(0x0101).u32(0).utf16(name));
}

struct ClientPaths : ::testing::Test {
    temp_dir d;
    void SetUp() override
    {
        d.write("a.txt", "hello");
        d.mkdir("sub");
        ASSERT_EQ(tbsmb1s_set_option("allow_smb1", "1"), 0);
        ASSERT_EQ(tbsmb1s_set_option("guest", "on"), 0);
        ASSERT_EQ(tbsmb1s_add_share("paths", d.path.c_str()), 0) << tbsmb1s_last_error();
    }
    void TearDown() override
    {
        tbsmb1s_stop();
        tbsmb1s_remove_share("paths");
        tbsmb1s_set_option("guest", "auto");
    }
};

// A real connection's unsafe, malformed and missing names, folders and
// patterns: every one refused, and the host's message stays its own.
TEST_F(ClientPaths, ClientFailuresLeaveTheHostsErrorSlot)
{
    ASSERT_EQ(tbsmb1s_start("127.0.0.1", 0, nullptr), 0) << tbsmb1s_last_error();
    ASSERT_EQ(tbsmb1s_add_share("paths", d.path.c_str()), TBSMB1S_EEXIST);
    const std::string host_message = tbsmb1s_last_error();
    ASSERT_EQ(host_message, "add_share: paths exists");

    int fd = connect_to("127.0.0.1", uint16_t(tbsmb1s_port()));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(exchange(fd, negotiate_request()).status, 0u);
    smb1_reply logon = exchange(fd, setup_nonext_request({}, {}));
    ASSERT_EQ(logon.status, 0u) << "guest logon";
    smb1_reply tree = exchange(fd, on(tree_req("\\\\HOST\\paths"), logon.uid, 0));
    ASSERT_EQ(tree.status, 0u);
    struct row {
        const char *what;
        smb1_request r;
        uint32_t status;
    } rows[] = {
        {"open ..", create_req(tree.tid, "..\\..\\secret"), NT_STATUS_OBJECT_NAME_INVALID},
        {"open with a control byte", create_req(tree.tid, "a\x01.txt"), NT_STATUS_OBJECT_NAME_INVALID},
        {"open of a missing file", create_req(tree.tid, "missing.txt"), NT_STATUS_OBJECT_NAME_NOT_FOUND},
        {"query of a missing file", query_path_req(tree.tid, "nope\\x"), NT_STATUS_OBJECT_NAME_NOT_FOUND},
        {"search of a missing folder", find_first_req(tree.tid, "\\nofolder\\*"), NT_STATUS_OBJECT_PATH_NOT_FOUND},
        {"search of a file as a folder", find_first_req(tree.tid, "\\a.txt\\*"), NT_STATUS_OBJECT_PATH_NOT_FOUND},
        {"search with a bad pattern", find_first_req(tree.tid, "\\sub\\a\x02"), NT_STATUS_INVALID_PARAMETER},
        {"search with a folder of ..", find_first_req(tree.tid, "\\..\\*"), NT_STATUS_OBJECT_NAME_INVALID},
    };
    for (const row &r : rows) {
        EXPECT_EQ(exchange(fd, on(r.r, logon.uid, tree.tid)).status, r.status) << r.what;
        EXPECT_EQ(tbsmb1s_last_error(), host_message) << r.what << " changed the host's error slot";
    }
    sock_close(fd);
}

// Device names (alone, with an extension, in any case) and stream names,
// as the name to open or query and as a folder to search: refused where
// the host is Windows, plain names (here missing) elsewhere.
TEST_F(ClientPaths, DeviceAndStreamNames)
{
    const char *names[] = {"CON", "nul", "Aux.txt", "prn.tar.gz", "COM1", "lpt9.log", "a.txt:secret", "a.txt::$DATA",
                           "sub\\CON"};
    for (const char *name : names) {
        std::vector<smb1_request> reqs = {create_req(1, name), query_path_req(1, name),
                                          find_first_req(1, std::string(name) + "\\*")};
        std::vector<bytes> frames = {smb1_frame(negotiate_request()), smb1_frame(setup_nonext_request({}, {})),
                                     smb1_frame(on(tree_req("\\\\HOST\\paths"), 1, 0))};
        for (const smb1_request &r : reqs)
            frames.push_back(smb1_frame(on(r, 1, 1)));
        bytes stream;
        for (const bytes &f : frames)
            stream.insert(stream.end(), f.begin(), f.end());
        transcript t = parse_transcript(run_sim(raw_script(stream)));
        ASSERT_EQ(t.replies.size(), 6u) << name << ": " << t.result;
        ASSERT_EQ(t.replies[2].status, 0u) << name << ": tree connect";
        const char *what[] = {"open", "query", "search"};
        for (size_t i = 0; i < 3; i++) {
            uint32_t want = TB1S_DOS_NAME_RULES ? NT_STATUS_OBJECT_NAME_INVALID
                            : i == 2           ? NT_STATUS_OBJECT_PATH_NOT_FOUND
                                               : NT_STATUS_OBJECT_NAME_NOT_FOUND;
            EXPECT_EQ(t.replies[3 + i].status, want) << name << ": " << what[i];
        }
    }
}

}  // namespace
