// A forced summary of a 2-hour meeting (transcript.md of about 180 KB) against a loopback provider
// that answers at once: wall time per generation and the process's peak memory growth over it, as
// a multiple of the transcript's size. Beside it, the parts the time goes to: building the user
// prompt, hashing the inputs, the request body's JSON, reading the reply, and writing the two files.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include <filesystem>
#include <thread>

#include "app_core/commands/summary/summary.hpp"
#include "app_core/paths.hpp"
#include "app_core/settings.hpp"
#include "records/manifest.hpp"
#include "records/summary_files.hpp"
#include "records/tags.hpp"
#include "summarize/chat.hpp"
#include "summarize/prompts.hpp"
#include "support/process_usage.hpp"
#include "support/wired_main.hpp"
#include "testing/fake_provider.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string SESSION = "tamsu-20261217-090000";
const std::string REPLY_CONTENT =
    R"({"tldr":"The team agreed to ship the release on Friday and to move the budget review.","action_items":[{"text":"Move the budget review to Thursday","owner":"Ana","due":"Thursday"},{"text":"Tag the release","owner":"Bo"}],"decisions":["Ship on Friday","Freeze features on Wednesday"],"open_questions":["Who covers support over the weekend?"],"key_topics":["release","budget","support rota"]})";

// Answers every chat request at once and keeps nothing, so the process's memory is the client's.
class InstantProvider {
public:
    InstantProvider() {
        const auto body = testing_support::openai_chat_reply(REPLY_CONTENT).body;
        // One worker: a pool would warm a malloc arena per thread and blur the client's figure.
        server_.new_task_queue = [] { return new httplib::ThreadPool(1); };
        server_.Post("/v1/chat/completions", [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
        port_ = server_.bind_to_any_port("127.0.0.1");  // listening from here; accepts queue until the loop runs
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~InstantProvider() {
        server_.stop();
        thread_.join();
    }
    std::string base_url() const { return fmt::format("http://127.0.0.1:{}/v1", port_); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// About 180 KB: one turn every 5 s for two hours, two speakers, stamped as transcript.md is.
std::string two_hour_transcript() {
    static const char* lines[] = {
        "We should ship the release on Friday, provided the last database migration passes on the staging cluster.",
        "Agreed, and let's move the budget review to Thursday so that finance has all the numbers from this sprint.",
        "Who is covering support over the weekend? Last time the rota was unclear and two people got paged at night.",
        "I can take Saturday if someone else takes Sunday; we also need to freeze all new features on Wednesday.",
    };
    std::string out;
    for (int t = 0, i = 0; t < 7200; t += 5, ++i)
        out += fmt::format("[{:02}:{:02}:{:02}] **{}:** {}\n\n", t / 3600, t / 60 % 60, t % 60, i % 2 ? "Me" : "Ana", lines[i % 4]);
    return out;
}

struct Meeting {
    testing_support::TempDir dir;
    InstantProvider fake;
    app_core::state::AppState app{dir / "profile"};
    app_core::state::VaultState vault;
    std::string transcript = two_hour_transcript();

    Meeting() {
        records::SessionManifest m;
        m.session_id = SESSION;
        m.title = "Release planning";
        m.meeting_id = "0b8f2f52-5d1e-4c55-9b43-36f5f4c9a1e0";
        m.attendees = {{"Ana", records::AttendeeRole::other}};
        m.tag_ids = {"t-1"};
        const std::string session = "profile/sessions/" + SESSION + "/";
        dir.write(session + "manifest.json", *m.to_json_pretty());
        dir.write(session + "transcript.md", transcript);
        dir.write(session + "notes.md", "- ask about the support rota\n");
        records::TagsFile tags;
        tags.tags = {{"t-1", "Release", "#5BA3D0", "Track the ship date.", "staging, rota", 1, 0}};
        dir.write("profile/tags.json", *tags.to_json_pretty());
        records::Settings s;
        s.default_summary_provider = records::ProviderKind::openai;
        (void)app_core::settings::save_settings(s, app.settings_path());
        app_core::state::DecryptedKeys keys;
        keys.providers[records::ProviderKind::openai] = {"sk-bench", std::nullopt, fake.base_url()};
        vault.store_keys(std::move(keys));
    }

    summarize::SummaryInputs inputs() const {
        summarize::SummaryInputs in;
        in.session_id = SESSION;
        in.attendees = {{"Ana", records::AttendeeRole::other}};
        in.notes = "- ask about the support rota\n";
        in.transcript = transcript;
        in.tags = {{"Release", "Track the ship date.", "staging, rota"}};
        in.style_directive = summarize::builtin_presets().front().directive_md;
        in.title = "Release planning";
        return in;
    }
};

Meeting& meeting() {
    static Meeting m;
    return m;
}

void BM_GenerateSummaryForced(benchmark::State& state) {
    Meeting& m = meeting();
    const app_core::commands::summary::SummaryRequest request{SESSION, std::nullopt, std::nullopt, std::nullopt, true};
    // The process's first generation also starts the HTTP and TLS libraries (a one-time cost, reported
    // apart); the peak growth of every later generation is measured over the resident size after it.
    struct Baseline {
        double first_call = 0;
        double rss = 0;
    };
    static const Baseline baseline = [&] {
        const double cold = bench_support::current_rss_bytes();
        (void)app_core::commands::summary::generate_summary(m.app, m.vault, request);
        return Baseline{bench_support::peak_rss_bytes() - cold, bench_support::current_rss_bytes()};
    }();
    for (auto _ : state) {
        auto made = app_core::commands::summary::generate_summary(m.app, m.vault, request);
        if (!made) {
            state.SkipWithError(made.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(made->markdown.data());
    }
    const double growth = bench_support::peak_rss_bytes() - baseline.rss;
    state.counters["transcript_KB"] = static_cast<double>(m.transcript.size()) / 1024.0;
    state.counters["peak_growth_x_transcript"] = growth / static_cast<double>(m.transcript.size());
    state.counters["first_call_growth_KB"] = baseline.first_call / 1024.0;
}

void BM_BuildUserPrompt(benchmark::State& state) {
    const auto in = meeting().inputs();
    for (auto _ : state) benchmark::DoNotOptimize(summarize::build_summary_user_prompt(in));
}

void BM_HashInputs(benchmark::State& state) {
    const auto in = meeting().inputs();
    for (auto _ : state) benchmark::DoNotOptimize(summarize::compute_source_inputs_hash(in, "openai", "gpt-4o-mini"));
}

// The request body as the OpenAI-compatible backend builds it: system text with the schema, the user message.
void BM_RequestJson(benchmark::State& state) {
    const auto user = summarize::build_summary_user_prompt(meeting().inputs());
    const json schema = {{"type", "object"}, {"properties", {{"tldr", {{"type", "string"}}}}}};
    for (auto _ : state) {
        json body;
        body["max_completion_tokens"] = 8192;
        body["messages"] = json::array({{{"role", "system"}, {"content", summarize::chat::system_with_schema(summarize::SUMMARY_SYSTEM_PROMPT, schema)}},
                                        {{"role", "user"}, {"content", user}}});
        body["model"] = "gpt-4o-mini";
        body["response_format"] = {{"type", "json_object"}};
        benchmark::DoNotOptimize(body.dump());
    }
}

void BM_ReplyJson(benchmark::State& state) {
    const auto reply = testing_support::openai_chat_reply(REPLY_CONTENT).body;
    for (auto _ : state) benchmark::DoNotOptimize(summarize::chat::read_openai_reply(reply));
}

void BM_WriteSummaryFiles(benchmark::State& state) {
    Meeting& m = meeting();
    auto stored = app_core::commands::summary::load_summary(m.app, SESSION);
    if (!stored || !*stored) {
        state.SkipWithError("no summary stored yet");
        return;
    }
    const fs::path dir = app_core::paths::session_dir(m.app.profile_dir(), SESSION);
    for (auto _ : state) benchmark::DoNotOptimize(records::write_summary_files(dir, **stored));
}

BENCHMARK(BM_GenerateSummaryForced)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildUserPrompt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashInputs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplyJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSummaryFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

TAMSU_BENCHMARK_MAIN();
