// The MCP JSON-RPC layer on its heaviest read: a "tools/call" of get_transcript for a 2-hour meeting
// (a generated transcript.md of about 180 KB), answered and written compactly as the endpoint does,
// beside, in the same run, the floor of that job: syncsafe::read_to_string of the same file plus the
// compact writing of an envelope carrying its text. Target: at most 1.5x the floor. Then "tools/list"
// per call, the catalogue being built anew each time.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "app_core/events.hpp"
#include "app_core/mcp/protocol.hpp"
#include "app_core/mcp/tools.hpp"
#include "app_core/state.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/temp_dir.hpp"
#include "support/wired_main.hpp"

namespace {

namespace fs = std::filesystem;
namespace mcp = app_core::mcp;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr std::string_view SESSION = "tamsu-1700000000";
constexpr std::string_view CALL =
    R"({"jsonrpc":"2.0","id":42,"method":"tools/call","params":{"name":"get_transcript","arguments":{"session_id":"tamsu-1700000000"}}})";

double us_since(Clock::time_point t) { return std::chrono::duration<double, std::micro>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Two hours of turns, one every 4 to 10 seconds, as the transcript pipeline writes them: a time
// stamp, the speaker in bold, a sentence or three of ordinary talk (some of it not ASCII, some quoted).
std::string two_hour_transcript() {
    static constexpr std::array<std::string_view, 4> speakers = {"Ana", "Me", "Jürgen", "Priya"};
    static constexpr std::array<std::string_view, 8> sentences = {
        "So the release moves to Friday, unless the budget review says otherwise.",
        "I checked the numbers with finance yesterday and the capex line is still open.",
        "We said \"no new scope\" last week — does that still hold for the Q3 plan?",
        "Let me share my screen; the dashboard shows the latency went down by twelve percent.",
        "Okay, action item for me: write up the migration steps and send them round.",
        "Ich denke, wir sollten die Änderung erst nach dem Audit einspielen.",
        "Right, and the customer call is on Thursday at ten, so we need the demo by then.",
        "Can we park that and come back to it after the hiring update?",
    };
    std::string out;
    unsigned seed = 7;
    for (int t = 0, turn = 0; t < 2 * 3600; ++turn) {
        seed = seed * 1103515245 + 12345;
        const int sentences_in_turn = 1 + static_cast<int>((seed >> 16) % 3);
        out += fmt::format("[{:02}:{:02}:{:02}] **{}:**", t / 3600, t / 60 % 60, t % 60, speakers[(seed >> 8) % speakers.size()]);
        for (int s = 0; s < sentences_in_turn; ++s) out += fmt::format(" {}", sentences[(seed >> (4 + 3 * s)) % sentences.size()]);
        out += "\n\n";
        t += 4 + static_cast<int>((seed >> 20) % 7);
    }
    return out;
}

struct Library {
    testing_support::TempDir root;
    std::shared_ptr<app_core::state::AppState> app = std::make_shared<app_core::state::AppState>(root.path());
    std::shared_ptr<app_core::state::VaultState> vault = std::make_shared<app_core::state::VaultState>();
    app_core::events::EventBus bus;
    std::shared_ptr<const mcp::protocol::ToolHost> host;
    fs::path transcript;

    Library() {
        vault->store_keys({});
        transcript = root.write("sessions/" + std::string(SESSION) + "/transcript.md", two_hour_transcript());
        host = mcp::tools::make_app_tool_host({app, vault, &bus});
    }
};

void BM_GetTranscriptBesideReadAndWrite(benchmark::State& state) {
    Library lib;
    std::vector<double> rpc, floor;
    std::size_t answer_bytes = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        auto answer = mcp::protocol::handle_rpc(*lib.host, CALL);
        const std::string text = mcp::protocol::write_answer(*answer);
        rpc.push_back(us_since(t));
        if ((*answer)["result"]["isError"] != false) state.SkipWithError("get_transcript failed");
        answer_bytes = text.size();

        t = Clock::now();
        auto bytes = syncsafe::read_to_string(lib.transcript);
        json envelope{{"id", 42},
                      {"jsonrpc", "2.0"},
                      {"result", {{"content", json::array({json{{"text", std::move(*bytes)}, {"type", "text"}}})}, {"isError", false}}}};
        const std::string plain = envelope.dump();
        floor.push_back(us_since(t));
        benchmark::DoNotOptimize(plain.data());
    }
    const double r = median(rpc), f = median(floor);
    state.counters["transcript_bytes"] = static_cast<double>(fs::file_size(lib.transcript));
    state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
    state.counters["rpc_us"] = r;
    state.counters["read_and_write_us"] = f;
    state.counters["rpc_over_floor"] = r / f;
}
BENCHMARK(BM_GetTranscriptBesideReadAndWrite)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

void BM_ToolsList(benchmark::State& state) {
    Library lib;
    std::vector<double> list;
    for (auto _ : state) {
        auto t = Clock::now();
        auto answer = mcp::protocol::handle_rpc(*lib.host, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
        const std::string text = mcp::protocol::write_answer(*answer);
        list.push_back(us_since(t));
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["tools_list_us"] = median(list);
}
BENCHMARK(BM_ToolsList)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

}  // namespace

TAMSU_BENCHMARK_MAIN();
