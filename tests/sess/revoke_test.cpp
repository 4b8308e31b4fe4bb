// Changes the host makes reach live sessions: a removed share's trees and
// the files opened on them answer NETWORK_NAME_DELETED from the next
// request on; a removed user's sessions answer USER_SESSION_DELETED once
// and are logged off.
#include <gtest/gtest.h>

#include "files.h"
#include "net/server.h"
#include "share_rig.h"
#include "tbsmb1s.h"

using namespace tb1s;

using namespace tb1s_test;

namespace {

TEST(Revoke, ARemovedShareEndsItsTreesAndOpenFiles)
{
    share_rig g;
    g.s->logged_on = 1;
    g.s->uid = 1;
    g.file("song.txt", "la la la");
    smb1_reply open = g.serve(create_req(k_tid, "song.txt"));
    ASSERT_EQ(open.status, 0u);
    auto fid = uint16_t(open.words[5] | open.words[6] << 8);
    ASSERT_EQ(g.serve(read_req(fid, 0, 100)).status, 0u) << "before the removal";

    ASSERT_EQ(tbsmb1s_remove_share("music"), 0);
    struct row {
        const char *what;
        smb1_request r;
        uint32_t status;
    } rows[] = {
        {"a read through a file opened before", read_req(fid, 0, 100), NT_STATUS_NETWORK_NAME_DELETED},
        {"an open on the tree", create_req(k_tid, "song.txt"), NT_STATUS_NETWORK_NAME_DELETED},
        {"a query on the tree", trans2_req(k_tid, 5, le().u16(0x0101).u32(0).utf16("song.txt")),
         NT_STATUS_NETWORK_NAME_DELETED},
        {"a new tree connect", tree_req("\\\\HOST\\MUSIC"), NT_STATUS_BAD_NETWORK_NAME},
        {"IPC$ is not touched", tree_req("\\\\HOST\\IPC$"), 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(g.serve(r.r).status, r.status) << r.what;
    EXPECT_EQ(g.serve(request(0x04, le().u16(fid).u32(0))).status, 0u) << "the file can still be closed";

    // Declared again, the share serves its trees again.
    ASSERT_EQ(tbsmb1s_add_share("music", g.root.c_str()), 0);
    EXPECT_EQ(g.serve(create_req(k_tid, "song.txt")).status, 0u);
}

// The library's own world, as real connections have it, so that the
// accounts are the ones tbsmb1s_add_user declares.
TEST(Revoke, ARemovedUserEndsItsSessions)
{
    share_rig g;
    tb1s_net_world(&g.ctx);
    ASSERT_EQ(tbsmb1s_add_user("carol", "pw"), 0);
    ASSERT_EQ(tbsmb1s_add_user("dave", "pw"), 0);
    g.s->logged_on = 1;
    g.s->uid = 7;
    tb1s_strlcpy(g.s->account, "carol", sizeof g.s->account);
    g.s->accounts_seen = g.ctx.accounts_version(g.ctx.user);
    g.file("song.txt", "la la la");
    smb1_reply open = g.serve(create_req(k_tid, "song.txt"));
    ASSERT_EQ(open.status, 0u);
    auto fid = uint16_t(open.words[5] | open.words[6] << 8);

    ASSERT_EQ(tbsmb1s_remove_user("dave"), 0);
    EXPECT_EQ(g.serve(read_req(fid, 0, 100)).status, 0u) << "another account's removal changes nothing";

    ASSERT_EQ(tbsmb1s_remove_user("carol"), 0);
    smb1_reply p = g.serve(read_req(fid, 0, 100));
    EXPECT_EQ(p.status, NT_STATUS_USER_SESSION_DELETED);
    EXPECT_EQ(p.uid, 0);
    EXPECT_EQ(g.s->logged_on, 0) << "the session is logged off";
    EXPECT_EQ(g.s->nfiles, 0) << "and holds nothing any more";
    EXPECT_EQ(tree_find(g.s, k_tid), nullptr);
}

}  // namespace
