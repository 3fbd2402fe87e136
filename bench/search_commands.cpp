// The search and question-answering commands through the dispatcher on the headless shell, over 1,000
// generated meetings (manifest with title and tags, a transcript.md of 20 turns of the generated
// embedder's words, notes.md) whose indexes are built before anything is measured:
//   - search_sessions through dispatch_command beside search_library called directly, alternating
//     rounds, medians (target: at most 1.1 times plus 2 ms: the command adds a blocking task, not work);
//   - qa_ask_stream against the fake provider pacing its pieces 20 ms apart: the time from the provider
//     writing its first piece to the page's channel holding it (target: under 20 ms), the median of
//     the rounds; retrieval over the library, timed alone, is stated beside it.
//
//   build/bench/bench_search_commands
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "app_core/commands/search/library_search.hpp"
#include "app_core/commands/qa/qa.hpp"
#include "app_core/settings.hpp"
#include "app_core/state.hpp"
#include "records/manifest_store.hpp"
#include "support/hour_transcript.hpp"
#include "support/medians.hpp"
#include "support/scratch_dir.hpp"
#include "support/targets.hpp"
#include "support/wired_main.hpp"
#include "syncsafe/syncsafe.hpp"
#include "tamsu_app/dispatcher.hpp"
#include "tamsu_app/headless_shell.hpp"
#include "testing/fake_provider.hpp"
#include "testing/onnx/embedder_model.hpp"
#include "testing/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace qa = app_core::commands::qa;
using bench_support::Clock;

// Also the count build_library expects to be indexed, so a changed size needs no second edit
// there.
constexpr int SESSIONS = 1000;
// An odd number of rounds leaves one middle sample for each median.
constexpr int ROUNDS = 9;
// Every 50th notes.md ends with this word (sessions 0, 50, up to 950), so at least 20 of the 1,000
// sessions contain it, whatever the generated passages hold.
const std::string QUERY = "budget";
const std::string QUESTION = "what did we decide about the budget for the next quarter";

using bench_support::median;
using bench_support::ms_since;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Both paths are worked out afresh on every call, so the library written by build_library is found
// again only while the same scratch name keeps giving the same directory.
fs::path profile() { return bench_support::scratch_dir("search-commands") / "profile"; }
fs::path model() { return bench_support::scratch_dir("search-commands") / "model"; }

