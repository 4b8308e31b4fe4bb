// The whole session engine through tbsmb1s_simulate: a client conversation
// of framed messages (format in fuzz_accounts.h) under options picked by
// the input's first byte, with the shares and the user of fuzz_accounts.h
// declared, so that conversations reach trees, opens, reads and searches.
// Besides the sanitizers' checks: the simulation always completes with a
// RESULT line, every connection is released and gives back all the memory
// it reserved, and every SMB1 reply agrees with itself (its WordCount fits
// the message and a ByteCount present counts exactly the bytes after it).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <system_error>

#include "cfg/opts.h"
#include "cfg/stats.h"
#include "fuzz_accounts.h"
#include "tbsmb1s.h"
#include "vfs/index.h"

using namespace tb1s;

namespace {

constexpr size_t k_raw_line = 16384;  // bytes per "!" line of a script

void set(const char *key, const char *value)
{
    if (tbsmb1s_set_option(key, value) != 0)
        std::abort();
}

namespace fs = std::filesystem;

std::string utf8_of(const fs::path &p)
{
    std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// The folder behind the shares, made once per process and removed at its
// end: the files and folders of fuzz_accounts.h, filled with a pattern.
struct share_tree {
    fs::path root;
    share_tree()
    {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        root = fs::temp_directory_path() / ("tbsmb1s-fuzz-" + std::to_string(stamp));
        for (const fuzz_file &f : k_fuzz_files) {
            fs::path p = (root / f.path).make_preferred();
            fs::create_directories(p.parent_path());
            std::ofstream out(p, std::ios::binary);
            for (uint32_t i = 0; i < f.size; i++)
                out.put(char('a' + i % 26));
        }
        fs::create_directories(root / "sub" / "empty");
    }
    ~share_tree()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void configure(uint8_t bits)
{
    static bool once = false;
    if (!once) {
        once = true;
        static share_tree tree;
        set("clock", std::to_string(k_fuzz_now).c_str());
        if (tbsmb1s_add_user(k_fuzz_accounts[0].user, k_fuzz_accounts[0].password) != 0 ||
            tbsmb1s_add_share(k_fuzz_share, utf8_of(tree.root).c_str()) != 0 ||
            tbsmb1s_add_share(k_fuzz_file_share, utf8_of((tree.root / k_fuzz_files[0].path).make_preferred()).c_str()) != 0)
            std::abort();
    }
    set("allow_smb1", bits & FUZZ_SMB1_OFF ? "0" : "1");
    set("guest", bits & FUZZ_GUEST_OFF ? "off" : "on");
    set("signing", bits & FUZZ_SIGNING ? "required" : "enabled");
    set("ntlm_timecheck", bits & FUZZ_NO_TIMECHECK ? "off" : "on");
    set("max_login_failures", bits & FUZZ_ONE_FAILURE ? "1" : "100");
    static constexpr const char *levels[] = {"off", "ntlmv1", "lm", "plaintext"};
    set("legacy_auth", levels[(bits & FUZZ_LEGACY) >> k_fuzz_legacy_shift]);
}

void put_hex(std::string *s, const uint8_t *p, size_t n)
{
    static constexpr char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        s->push_back(digits[p[i] >> 4]);
        s->push_back(digits[p[i] & 15]);
    }
}

// The client's byte stream as a script of raw lines.
std::string make_script(const uint8_t *p, size_t n)
{
    std::string stream;
    size_t start = 0;
    for (;;) {
        const uint8_t *sep = nullptr;
        for (size_t i = start; i + sizeof k_fuzz_sep <= n; i++) {
            if (std::memcmp(p + i, k_fuzz_sep, sizeof k_fuzz_sep) == 0) {
                sep = p + i;
                break;
            }
        }
        size_t end = sep ? size_t(sep - p) : n;
        size_t len = end - start;
        stream.push_back(0x00);
        stream.push_back(char(len >> 16));
        stream.push_back(char(len >> 8));
        stream.push_back(char(len));
        stream.append(reinterpret_cast<const char *>(p + start), len);
        if (!sep)
            break;
        start = end + sizeof k_fuzz_sep;
    }
    std::string script;
    for (size_t i = 0; i < stream.size(); i += k_raw_line) {
        script.push_back('!');
        size_t m = stream.size() - i < k_raw_line ? stream.size() - i : k_raw_line;
        put_hex(&script, reinterpret_cast<const uint8_t *>(stream.data() + i), m);
        script.push_back('\n');
    }
    return script;
}

int nibble(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }
size_t byte_at(const char *hex, size_t i) { return size_t(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1])); }

