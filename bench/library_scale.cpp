// The library at 100, 1,000 and 10,000 meetings of an hour each (a transcript.md of about 60 KB,
// notes.md, summary.json, a manifest with twelve 300 s chunks, two attendees and 3 of 20 tags; the
// rare word in 1 % of the transcripts), every file an hour old as in a library in use. Page cache
// warm; each figure is the median over the iterations, beside the tool a user would reach for:
//   - search of the rare word: kept entries (search_ms), after a restart (restart_search_ms, the
//     entries loaded from search.cache), the warm-up a start runs in the background (warm_ms) and a
//     search after it (warm_search_ms), reading every session as the search once did (fresh_ms), and
//     `grep -rFil WORD sessions/` (grep_ms);
//   - listing: a cache hit (hit_ms), after a "library:changed" (changed_ms), after a restart
//     (cold_ms, from listing.cache), reading every manifest (fresh_ms), and `ls -l sessions/`;
//   - the MCP tool list_sessions as a JSON-RPC call after a "library:changed" (mcp_list_ms) and
//     after a restart (mcp_cold_ms).
// The first search and listing of a library that has no cache files yet are stated too (build_ms).
//
//   build/bench/bench_library_scale
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <random>

#include "app_core/sessions/listing.hpp"
#include "app_core/sessions/listing_cache.hpp"
#include "app_core/sessions/listing_store.hpp"
#include "app_core/commands/search/library_search.hpp"
#include "app_core/events.hpp"
#include "app_core/mcp/protocol.hpp"
#include "app_core/mcp/tools.hpp"
#include "app_core/state.hpp"
#include "records/manifest.hpp"
#include "support/hour_transcript.hpp"
#include "support/medians.hpp"
#include "support/scratch_dir.hpp"
#include "support/tool_wall.hpp"
#include "support/wired_main.hpp"

namespace {

namespace fs = std::filesystem;
namespace sessions = app_core::sessions;
namespace search = app_core::commands::search;
namespace mcp = app_core::mcp;
using bench_support::Clock;
using bench_support::median;
using bench_support::ms_since;

constexpr const char* WORD = "zeppelin";
constexpr std::string_view LIST_CALL =
    R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"list_sessions","arguments":{"limit":25}}})";

void write(const fs::path& p, const std::string& text) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + p.string());
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

void write_session(const fs::path& sessions, int i) {
    const std::int64_t created = 1'700'000'000 + static_cast<std::int64_t>(i) * 3600;
    const std::string id = fmt::format("tamsu-{}", created);
    const fs::path dir = sessions / id;
    fs::create_directories(dir);
    records::SessionManifest m;
    m.session_id = id;
    m.created_at_unix_seconds = created;
    m.finalized_at_unix_seconds = created + 3700;
    m.title = fmt::format("Weekly sync {}", i);
    for (int t = 0; t < 3; ++t) m.tag_ids.push_back(fmt::format("tag-{}", (i + t * 7) % 20));
    m.attendees = {{"Ana Lima", records::AttendeeRole::other}, {"Bo Chen", records::AttendeeRole::other}};
    for (std::uint32_t c = 0; c < 12; ++c) {
        records::ChunkManifest chunk;
        chunk.index = c + 1;
        chunk.started_at_unix_seconds = created + c * 300;
        chunk.duration_seconds = 300;
        chunk.mic_wav_relative = fmt::format("chunks/{:04}/mic.wav", c + 1);
        chunk.system_wav_relative = fmt::format("chunks/{:04}/system.wav", c + 1);
        m.chunks.push_back(chunk);
    }
    write(dir / "manifest.json", m.to_json_pretty().value());
    std::string transcript = bench_support::hour_transcript(static_cast<std::uint32_t>(i) * 7919u + 1);
    if (i % 100 == 7) transcript.insert(transcript.size() / 2, "[00:30:00] **Them**: The zeppelin lands at noon.\n\n");
    write(dir / "transcript.md", transcript);
    write(dir / "notes.md", "- agenda first\n- follow up on the release\n");
    write(dir / "summary.json", R"({"schema_version":1,"structured":{"tldr":"Plans for the quarter.","decisions":["Ship in May"],)"
                                R"("open_questions":[],"key_topics":["budget","release"],"action_items":[{"text":"Send the slides","owner":"Ana"}]}})");
}