// The library, written once, and every index built by one retrieval. Empty on success, else what failed.
std::string build_library() {
    // The static runs the lambda once per process and keeps its result. Both benchmarks share that
    // one library, and a failure is kept too: the second benchmark reports the same text without
    // trying again.
    static const std::string failed = [] () -> std::string {
        if (auto w = testing_support::onnx::write_embedder_model(model()); !w) return w.error();
        for (int s = 0; s < SESSIONS; ++s) {
            // Sessions lie one hour apart: session 1 gets the folder tamsu-1700003600. The same
            // number goes into the manifest as its creation time, and the folder name is its
            // session id, so the three must change together.
            const auto folder = profile() / "sessions" / ("tamsu-" + std::to_string(1'700'000'000 + s * 3600));
            fs::create_directories(folder);
            records::SessionManifest m;
            m.session_id = folder.filename().string();
            m.created_at_unix_seconds = 1'700'000'000 + static_cast<std::int64_t>(s) * 3600;
            m.title = "Weekly planning " + std::to_string(s);
            m.tag_ids = {"tag-" + std::to_string(s % 20)};
            // The seed depends on the session number alone, so each session starts from its own
            // generator state and a later run starts from the same one.
            std::mt19937 rng(static_cast<unsigned>(s) + 1);
            std::string t = "# Weekly planning\n\n";
            // One turn a minute; the padding keeps two digits, so turn 7 is stamped [00:07:00] and
            // turn 12 [00:12:00].
            for (int turn = 0; turn < 20; ++turn)
                t += "[00:" + std::string(turn < 10 ? "0" : "") + std::to_string(turn) + ":00] **Me**: " + bench_support::passage(rng, 50) + "\n\n";
            // The three writes are chained, so the first failure skips the rest and the session's
            // number is returned.
            if (!records::save_manifest(folder, m) || !syncsafe::write(folder / "transcript.md", t) ||
                !syncsafe::write(folder / "notes.md", "- " + bench_support::passage(rng, 20) + (s % 50 == 0 ? " budget\n" : "\n")))
                return "writing session " + std::to_string(s) + " failed";
        }
        // Set before the state is made and the retrieval runs, so that both find the model written
        // above. BM_QaFirstPieceToThePage sets the variable again for its own retrievals.
        testing_support::ScopedEnv env{{"TAMSU_EMBED_DIR", model().string()}};
        const app_core::state::AppState app(profile());
        auto built = qa::retrieve_excerpts(app, QUESTION, qa::QA_TOP_K);
        if (!built) return built.error().message();
        // The excerpts themselves are dropped; only the count matters. With fewer sessions
        // indexed, the measured rounds would search a smaller library or pay for indexing, so any
        // other count is a failure.
        if (built->indexed_sessions != SESSIONS) return "only " + std::to_string(built->indexed_sessions) + " sessions indexed";
        return {};
    }();
    return failed;
}

// The program's command path: a headless shell whose events the benchmark watches, the application
// handle and the profile's state.
struct Program {
    // Empty until a benchmark sets it, hence the test in the shell's callback. The member order
    // matters: the callback uses on_event through this, and app holds the address of shell, so
    // each is declared before its user and destroyed after it. For the same reason a Program must
    // stay where it was built.
    std::function<void(std::string_view, std::string_view)> on_event;
    tamsu_app::HeadlessShell shell{[this](std::string_view e, std::string_view p) {
        if (on_event) on_event(e, p);
    }};
    tamsu_app::AppHandle app{&shell};
    std::shared_ptr<app_core::state::AppState> state = std::make_shared<app_core::state::AppState>(profile());
    std::shared_ptr<app_core::state::VaultState> vault = std::make_shared<app_core::state::VaultState>();

    Program() {
        // The handle gets the same shared objects the benchmarks hold, so keys stored through
        // program.vault are in the object registered here.
        app.manage(state);
        app.manage(vault);
    }
    // Dispatches one call and waits for its answer; the answer's text, "error: …" for an error.
    std::string call(const std::string& name, std::string args) {
        // These locals are captured by reference in the responder, which may run on another
        // thread. They stay alive because call returns only after the answer has been stored.
        std::mutex m;
        std::condition_variable cv;
        std::optional<std::string> answer;
        tamsu_app::Responder responder([&](tamsu_app::Answer a) {
            std::lock_guard lock(m);
            answer = (a.kind == tamsu_app::Answer::Kind::Error ? "error: " : "") + a.body;
            // Notifying with the lock still held keeps the waiter from returning, and so from
            // destroying cv, while notify_all is running.
            cv.notify_all();
        });
        tamsu_app::Invoke invoke{name, {false, std::move(args)}, std::move(responder), "main", true};
        tamsu_app::dispatch_command(app, invoke);
        std::unique_lock lock(m);
        // The predicate covers an answer given before the wait began, as when dispatch_command
        // answers at once, and also spurious wakeups.
        cv.wait(lock, [&] { return answer.has_value(); });
        return *answer;
    }
};

// Runs both searches in every round, one after the other, so a slow spell of the machine tends to
// touch both medians and not just one.
void BM_SearchSessionsBesideTheLibrarySearch(benchmark::State& state) {
    if (auto failed = build_library(); !failed.empty()) return state.SkipWithError(failed.c_str());
    Program program;
    // Gives {"req":{"query":"budget"}}, the same query the direct search gets below.
    const std::string args = nlohmann::json{{"req", {{"query", QUERY}}}}.dump();
    for (auto _ : state) {
        std::vector<double> command, direct;
        std::size_t hits = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            auto t0 = Clock::now();
            const std::string answer = program.call("search_sessions", args);
            // The sample is taken before the answer is checked, so it covers dispatch, the search
            // and the wait for the answer text, but not the check.
            command.push_back(ms_since(t0));
            if (answer.starts_with("error: ")) return state.SkipWithError(answer.c_str());
            t0 = Clock::now();
            // Uses the state object the command was given, so both sides search the same profile.
            auto found = app_core::commands::search::search_library(*program.state, {QUERY});
            direct.push_back(ms_since(t0));
            if (!found) return state.SkipWithError("the library search failed");
            hits = found->size();
            benchmark::DoNotOptimize(answer);
        }
        const double c = median(command), d = median(direct);
        state.counters["hits"] = static_cast<double>(hits);
        state.counters["command_ms"] = c;
        state.counters["direct_ms"] = d;
        state.counters["ratio"] = c / d;
        // With a direct median of 40 ms the command may take 46 ms. For a fast search the fixed
        // part dominates: 5 ms allows 7.5 ms.
        const bool met = c <= 1.1 * d + 2.0;
        state.counters["target_met"] = met;
        if (!met) bench_support::miss_target(state, "search_sessions above 1.1 times the direct search plus 2 ms");
    }
}
// One iteration is enough because the body repeats its own rounds. The time the library prints
// covers all of them together; the counters hold the figures to read.
BENCHMARK(BM_SearchSessionsBesideTheLibrarySearch)->Iterations(1)->Unit(benchmark::kMillisecond);

// Takes two time stamps per round, one in the fake provider's write callback and one in the
// shell's event callback, and subtracts them. Whatever the command does before the provider writes
// is therefore outside the figure.
void BM_QaFirstPieceToThePage(benchmark::State& state) {
    if (auto failed = build_library(); !failed.empty()) return state.SkipWithError(failed.c_str());
    testing_support::ScopedEnv env{{"TAMSU_EMBED_DIR", model().string()}};
    testing_support::FakeProvider fake;
    Program program;
    app_core::state::DecryptedKeys keys;
    // The vault entry and the default provider in the settings must name the same kind; the base
    // URL then leads the command to the fake server.
    keys.providers[records::ProviderKind::ollama] = records::ProviderConfig{std::nullopt, "m1", fake.base_url()};
    program.vault->store_keys(keys);
    records::Settings settings;
    settings.default_summary_provider = records::ProviderKind::ollama;
    if (!app_core::settings::save_settings(settings, program.state->settings_path())) return state.SkipWithError("settings");

    std::mutex m;
    std::optional<Clock::time_point> written, framed;
    program.on_event = [&](std::string_view event, std::string_view payload) {
        // The 1 in channel:1 is the onToken value passed in the call below. Later pieces carry a
        // higher index and are ignored.
        if (event != "channel:1" || payload.find("\"index\":0,") == std::string_view::npos) return;
        std::lock_guard lock(m);
        framed = Clock::now();
    };
    for (auto _ : state) {
        std::vector<double> first_piece, retrieval;
        for (int round = 0; round < ROUNDS; ++round) {
            std::vector<std::string> chunks;
            for (int i = 0; i < 5; ++i) chunks.push_back(testing_support::sse_token_line("piece " + std::to_string(i) + " "));
            chunks.push_back("data: [DONE]\n\n");
            auto reply = testing_support::sse_reply(chunks);
            // A command that held the first piece back until the second arrived would add about
            // these 20 ms and so miss the target.
            reply.pace = std::chrono::milliseconds(20);
            reply.written = [&](std::size_t i) {
                if (i != 0) return;
                std::lock_guard lock(m);
                written = Clock::now();
            };
            fake.on("POST", "/v1/chat/completions", {reply});
            {
                // Cleared before each call, so a stamp left from the previous round cannot stand
                // in for one that is missing in this round.
                std::lock_guard lock(m);
                written.reset();
                framed.reset();
            }
            const std::string answer = program.call("qa_ask_stream", nlohmann::json{{"req", {{"query", QUESTION}}}, {"onToken", 1}}.dump());
            if (answer.starts_with("error: ")) return state.SkipWithError(answer.c_str());
            {
                std::lock_guard lock(m);
                if (!written || !framed) return state.SkipWithError("the first piece was not seen on both sides");
                first_piece.push_back(ms(*framed - *written));
            }
            const auto t0 = Clock::now();
            auto r = qa::retrieve_excerpts(*program.state, QUESTION, qa::QA_TOP_K);
            retrieval.push_back(ms_since(t0));
            if (!r) return state.SkipWithError(r.error().message().c_str());
        }
        const double f = median(first_piece);
        state.counters["first_piece_ms"] = f;
        // The slowest round is reported only; the target is judged on the median. The vector
        // cannot be empty here, since a failed round returns earlier.
        state.counters["first_piece_max_ms"] = *std::max_element(first_piece.begin(), first_piece.end());
        state.counters["retrieval_ms"] = median(retrieval);
        state.counters["target_met"] = f < 20.0;
        if (f >= 20.0) state.SkipWithError("the first piece took 20 ms or more to reach the page");
    }
}
BENCHMARK(BM_QaFirstPieceToThePage)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

TAMSU_BENCHMARK_MAIN();
