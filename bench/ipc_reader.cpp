// The command surface's record reader on a 50 MB argument: the text parsed as the command surface
// does and read into its record. Target: a peak of at most 8 bytes per input byte. Each read runs in a
// fresh child process so its peak resident size (ru_maxrss) is its own; counters: peak_mib and
// bytes_per_input_byte (the child's whole peak, input text included, over the text's size).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <string>

#include "jsonrec/jsonrec.hpp"
#include "records/transcript.hpp"
#include "records/voiceprint.hpp"
#include "support/wired_main.hpp"

namespace {

constexpr std::size_t kArgumentBytes = 50u << 20;

// A track of short transcript segments: many small objects, strings and numbers.
std::string transcript_argument() {
    std::string s = R"({"track":"mic","source_wav_relative":"chunks/0001/mic.wav","segments":[)";
    for (std::uint32_t i = 0; s.size() < kArgumentBytes; ++i) {
        if (i) s += ',';
        s += fmt::format(R"({{"start_ms":{},"end_ms":{},"text":"so we said {} things","confidence":0.9{},"speaker_id":{}}})",
                         i * 1000, i * 1000 + 900, i % 97, i % 10, i % 4);
    }
    return s + "]}";
}

// One voiceprint with a very long embedding of one-digit numbers: the most values per input byte.
std::string embedding_argument() {
    std::string s = R"({"id":"v1","display_name":"Ann","created_at_unix_seconds":1700000000,"vector":[)";
    s.reserve(kArgumentBytes + 64);
    for (std::uint32_t i = 0; s.size() < kArgumentBytes; ++i) {
        if (i) s += ',';
        s += static_cast<char>('0' + i % 10);
    }
    return s + "]}";
}

// The command surface's reading: straight from the text, or (for comparison) through a parsed value.
template <class T>
bool read_argument(const std::string& text, bool through_parsed_value) {
    std::expected<T, std::string> record;
    if (through_parsed_value) {
        auto value = jsonrec::parse_ipc_text(text);
        if (!value) return false;
        record = jsonrec::read_ipc<T>(*value);
    } else {
        record = jsonrec::read_ipc_text<T>(text);
    }
    benchmark::DoNotOptimize(record);
    return record.has_value();
}

struct ChildPeak {
    bool ok = false;
    long peak_kib = 0;
};

// Builds the argument and reads it in a child; the child's ru_maxrss is its peak.
template <class T>
ChildPeak read_in_child(std::string (*argument)(), bool through_parsed_value, std::size_t& bytes) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string text = argument();
        ChildPeak peak{read_argument<T>(text, through_parsed_value), 0};
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        peak.peak_kib = u.ru_maxrss;
        const std::size_t size = text.size();
        (void)!::write(fds[1], &peak, sizeof peak);
        (void)!::write(fds[1], &size, sizeof size);
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildPeak peak;
    if (::read(fds[0], &peak, sizeof peak) != sizeof peak || ::read(fds[0], &bytes, sizeof bytes) != sizeof bytes) peak = {};
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return peak;
}

template <class T>
void run(benchmark::State& state, std::string (*argument)()) {
    ChildPeak peak;
    std::size_t bytes = 0;
    for (auto _ : state) peak = read_in_child<T>(argument, state.range(0) != 0, bytes);
    if (!peak.ok || bytes == 0) {
        state.SkipWithError("the argument did not read");
        return;
    }
    state.counters["peak_mib"] = static_cast<double>(peak.peak_kib) / 1024.0;
    state.counters["bytes_per_input_byte"] = static_cast<double>(peak.peak_kib) * 1024.0 / static_cast<double>(bytes);
}

void BM_IpcReadTranscript50MB(benchmark::State& state) { run<records::TrackTranscript>(state, transcript_argument); }
// Argument 0: from the text; 1: through a parsed value, as the command surface read it before.
BENCHMARK(BM_IpcReadTranscript50MB)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(0)->Arg(1);

void BM_IpcReadEmbedding50MB(benchmark::State& state) { run<records::Voiceprint>(state, embedding_argument); }
BENCHMARK(BM_IpcReadEmbedding50MB)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(0)->Arg(1);

}  // namespace

TAMSU_BENCHMARK_MAIN();
