// FIND_FIRST2 of one name without wildcards in a folder of 100,000 files,
// as clients send it for every file they open or stat (Unicode, level
// SMB_FIND_FILE_BOTH_DIRECTORY_INFO, the search closed with the reply):
//   Exact      the name as the host spells it;
//   OtherCase  the same name in upper case;
//   Missing    a name that exists in no case (a client probing for
//              desktop.ini);
//   Alias      the 8.3 alias of a long name, as a DOS client asks for it.
//   Rebuild    OtherCase with the index dropped before every request: what
//              the first request after a change of the folder costs.
// The other cases run with the folder's index built by their first request
// (kept once the folder has not changed for 2 seconds); the figure is the
// time per request, median of the repetitions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "bench_session.h"
#include "cfg/shares.h"
#include "cmd/files/info.h"
#include "cmd/search/search.h"
#include "sess/trans.h"
#include "vfs/index.h"

using namespace tb1s;

namespace {

namespace fs = std::filesystem;

constexpr int k_entries = 100000;

// Names "photo-NNNNNN-XXXXXXXX.jpg", every tenth "Été-..." instead so that
// letters beyond ASCII are folded too. Made once per process, removed at
// exit.
struct big_folder {
    fs::path root;
    std::string some_name;
    bool ok = false;
    big_folder()
    {
        std::random_device rd;
        root = fs::temp_directory_path() / ("tb1s-find-name-bench-" + std::to_string(rd()));
        fs::create_directories(root / "big");
        std::mt19937 rng(1);
        for (int i = 0; i < k_entries; i++) {
            char name[64];
            std::snprintf(name, sizeof name, "%s-%06d-%08x.jpg", i % 10 ? "photo" : "\xc3\x89t\xc3\xa9", i,
                          unsigned(rng()));
            std::ofstream(root / "big" / name) << 'x';
            if (i == k_entries / 2 + 1)
                some_name = name;
        }
        ok = tb1s_share_add("bench", root.c_str()) == 0;
        // An index is kept once the folder has not changed for 2 seconds
        // (vfs/index.h); the cases measure that usual state.
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    ~big_folder()
    {
        tb1s_share_remove("bench");
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

big_folder &folder()
{
    static big_folder f;
    return f;
}

// The FIND_FIRST2 parameters for "\big\<name>" in UTF-16LE (ASCII names).
std::string first_params(const std::string &name)
{
    std::string p("\x16\x00\x01\x00\x03\x00\x04\x01\x00\x00\x00\x00", 12);
    for (char c : "\\big\\" + name) {
        p += c;
        p += '\0';
    }
    p += std::string(2, '\0');
    return p;
}

// One FIND_FIRST2; its status.
uint32_t find_one(tb1s_session *s, const std::string &params)
{
    tb1s_reply rep;
    rep_begin(s, &rep);
    tb1s_trans tr{};
    tr.max_params = 10;
    tr.max_data = 0xFFFF;
    tr.params = rd_make(reinterpret_cast<const uint8_t *>(params.data()), params.size());
    tb1s_req req{};
    req.trans = &tr;
    req.tree = &s->trees[0];
    cmd_find_first(s, &req, &rep);
    uint32_t st = rep.buf.len >= 9 ? ld32le(rep.buf.data + 5) : 0xFFFFFFFF;
    tb1s_buf_free(&rep.buf);
    return st;
}

std::string upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return s;
}

void find(benchmark::State &state, const std::string &name, uint32_t want, bool rebuild = false)
{
    if (!folder().ok) {
        state.SkipWithError("cannot declare the share");
        return;
    }
    tb1s_session *s = tb1s_bench::bench_session();
    std::string p = first_params(name);
    for (auto _ : state) {
        if (rebuild)
            tb1s_index_clear();
        if (find_one(s, p) != want) {
            state.SkipWithError("unexpected status");
            break;
        }
    }
    drop_all(s);
    std::free(s);
}

std::string alias_of(const std::string &name)
{
    uint8_t sn[24] = {};
    uint32_t n = tb1s_short_name(name.c_str(), false, sn);
    return std::string(reinterpret_cast<const char *>(sn), n);
}

void BM_Exact(benchmark::State &state) { find(state, folder().some_name, 0); }
void BM_OtherCase(benchmark::State &state) { find(state, upper(folder().some_name), 0); }
void BM_Missing(benchmark::State &state) { find(state, "desktop.ini", 0xC000000F); }
void BM_Rebuild(benchmark::State &state) { find(state, upper(folder().some_name), 0, true); }
void BM_Alias(benchmark::State &state)
{
    std::string a = alias_of(folder().some_name);
    if (a.empty()) {
        state.SkipWithError("this build makes no 8.3 aliases");
        return;
    }
    find(state, a, 0);
}

}  // namespace

BENCHMARK(BM_Exact)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OtherCase)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Missing)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Rebuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Alias)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
