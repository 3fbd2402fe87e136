// The live transcript's latency: phrases of known start and end times are played through the private
// sound server into the microphone of a real recording with the live engine on (the generated Whisper
// model of base.en's shape, then the generated Parakeet model), and each phrase's lines are timed when
// they reach the live updates the window listens to. Reports, with the machine's load, p50 and p95 of
// the final line (arrival - phrase end) and of the first text, interim or final (arrival - phrase
// start). The generated models' words are noise, so a phrase's final line is the first final
// microphone line that arrives after the phrase ends and before the next one ends, and its first text
// the first microphone line of either kind that arrives after it starts and before the next one
// starts. The player starts once the microphone's sink has stopped rendering ahead (an idle sink
// renders 2 s of silence ahead, which would delay the whole script by as much); the times are counted
// from when the player was started, so the server's start-up delay (tens of milliseconds) counts
// against the engine. With the worker (Parakeet only; the generated Whisper weights give no words),
// the recording runs the chunk passes a recording of the program runs, on chunks rotated every 30 s
// instead of every 5 minutes, so the worker is busy while the phrases play; cpu_s is the whole
// process's processor time over the recording.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <variant>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app_core/commands/recording/live_engine.hpp"
#include "platform_linux/pulse_backend.hpp"
#include "providers_local/streaming/counters.hpp"
#include "recording/archive/compress.hpp"
#include "recording/recorder/recorder.hpp"
#include "recording_test/pulse_recorder_config.hpp"
#include "support/process_usage.hpp"
#include "support/wired_main.hpp"
#include "testing/onnx/parakeet_models.hpp"
#include "testing/onnx/whisper_model.hpp"
#include "testing/pulse_harness.hpp"
#include "testing/temp_dir.hpp"
#include "wav/wav_io.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kPhrases = 40;
constexpr std::size_t kGap = 16000 * 5 / 2;  // 2.5 s of quiet after each phrase

const char* const kTexts[] = {
    "Please send the quarterly budget report to the finance team",
    "The weather in the mountains will be sunny tomorrow morning",
    "Let us move the design review to Thursday afternoon",
    "Who owns the migration of the billing database",
    "We should call the customer before the end of the week",
    "The new pricing page goes live on Monday",
    "Can everyone see my screen now",
    "I will write up the action items after this call",
};

double load_average() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : 0;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

struct Script {
    fs::path wav;
    std::vector<double> starts_s;  // where each phrase's first loud sample is, from the file's start
    std::vector<double> ends_s;    // and its last
};

// The phrases back to back after 3 s of quiet, each followed by a gap, in one 16 kHz WAV.
std::expected<Script, std::string> make_script(testing_support::PulseHarness& h) {
    std::vector<std::int16_t> all(16000 * 3, 0);
    Script script;
    for (int i = 0; i < kPhrases; ++i) {
        const std::string name = "phrase-" + std::to_string(i);
        auto raw = h.make_speech_wav(name + "-raw.wav", kTexts[i % std::size(kTexts)]);
        if (!raw) return std::unexpected(raw.error());
        const fs::path wav = h.dir() / (name + ".wav");
        if (auto r = testing_support::run_program({"sox", raw->string(), "-r", "16000", "-c", "1", "-b", "16", wav.string()}); !r)
            return std::unexpected(r.error());
        auto pcm = wav::read_wav_i16(wav);
        if (!pcm) return std::unexpected("read " + wav.string());
        std::size_t first = pcm->samples.size(), last = 0;
        for (std::size_t k = 0; k < pcm->samples.size(); ++k)
            if (std::abs(pcm->samples[k]) > 500) first = std::min(first, k), last = k;
        // The phrase's audio goes in from its first sample, so its start is that far into the script.
        script.starts_s.push_back(static_cast<double>(all.size() + std::min(first, last)) / 16000.0);
        script.ends_s.push_back(static_cast<double>(all.size() + last + 1) / 16000.0);
        all.insert(all.end(), pcm->samples.begin(), pcm->samples.begin() + static_cast<std::ptrdiff_t>(last + 1));
        all.resize(all.size() + kGap, 0);
    }
    script.wav = h.dir() / "script.wav";
    if (!wav::write_wav_i16(script.wav, all, 16000)) return std::unexpected("write script");
    return script;
}

// Why no final line came, told apart by the decode counters: no decode reached the model (the live
// path), every model run gave no words (the generated weights), or words came and none was committed.
// Fewer model runs than phrases means decodes too slow for the audio, whatever they give.
std::string no_line_cause(std::size_t final_lines, std::size_t phrases, const providers_local::streaming::counters::LiveDecodeCounters& c) {
    std::string cause = final_lines > 0             ? "final lines arrived"
                        : c.model_runs == 0         ? "no final line: no decode reached the model (the live path)"
                        : c.empty_runs == c.model_runs ? "no final line: every model run gave no words (the model's weights)"
                                                    : "no final line: the model gave words and none was committed (the live path)";
    if (c.model_runs > 0 && c.model_runs < phrases)
        cause += "; fewer model runs than phrases: a decode takes " + std::to_string(c.model_ms / c.model_runs) + " ms";
    return cause;
}

