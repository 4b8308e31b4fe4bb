/*
 * Checks the process-wide option table through the public setter: the defaults after load, the
 * accepted range and exact error text of each key, that a refused value leaves the stored one in
 * place, that max_memory_mb drives the limit of the global budget g_memory, and also the version
 * text, the prefix of the stats JSON and the zero-clamped session count. Options and counters are
 * shared by every test in the binary, so each test that changes them puts them back at its end
 * (restore_defaults, or by subtracting what it added). Because of that, DefaultsAfterLoad holds
 * whatever order the tests run in.
 */
#include <gtest/gtest.h>

#include <string>

#include "cfg/opts.h"
#include "cfg/stats.h"
#include "tbsmb1s.h"
#include "util/buf.h"

using namespace tb1s;

namespace {

// One row of the table test: the key and value given to tbsmb1s_set_option, the code it must
// return, and the exact last-error text. A null message means the error slot must still hold the
// marker written before the call, so a success must not write any error.
struct option_case {
    const char *key;
    const char *value;
    int32_t want;         // result code
    const char *message;  // expected error text when refused
};

// Restores the defaults this test file changes, so cases stay independent.
void restore_defaults()
{
    // Only the keys these tests change are reset, each to the value DefaultsAfterLoad expects.
    // Setting max_memory_mb also puts g_memory's limit back to 256 MiB, which
    // MemoryLimitFollowsTheOption checks after calling this.
    tb1s_opt_set("max_clients", "16");
    tb1s_opt_set("clock", "0");
    tb1s_opt_set("signing", "enabled");
    tb1s_opt_set("guest", "auto");
    tb1s_opt_set("server_name", "TALVERNBEACON");
    tb1s_opt_set("max_address_failures", "10");
    tb1s_opt_set("address_failure_window_ms", "60000");
    tb1s_opt_set("max_memory_mb", "256");
}

TEST(Options, DefaultsAfterLoad)
{
    tb1s_opts o;
    tb1s_opts_get(&o);
    // The stored form of "auto" is -1; StoredValuesAndUnchangedOnRefusal shows "off" stored as 0.
    EXPECT_EQ(o.guest, -1);
    EXPECT_EQ(o.allow_smb1, 0);
    EXPECT_EQ(o.signing, 0);
    EXPECT_EQ(o.ntlm_timecheck, 1);
    EXPECT_EQ(o.max_clients, 16);
    EXPECT_EQ(o.idle_timeout_ms, 300000);
    EXPECT_EQ(o.io_timeout_ms, 30000);
    EXPECT_EQ(o.max_login_failures, 3);
    EXPECT_EQ(o.max_credits, 256);
    EXPECT_EQ(o.max_handles, 1024);
    EXPECT_EQ(o.logon_timeout_ms, 30000);
    EXPECT_EQ(o.max_clients_per_peer, 4);
    EXPECT_EQ(o.max_message, 4194304u);
    EXPECT_EQ(o.clock, 0);
    EXPECT_STREQ(o.server_name, "TALVERNBEACON");
    EXPECT_EQ(o.max_address_failures, 10);
    EXPECT_EQ(o.address_failure_window_ms, 60000);
    EXPECT_EQ(o.max_memory_mb, 256);
    // The budget limit is in bytes: 256 << 20 = 268435456.
    EXPECT_EQ(tb1s_budget_limit(&g_memory), uint64_t(256) << 20);
}

TEST(Options, AcceptsAndRefusesValues)
{
    // A 63-byte server_name is the longest accepted and 64 bytes the shortest refused.
    const std::string name63(63, 'N'), name64(64, 'N');
    // Number parsing is strict: no sign, no spaces around the digits, no empty text. The two
    // zero-padded 16s show that 12 characters are accepted and 13 refused with the range message.
    // clock tops out at 253402300799, one below the refused value. Keys are case-sensitive
    // (Banner), and signing takes "1" but not "0".
    const option_case cases[] = {
        {"max_clients", "1024", 0, nullptr},
        {"max_clients", "1025", -1, "max_clients: 1..1024"},
        {"max_clients", "0", -1, "max_clients: 1..1024"},
        {"max_clients", "-1", -1, "max_clients: 1..1024"},
        {"max_clients", "+5", -1, "max_clients: 1..1024"},
        {"max_clients", " 5", -1, "max_clients: 1..1024"},
        {"max_clients", "5 ", -1, "max_clients: 1..1024"},
        {"max_clients", "", -1, "max_clients: 1..1024"},
        {"max_clients", "0000000000016", -1, "max_clients: 1..1024"},
        {"max_clients", "000000000016", 0, nullptr},
        {"clock", "0", 0, nullptr},
        {"clock", "253402300799", 0, nullptr},
        {"clock", "253402300800", -1, "clock: unix seconds, 0 = system"},
        {"signing", "required", 0, nullptr},
        {"signing", "1", 0, nullptr},
        {"signing", "0", -1, "signing: enabled or required"},
        {"signing", "Required", -1, "signing: enabled or required"},
        {"signing", "on", -1, "signing: enabled or required"},
        {"guest", "auto", 0, nullptr},
        {"guest", "AUTO", -1, "guest: auto, on or off"},
        {"allow_smb1", "ON", -1, "allow_smb1: 0 or 1"},
        {"ntlm_timecheck", "yes", -1, "ntlm_timecheck: on or off"},
        {"idle_timeout_ms", "99", -1, "idle_timeout_ms: 100..86400000"},
        {"io_timeout_ms", "3600001", -1, "io_timeout_ms: 100..3600000"},
        {"max_login_failures", "101", -1, "max_login_failures: 1..100"},
        {"max_credits", "257", -1, "max_credits: 1..256"},
        {"max_handles", "1025", -1, "max_handles: 1..1024"},
        {"logon_timeout_ms", "999", -1, "logon_timeout_ms: 1000..3600000"},
        {"logon_timeout_ms", "1000", 0, nullptr},
        {"logon_timeout_ms", "3600000", 0, nullptr},
        {"logon_timeout_ms", "3600001", -1, "logon_timeout_ms: 1000..3600000"},
        {"max_clients_per_peer", "0", -1, "max_clients_per_peer: 1..1024"},
        {"max_clients_per_peer", "1024", 0, nullptr},
        {"max_clients_per_peer", "1025", -1, "max_clients_per_peer: 1..1024"},
        {"max_message", "65535", -1, "max_message: 65536..16777216"},
        {"max_address_failures", "0", -1, "max_address_failures: 1..100000"},
        {"max_address_failures", "1", 0, nullptr},
        {"max_address_failures", "100000", 0, nullptr},
        {"max_address_failures", "100001", -1, "max_address_failures: 1..100000"},
        {"address_failure_window_ms", "999", -1, "address_failure_window_ms: 1000..86400000"},
        {"address_failure_window_ms", "1000", 0, nullptr},
        {"address_failure_window_ms", "86400000", 0, nullptr},
        {"address_failure_window_ms", "86400001", -1, "address_failure_window_ms: 1000..86400000"},
        {"max_memory_mb", "15", -1, "max_memory_mb: 16..65536"},
        {"max_memory_mb", "16", 0, nullptr},
        {"max_memory_mb", "65536", 0, nullptr},
        {"max_memory_mb", "65537", -1, "max_memory_mb: 16..65536"},
        {"server_name", name63.c_str(), 0, nullptr},
        {"server_name", name64.c_str(), -1, "server_name: 1..63 bytes"},
        {"server_name", "", -1, "server_name: 1..63 bytes"},
        {"server_name", "A\tB", -1, "server_name: printable ASCII only"},
        {"banner", "anything at all", 0, nullptr},
        {"Banner", "x", -1, "unknown option Banner"},
        {"max_clients", nullptr, -1, "set_option: NULL key or value"},
        {nullptr, "1", -1, "set_option: NULL key or value"},
    };
    // Each case starts with the error slot set to "untouched". A success that wrote any message,
    // or a refusal with other text, fails the second check; the streamed key=value names the
    // failing row.
    for (const option_case &c : cases) {
        tb1s_set_error("untouched");
        EXPECT_EQ(tbsmb1s_set_option(c.key, c.value), c.want)
            << (c.key ? c.key : "(null)") << "=" << (c.value ? c.value : "(null)");
        EXPECT_STREQ(tbsmb1s_last_error(), c.message ? c.message : "untouched")
            << (c.key ? c.key : "(null)") << "=" << (c.value ? c.value : "(null)");
    }
    // Accepted rows such as max_clients=1024 or a new clock stay in effect, so they are undone
    // here.
    restore_defaults();
}

TEST(Options, StoredValuesAndUnchangedOnRefusal)
{
    // Accepted values are set first, then two refused ones for keys already set. The final read
    // then shows both: accepted values are stored in converted form, and a refusal keeps the prior
    // value (max_clients stays 16, server_name stays NAS).
    ASSERT_EQ(tbsmb1s_set_option("max_clients", "000000000016"), 0);
    ASSERT_EQ(tbsmb1s_set_option("clock", "253402300799"), 0);
    ASSERT_EQ(tbsmb1s_set_option("guest", "off"), 0);
    ASSERT_EQ(tbsmb1s_set_option("signing", "1"), 0);
    ASSERT_EQ(tbsmb1s_set_option("server_name", "NAS"), 0);
    // 0x7f is not printable ASCII, so this value is refused.
    ASSERT_EQ(tbsmb1s_set_option("server_name", "N\x7f"), -1);
    ASSERT_EQ(tbsmb1s_set_option("max_clients", "0"), -1);
    tb1s_opts o;
    tb1s_opts_get(&o);
    EXPECT_EQ(o.max_clients, 16);
    EXPECT_EQ(o.clock, 253402300799LL);
    EXPECT_EQ(o.guest, 0);
    EXPECT_EQ(o.signing, 1);
    EXPECT_STREQ(o.server_name, "NAS");
    restore_defaults();
}

// The library's memory budget follows max_memory_mb, and a refused value
// leaves it as it was; a session world of its own (tb1s_opts_apply) does
// not touch it.
TEST(Options, MemoryLimitFollowsTheOption)
{
    ASSERT_EQ(tbsmb1s_set_option("max_memory_mb", "64"), 0);
    EXPECT_EQ(tb1s_budget_limit(&g_memory), uint64_t(64) << 20);
    ASSERT_EQ(tbsmb1s_set_option("max_memory_mb", "65536"), 0);
    EXPECT_EQ(tb1s_budget_limit(&g_memory), uint64_t(65536) << 20) << "64 GiB does not wrap";
    ASSERT_EQ(tbsmb1s_set_option("max_memory_mb", "8"), -1);
    EXPECT_EQ(tb1s_budget_limit(&g_memory), uint64_t(65536) << 20);
    // tb1s_opts_apply changes a caller-owned copy made by tb1s_opts_defaults: the copy takes 16
    // while g_memory keeps the 64 GiB limit set above.
    tb1s_opts own = tb1s_opts_defaults();
    ASSERT_EQ(tb1s_opts_apply(&own, "max_memory_mb", "16"), 0);
    EXPECT_EQ(own.max_memory_mb, 16);
    EXPECT_EQ(tb1s_budget_limit(&g_memory), uint64_t(65536) << 20);
    restore_defaults();
    // restore_defaults sets max_memory_mb to 256, and the budget limit follows it.
    EXPECT_EQ(tb1s_budget_limit(&g_memory), uint64_t(256) << 20);
}

TEST(Options, UnknownKeyIsCutTo64Bytes)
{
    // An unknown key of 100 bytes: the error message carries only its first 64 bytes.
    std::string key(100, 'k');
    EXPECT_EQ(tbsmb1s_set_option(key.c_str(), "1"), -1);
    EXPECT_EQ(std::string(tbsmb1s_last_error()), "unknown option " + key.substr(0, 64));
}

TEST(Frame, VersionAndStatsText)
{
    // One version: the library's text, the header's text and its numbers.
    EXPECT_STREQ(tbsmb1s_version(), TBSMB1S_VERSION);
    // The version text must read MAJOR.MINOR.PATCH, built from the header's numeric macros.
    EXPECT_EQ(std::string(TBSMB1S_VERSION), std::to_string(TBSMB1S_VERSION_MAJOR) + "." +
                                                std::to_string(TBSMB1S_VERSION_MINOR) + "." +
                                                std::to_string(TBSMB1S_VERSION_PATCH));
    const char *first = tbsmb1s_stats_json();
    ASSERT_NE(first, nullptr);
    // rfind(..., 0) == 0 tests for a prefix. With no server running, the JSON opens with running
    // false, port 0 and 0 clients, then the connections field. Beyond that, only the
    // nt_transact_refused field and the closing brace are checked.
    EXPECT_EQ(std::string(first).rfind("{\"running\":false,\"port\":0,\"clients\":0,\"connections\":", 0), 0u);
    EXPECT_NE(std::string(first).find(",\"nt_transact_refused\":"), std::string::npos);
    EXPECT_EQ(std::string(first).back(), '}');
}

TEST(Counters, SessionCountNeverNegative)
{
    // The two counters are saved so the same amounts can be taken back at the end, which leaves
    // the shared counters as they were found.
    int64_t s = tb1s_stat_get(STAT_SESSIONS), f = tb1s_stat_get(STAT_LOGON_FAILED);
    tb1s_stat_add(STAT_SESSIONS, 3);
    tb1s_stat_add(STAT_LOGON_FAILED, 1);
    // The session count is sessions minus failed logons, clamped at zero. With s=5 and f=2 it is
    // 5+3-2-1 = 5.
    EXPECT_EQ(tbsmb1s_session_count(), int32_t(s + 3 - f - 1 > 0 ? s + 3 - f - 1 : 0));
    tb1s_stat_add(STAT_LOGON_FAILED, 10);
    // Ten more failures make the difference negative, given the small counts at the start, and
    // that reads as 0.
    EXPECT_EQ(tbsmb1s_session_count(), 0);
    // Undoes both additions: +3 sessions and +11 failures.
    tb1s_stat_add(STAT_SESSIONS, -3);
    tb1s_stat_add(STAT_LOGON_FAILED, -11);
}

}  // namespace
