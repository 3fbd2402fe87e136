// The stream parser of the chat answers over a 100,000-token stream of OpenAI-style chunk lines
// (about 200 bytes each) held in memory and fed in 1.5 KB pieces, on one thread: process CPU time
// per token, beside the same bytes only split into lines (the floor any reader pays). And one event
// line as long as the parser takes (1 MiB) in the same pieces: CPU time per byte, which stays near
// the short lines' per-byte cost when each byte is looked at once.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "app_core/commands/llm_stream/stream_parser.hpp"
#include "support/process_usage.hpp"
#include "support/wired_main.hpp"

namespace {

constexpr std::size_t kTokens = 100'000;
constexpr std::size_t kPiece = 1536;

const std::string& stream_bytes() {
    static const std::string bytes = [] {
        static const char* words[] = {" the", " budget", " review", " moves", " to", " Thursday", " and", " we", " ship", " Grüße"};
        std::string out;
        for (std::size_t i = 0; i < kTokens; ++i)
            out += fmt::format(
                R"(data: {{"id":"chatcmpl-9x8y7z6w5v4u3t2s1r","object":"chat.completion.chunk","created":1765900000,"model":"gpt-4o-mini-2024-07-18","choices":[{{"index":0,"delta":{{"content":"{}"}},"finish_reason":null}}]}})"
                "\n\n",
                words[i % 10]);
        return out + "data: [DONE]\n\n";
    }();
    return bytes;
}

template <class Feed>
void run(benchmark::State& state, Feed feed) {
    const std::string& bytes = stream_bytes();
    double cpu = 0;
    std::size_t count = 0;
    for (auto _ : state) {
        const double before = bench_support::cpu_seconds();
        count = feed(bytes);
        cpu += bench_support::cpu_seconds() - before;
    }
    if (count != kTokens) state.SkipWithError("wrong token count");
    state.counters["us_per_token_cpu"] = cpu * 1e6 / static_cast<double>(state.iterations() * kTokens);
    state.counters["line_bytes"] = static_cast<double>(bytes.size()) / static_cast<double>(kTokens);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_ParseStream(benchmark::State& state) {
    run(state, [](const std::string& bytes) {
        app_core::commands::llm_stream::StreamParser parser;
        std::size_t tokens = 0;
        for (std::size_t at = 0; at < bytes.size(); at += kPiece)
            parser.feed(std::string_view(bytes).substr(at, kPiece), [&](const auto& e) {
                tokens += e.kind == app_core::commands::llm_stream::StreamEvent::Kind::Token;
                benchmark::DoNotOptimize(e.text.data());
                return true;
            });
        return tokens;
    });
}

// Only the line splitting of the same pieces: carry the unfinished line, count data lines.
void BM_SplitLinesOnly(benchmark::State& state) {
    run(state, [](const std::string& bytes) {
        std::string carry;
        std::size_t data_lines = 0;
        for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
            carry.append(std::string_view(bytes).substr(at, kPiece));
            std::size_t start = 0;
            for (std::size_t end; (end = carry.find('\n', start)) != std::string::npos; start = end + 1)
                data_lines += std::string_view(carry.data() + start, end - start).starts_with("data: {");
            carry.erase(0, start);
        }
        return data_lines;
    });
}

// One line of the largest length taken, fed in the same pieces: its bytes are scanned once, not again
// with every piece.
void BM_LongestLine(benchmark::State& state) {
    namespace llm = app_core::commands::llm_stream;
    const std::string payload = R"(data: {"choices":[{"delta":{"content":"long"}}]})";
    const std::string line = payload + std::string(llm::MAX_EVENT_LINE_BYTES - payload.size(), ' ') + "\n";
    double cpu = 0;
    std::size_t tokens = 0;
    for (auto _ : state) {
        const double before = bench_support::cpu_seconds();
        llm::StreamParser parser;
        for (std::size_t at = 0; at < line.size(); at += kPiece)
            parser.feed(std::string_view(line).substr(at, kPiece), [&](const auto& e) {
                tokens += e.kind == llm::StreamEvent::Kind::Token;
                return true;
            });
        cpu += bench_support::cpu_seconds() - before;
    }
    if (tokens != static_cast<std::size_t>(state.iterations())) state.SkipWithError("the line gave no token");
    state.counters["ns_per_byte_cpu"] = cpu * 1e9 / static_cast<double>(state.iterations() * line.size());
    state.counters["stream_ns_per_byte_cpu"] = [] {
        const double before = bench_support::cpu_seconds();
        llm::StreamParser parser;
        const std::string& bytes = stream_bytes();
        for (std::size_t at = 0; at < bytes.size(); at += kPiece)
            parser.feed(std::string_view(bytes).substr(at, kPiece), [](const auto&) { return true; });
        return (bench_support::cpu_seconds() - before) * 1e9 / static_cast<double>(bytes.size());
    }();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

BENCHMARK(BM_ParseStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongestLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitLinesOnly)->Unit(benchmark::kMillisecond);

}  // namespace

TAMSU_BENCHMARK_MAIN();