void BM_LiveLatency(benchmark::State& state) {
    const bool whisper = state.range(0) == 0;
    const bool worker = state.range(1) != 0;
    constexpr auto kRotateEvery = 30s;
    auto harness = testing_support::PulseHarness::start();
    if (!harness) return state.SkipWithError(harness.error().c_str());
    auto& h = **harness;
    std::shared_ptr<audio_engine::CaptureBackend> backend = platform_linux::make_pulse_backend({.server = h.server()});

    testing_support::TempDir profile;
    const auto models = profile / "models";
    fs::create_directories(models);
    if (whisper) {
        auto dims = testing_support::whisper::base_en_dims();
        dims.n_text_ctx = 64;  // a live window's few dozen tokens
        if (auto r = testing_support::whisper::write_whisper_model(models / "ggml-base.en.bin", dims); !r)
            return state.SkipWithError(r.error().c_str());
        ::setenv("TAMSU_WHISPER_TEMP_INC", "0", 1);  // random weights fail every quality threshold
    } else if (auto r = testing_support::onnx::parakeet::write_parakeet_model(models / "parakeet" / "parakeet-tdt-0.6b-v2-int8"); !r) {
        return state.SkipWithError(r.error().c_str());
    }
    ::unsetenv("TAMSU_WHISPER_MODEL_DIR");
    ::unsetenv("TAMSU_PARAKEET_MODEL_DIR");
    records::MachineSettings settings;
    settings.asr.faint_audio_marker = false;
    auto choice = app_core::commands::recording::build_live_engine(settings, models, {});
    if (!choice) return state.SkipWithError("no live engine");
    const std::string engine_id(choice->primary->id());

    auto script = make_script(h);
    if (!script) return state.SkipWithError(script.error().c_str());
    const fs::path quiet = h.dir() / "quiet.wav";
    if (auto q = testing_support::run_program({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", quiet.string(), "trim", "0", "0.1"}); !q)
        return state.SkipWithError(q.error().c_str());
    // A default output for the system track to record, as a desktop has.
    if (!h.load_null_sink("speakers", "speakers", "device.form_factor=speaker") || !h.set_default_sink("speakers"))
        return state.SkipWithError("no default output");
    auto mic = h.load_virtual_mic("desk", "Desk mic", quiet);
    if (!mic) return state.SkipWithError(mic.error().c_str());
    std::optional<audio_engine::SourceInfo> source;
    for (const auto& s : backend->list_sources().value_or(std::vector<audio_engine::SourceInfo>{}))
        if (s.key.value == mic->source_name) source = s;
    if (!source) return state.SkipWithError("virtual mic not listed");

    for (auto _ : state) {
        providers_local::streaming::counters::reset();
        auto c = recording_test::recorder_config(profile.path(), *source, backend);
        c.live_mode = choice->live_mode();
        if (worker) c.archive_ahead_kbps = recording::compress::kMeetingOpusKbps;
        const double cpu0 = bench_support::cpu_seconds();
        auto started = recording::recorder::Recorder::start(std::move(c));
        if (!started) return state.SkipWithError(started.error().message().c_str());
        auto updates = (*started)->take_live_updates();
        if (auto settled = h.settle_sink(mic->feed_sink, 100ms, 30s); !settled) return state.SkipWithError(settled.error().c_str());
        if (!h.play_into_sink(mic->feed_sink, script->wav)) return state.SkipWithError("play");
        const auto played = Clock::now();
        const auto until = played + std::chrono::duration<double>(script->ends_s.back() + 10.0);
        auto rotated = Clock::now();
        std::size_t rotations = 0;
        std::size_t all_updates = 0;
        std::vector<double> finals;  // arrival of each final mic line, seconds after the player started
        std::vector<std::pair<double, bool>> texts;  // arrival of each mic line, and whether it is final
        std::array<std::size_t, std::variant_size_v<decltype(recording::live_pipeline::LiveUpdateKind::value)>> kinds{};
        while (Clock::now() < until) {
            if (worker && Clock::now() - rotated >= kRotateEvery) {
                if (auto r = (*started)->rotate_chunk(0); r && *r) ++rotations;
                rotated = Clock::now();
            }
            if (auto u = updates.try_take()) {
                ++all_updates;
                if (u->track != audio_engine::CaptureTrack::Mic) continue;
                ++kinds[u->kind.value.index()];
                const double at = std::chrono::duration<double>(Clock::now() - played).count();
                const bool final = std::holds_alternative<recording::live_pipeline::LiveUpdateKind::Final>(u->kind.value);
                if (final) finals.push_back(at);
                if (final || std::holds_alternative<recording::live_pipeline::LiveUpdateKind::Interim>(u->kind.value)) texts.emplace_back(at, final);
            } else {
                std::this_thread::sleep_for(5ms);  // the sampling step of the arrival times
            }
        }
        (void)recording::recorder::Recorder::stop(std::move(*started));
        const double cpu = bench_support::cpu_seconds() - cpu0;
        const auto decodes = providers_local::streaming::counters::snapshot();

        std::vector<double> latency;
        for (std::size_t i = 0; i < script->ends_s.size(); ++i) {
            const double end = script->ends_s[i];
            const double next = i + 1 < script->ends_s.size() ? script->ends_s[i + 1] : end + 10.0;
            auto it = std::find_if(finals.begin(), finals.end(), [&](double t) { return t >= end && t < next; });
            if (it != finals.end()) latency.push_back(*it - end);
        }
        // A phrase whose first text is its final line had no interim of its own: no pass before its end
        // gave words after the commit horizon.
        std::vector<double> first_text;
        std::size_t first_text_final = 0;
        for (std::size_t i = 0; i < script->starts_s.size(); ++i) {
            const double start = script->starts_s[i];
            const double next = i + 1 < script->starts_s.size() ? script->starts_s[i + 1] : script->ends_s[i] + 10.0;
            auto it = std::find_if(texts.begin(), texts.end(), [&](const auto& t) { return t.first >= start && t.first < next; });
            if (it == texts.end()) continue;
            first_text.push_back(it->first - start);
            first_text_final += it->second ? 1 : 0;
        }
        state.counters["p50_s"] = percentile(latency, 0.5);
        state.counters["p95_s"] = percentile(latency, 0.95);
        state.counters["phrases"] = static_cast<double>(script->ends_s.size());
        state.counters["phrases_with_line"] = static_cast<double>(latency.size());
        state.counters["final_lines"] = static_cast<double>(finals.size());
        state.counters["first_text_p50_s"] = percentile(first_text, 0.5);
        state.counters["first_text_p95_s"] = percentile(first_text, 0.95);
        state.counters["phrases_with_text"] = static_cast<double>(first_text.size());
        state.counters["first_text_final"] = static_cast<double>(first_text_final);
        // What else the microphone track sent: where a missing line went.
        state.counters["updates_both_tracks"] = static_cast<double>(all_updates);
        state.counters["mic_levels"] = static_cast<double>(kinds[6]);
        state.counters["interim"] = static_cast<double>(kinds[0]);
        state.counters["possible_missed"] = static_cast<double>(kinds[2]);
        state.counters["errors"] = static_cast<double>(kinds[3]);
        state.counters["engine_switched"] = static_cast<double>(kinds[4]);
        // Both tracks: the system track is silent, so its passes stop at the energy gate.
        state.counters["passes"] = static_cast<double>(decodes.passes);
        state.counters["model_runs"] = static_cast<double>(decodes.model_runs);
        state.counters["empty_runs"] = static_cast<double>(decodes.empty_runs);
        state.counters["model_ms_mean"] = decodes.model_runs ? static_cast<double>(decodes.model_ms) / static_cast<double>(decodes.model_runs) : 0;
        // The last pass of either track (a Whisper pass the energy gate skipped counts as 0 ms).
        state.counters["last_decode_ms"] = static_cast<double>(decodes.decode);
        state.counters["last_wait_ms"] = static_cast<double>(decodes.wait);
        state.counters["last_window_ms"] = static_cast<double>(decodes.win);
        state.counters["backlog_max_ms"] = static_cast<double>(decodes.backlog_max);
        state.counters["load"] = load_average();
        state.counters["cpu_s"] = cpu;
        state.counters["rotations"] = static_cast<double>(rotations);
        const std::string label = engine_id + (worker ? " with the chunk worker" : "");
        state.SetLabel(label);
        std::fprintf(stderr, "%s: final line p50 %.2f s, p95 %.2f s over %zu of %zu phrases (%zu final lines); "
                     "first text p50 %.2f s, p95 %.2f s over %zu phrases (%zu of them first with the final line); load %.1f; "
                     "%llu passes, %llu model runs, %llu without words: %s\n",
                     label.c_str(), percentile(latency, 0.5), percentile(latency, 0.95), latency.size(),
                     script->ends_s.size(), finals.size(), percentile(first_text, 0.5), percentile(first_text, 0.95),
                     first_text.size(), first_text_final, load_average(), static_cast<unsigned long long>(decodes.passes),
                     static_cast<unsigned long long>(decodes.model_runs), static_cast<unsigned long long>(decodes.empty_runs),
                     no_line_cause(finals.size(), script->ends_s.size(), decodes).c_str());
    }
}
BENCHMARK(BM_LiveLatency)
    ->ArgNames({"parakeet", "worker"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

TAMSU_BENCHMARK_MAIN();