// Every entry an hour old: a library whose meetings were recorded before today.
void age(const fs::path& root) {
    const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    for (const auto& e : fs::recursive_directory_iterator(root)) ::utimensat(AT_FDCWD, e.path().c_str(), old, AT_SYMLINK_NOFOLLOW);
    ::utimensat(AT_FDCWD, root.c_str(), old, 0);
}

struct Library {
    fs::path profile;
    std::shared_ptr<app_core::state::AppState> app;
    std::shared_ptr<app_core::state::VaultState> vault = std::make_shared<app_core::state::VaultState>();
    app_core::events::EventBus bus;
    std::shared_ptr<const mcp::protocol::ToolHost> host;

    explicit Library(int sessions) : profile(bench_support::scratch_dir("library-scale") / std::to_string(sessions)) {
        fs::create_directories(profile / "sessions");
        std::string tags = R"({"schema_version":1,"tags":[)";
        for (int t = 0; t < 20; ++t) tags += fmt::format(R"({}{{"id":"tag-{}","name":"Topic {}"}})", t ? "," : "", t, t);
        write(profile / "tags.json", tags + "]}");
        for (int i = 0; i < sessions; ++i) write_session(profile / "sessions", i);
        age(profile / "sessions");
        app = std::make_shared<app_core::state::AppState>(profile);
        vault->store_keys({});
        host = mcp::tools::make_app_tool_host({app, vault, &bus});
    }
    ~Library() {
        std::error_code ec;
        fs::remove_all(profile, ec);
    }
};

void restart() {
    sessions::forget_listing_store();
    search::forget_search_index();
    sessions::invalidate_listing_cache();
}

double run_tool(std::vector<std::string> argv) { return bench_support::tool_wall_seconds(std::move(argv)) * 1e3; }

template <class F>
double time_ms(F&& f) {
    const auto t0 = Clock::now();
    f();
    return ms_since(t0);
}

void BM_LibraryAtScale(benchmark::State& state) {
    const int sessions = static_cast<int>(state.range(0));
    Library lib(sessions);
    const fs::path dir = lib.profile / "sessions";
    std::size_t hits = 0, rows = 0;
    auto search_word = [&] { hits = search::search_library(*lib.app, {WORD}).value().size(); };
    auto list = [&] { rows = sessions::list_sessions(lib.profile).value().size(); };

    restart();
    state.counters["build_search_ms"] = time_ms(search_word);
    state.counters["build_list_ms"] = time_ms(list);
    std::map<std::string, std::vector<double>> t;
    for (auto _ : state) {
        restart();
        t["restart_search_ms"].push_back(time_ms(search_word));
        t["search_ms"].push_back(time_ms(search_word));
        t["fresh_search_ms"].push_back(time_ms([&] { benchmark::DoNotOptimize(search::search_library_fresh(*lib.app, {WORD})); }));
        t["grep_ms"].push_back(run_tool({"grep", "-rFil", WORD, dir.string()}));
        restart();
        t["warm_ms"].push_back(time_ms([&] { search::warm_search_index(lib.profile); }));
        t["warm_search_ms"].push_back(time_ms(search_word));

        restart();
        t["list_cold_ms"].push_back(time_ms(list));
        t["list_hit_ms"].push_back(time_ms(list));
        sessions::invalidate_listing_cache();
        t["list_changed_ms"].push_back(time_ms(list));
        t["list_fresh_ms"].push_back(time_ms([&] {
            auto fresh = sessions::fresh_listing_rows(lib.profile).value();
            sessions::sort_newest_first(fresh);
            benchmark::DoNotOptimize(fresh.data());
        }));
        t["ls_ms"].push_back(run_tool({"ls", "-l", dir.string()}));

        const auto mcp_list = [&] { benchmark::DoNotOptimize(mcp::protocol::write_answer(*mcp::protocol::handle_rpc(*lib.host, LIST_CALL))); };
        restart();
        t["mcp_cold_ms"].push_back(time_ms(mcp_list));
        sessions::invalidate_listing_cache();
        t["mcp_list_ms"].push_back(time_ms(mcp_list));
    }
    for (const auto& [name, samples] : t) state.counters[name] = median(samples);
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["search_over_grep"] = median(t["search_ms"]) / median(t["grep_ms"]);
    restart();
}
BENCHMARK(BM_LibraryAtScale)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

TAMSU_BENCHMARK_MAIN();