// Stops the run on a malformed reply, naming the fault and the reply.
[[noreturn]] void bad_reply(const char *why, const char *hex, size_t digits)
{
    std::fprintf(stderr, "engine fuzz: %s in reply %.*s\n", why, int(digits), hex);
    std::abort();
}

// The commands whose replies start with an AndX block, so that another
// command's reply may follow.
bool is_andx(size_t cmd)
{
    for (size_t c : {0x24, 0x2D, 0x2E, 0x2F, 0x73, 0x74, 0x75, 0xA2})
        if (cmd == c)
            return true;
    return false;
}

// Checks one "<< HEX" reply of the transcript: its words and ByteCount,
// part by part along an AndX chain.
void check_reply(const char *hex, size_t digits)
{
    if (digits % 2 != 0)
        bad_reply("odd digit count", hex, digits);
    size_t n = digits / 2;
    if (n < 4 || std::strncmp(hex, "ff534d42", 8) != 0)
        return;  // the SMB2 answer and other raw messages
    if (n < 33)
        bad_reply("shorter than a header", hex, digits);
    size_t cmd = byte_at(hex, 4), pos = 32;
    for (int part = 0;; part++) {
        size_t wc = byte_at(hex, pos);
        size_t words_end = pos + 1 + 2 * wc;
        if (words_end > n)
            bad_reply("words beyond the end", hex, digits);
        if (n < words_end + 2)
            return;
        size_t bc = byte_at(hex, words_end) | byte_at(hex, words_end + 1) << 8;
        if (is_andx(cmd) && wc >= 2 && byte_at(hex, pos + 1) != 0xFF) {
            size_t next = byte_at(hex, pos + 3) | byte_at(hex, pos + 4) << 8;
            if (next < words_end + 2 + bc || next >= n || part == 32)
                bad_reply("AndXOffset outside the reply", hex, digits);
            cmd = byte_at(hex, pos + 1);
            pos = next;
            continue;
        }
        // A large read's data runs past what ByteCount can say; it holds
        // 0xFFFF then, and the client goes by the DataLength words.
        size_t follow = n - words_end - 2;
        if (bc != (follow > 0xFFFF ? 0xFFFF : follow))
            bad_reply("ByteCount is not the bytes that follow", hex, digits);
        return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    configure(data[0]);
    std::string script = make_script(data + 1, size - 1);
    const char *out = tbsmb1s_simulate(script.c_str(), nullptr);
    if (!out)
        std::abort();
    // What stays held is the case index's, a cache of the process.
    if (tb1s_stat_get(STAT_CONNECTIONS) != 0 || tb1s_budget_held(&g_memory) != tb1s_index_stats_now().bytes)
        std::abort();
    const char *result = nullptr;
    for (const char *line = out; *line;) {
        const char *nl = std::strchr(line, '\n');
        if (!nl)
            std::abort();  // every line ends with a line feed
        if (std::strncmp(line, "<< ", 3) == 0 && line[3] != '[')  // not "<< [truncated]"
            check_reply(line + 3, size_t(nl - line - 3));
        result = line;
        line = nl + 1;
    }
    if (!result || std::strncmp(result, "RESULT ok (", 11) != 0)
        std::abort();
    return 0;
}
