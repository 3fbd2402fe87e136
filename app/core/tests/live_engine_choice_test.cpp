// The live-engine builder: which engines, in which order, with which tuning, prompt and gate.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_core/commands/recording/live_engine.hpp"
#include "app_core/perf.hpp"
#include "providers_local/catalog.hpp"
#include "providers_local/parakeet/realtime.hpp"
#include "providers_local/streaming/counters.hpp"
#include "providers_local/streaming/transcriber.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace rec = app_core::commands::recording;
using app_core::models::InstalledAsrModel;
using providers_local::find_catalog_entry;
using providers_local::parakeet::realtime::ParakeetRealtime;
using providers_local::streaming::transcriber::StreamingTranscriber;

// Pairs a real catalog entry with a made-up path. The tests using it look at how engines are set
// up, so no model file is put there.
InstalledAsrModel parakeet() { return {find_catalog_entry(providers_local::PARAKEET_MODEL_ID), "/m/parakeet-tdt-0.6b-v2-int8"}; }
InstalledAsrModel whisper(std::string_view id = "ggml-base.en.bin") { return {find_catalog_entry(id), std::string("/m/") + std::string(id)}; }

struct Case {
    const char* name;
    std::vector<InstalledAsrModel> installed;
    const char* primary;   // engine id, or nullptr for no choice
    const char* fallback;  // engine id, or nullptr for none
    const char* log_line;
};

TEST(LiveEngineChoice, EnginesFromTheInstalledList) {
    // The first installed model becomes the primary engine, and the fallback has to be of the
    // other kind. That is why two Whisper models give no fallback, while Whisper and Parakeet give
    // one in either order.
    const std::vector<Case> cases{
        {"only Parakeet", {parakeet()}, "parakeet-local", nullptr, "INFO app_core::commands::recording live transcription: TDT 0.6B v2 (int8) (fallback: none)"},
        {"Whisper configured first", {whisper("ggml-small.en.bin"), parakeet()}, "whisper-local", "parakeet-local",
         "INFO app_core::commands::recording live transcription: whisper (fallback: TDT 0.6B v2 (int8))"},
        {"Parakeet first, Whisper installed", {parakeet(), whisper()}, "parakeet-local", "whisper-local",
         "INFO app_core::commands::recording live transcription: TDT 0.6B v2 (int8) (fallback: whisper)"},
        {"two Whisper models", {whisper(), whisper("ggml-tiny.en.bin")}, "whisper-local", nullptr,
         "INFO app_core::commands::recording live transcription: whisper (fallback: none)"},
        {"nothing installed", {}, nullptr, nullptr, "WARN app_core::commands::recording live transcription: no engine available \xe2\x80\x94 record-only"},
    };
    for (const auto& c : cases) {
        // Has to exist before the builder runs to catch its line, and is made anew for each case
        // so that exactly one matching line is expected.
        testing_support::LogLines logs;
        const auto choice = rec::choose_live_engines({}, c.installed, std::nullopt, {}, 8);
        // An empty choice is the expected answer when nothing is installed, so presence is
        // compared with the table before anything is dereferenced. The log line is checked in both
        // situations.
        ASSERT_EQ(choice.has_value(), c.primary != nullptr) << c.name;
        if (choice) {
            EXPECT_EQ(choice->primary->id(), c.primary) << c.name;
            ASSERT_EQ(choice->fallbacks.size(), c.fallback ? 1u : 0u) << c.name;
            if (c.fallback) {
                EXPECT_EQ(choice->fallbacks[0]->id(), c.fallback) << c.name;
            }
            const auto mode = choice->live_mode();
            EXPECT_EQ(mode.kind, recording::live_pipeline::LiveMode::Kind::Realtime);
            // Compares the pointers: the live mode must hand on the engine already built, not
            // another one made from the same settings.
            EXPECT_EQ(mode.primary, choice->primary);
        }
        EXPECT_EQ(logs.matching("live transcription:"), std::vector<std::string>{c.log_line}) << c.name;
    }
}

TEST(LiveEngineChoice, ParakeetTuneClamps) {
    struct Tune {
        records::ParakeetTune in;
        unsigned cpus;
        std::uint32_t threads, window, hop, margin;
    };
    // The inputs are window, hop, margin, threads and spin. Each number is clamped by itself: the
    // third row ends with a hop of 15 on a window of 10, and the last keeps a margin of 12 on a
    // window of 15, so the margin isn't held to half the window. Threads are cut to the processor
    // count, as 16 becomes 8 on 8.
    const std::vector<Tune> cases{
        {{100, 5, 40, 4, false}, 8, 4, 60, 5, 30},  // margin 40 with window 100: window 60, margin 30
        {{10, 5, 2, 0, false}, 8, 1, 10, 5, 5},     // margin 2 with window 10: margin 5; no threads: 1
        {{5, 20, 8, 16, true}, 8, 8, 10, 15, 8},    // window 5, hop 20: window 10, hop 15; 16 threads on 8
        {{15, 5, 8, 16, false}, 0, 4, 15, 5, 8},    // processors unknown: taken as 4
        {{15, 5, 12, 4, false}, 8, 4, 15, 5, 12},
    };
    for (const auto& c : cases) {
        const auto t = rec::parakeet_live_tune(c.in, c.cpus);
        EXPECT_EQ(t.encoder_threads, c.threads);
        EXPECT_EQ(t.window_s, c.window);
        EXPECT_EQ(t.hop_s, c.hop);
        EXPECT_EQ(t.margin_s, c.margin) << c.in.window_s << "/" << c.in.margin_s;
        EXPECT_EQ(t.spin, c.in.spin);
    }
}

TEST(LiveEngineChoice, WhisperThreadsAndWindowCap) {
    // A setting of 0 means automatic: half the processors, at least 1 and at most 6, so 11 gives 5
    // and 16 gives 6. A set number is cut to the processors present, 12 on 8 giving 8. An unknown
    // count of 0 is taken as 4, which gives 2 automatically and 4 for a setting of 12.
    const std::vector<std::tuple<std::uint32_t, unsigned, std::uint32_t>> threads{
        {0, 8, 4}, {0, 16, 6}, {0, 12, 6}, {0, 11, 5}, {0, 1, 1}, {0, 0, 2}, {12, 8, 8}, {3, 8, 3}, {12, 0, 4}};
    for (const auto& [set, cpus, want] : threads) EXPECT_EQ(rec::whisper_live_threads(set, cpus), want) << set << " on " << cpus;
    // The setting is in seconds and the result in milliseconds, clamped to 15 to 300 seconds. Zero
    // therefore gives the lowest cap, not an unlimited window.
    EXPECT_EQ(rec::whisper_window_cap_ms(0), 15000u);
    EXPECT_EQ(rec::whisper_window_cap_ms(1000), 300000u);
    EXPECT_EQ(rec::whisper_window_cap_ms(30), 30000u);
}

TEST(LiveEngineChoice, WhisperEngineCarriesPromptLanguageLadderAndGate) {
    records::MachineSettings settings;
    settings.asr.whisper.language = "de";
    settings.asr.whisper.window_cap_s = 45;
    settings.asr.whisper.hop_ladder_ms = std::vector<std::int64_t>{800, 1600};
    const std::vector<InstalledAsrModel> installed{whisper(), parakeet()};
    const auto choice = rec::choose_live_engines(settings, installed, std::filesystem::path("/v/silero_vad_v5.onnx"),
                                                 {"roadmap", "budget"}, 8);
    ASSERT_TRUE(choice);
    // The choice holds its engines by their common base, so the cast is needed to reach the
    // Whisper settings and also proves which class was built.
    const auto* w = dynamic_cast<const StreamingTranscriber*>(choice->primary.get());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->model(), "whisper");
    EXPECT_EQ(w->model_path(), "/m/ggml-base.en.bin");
    EXPECT_EQ(w->initial_prompt(), "Meeting context \xe2\x80\x94 roadmap, budget.");
    EXPECT_EQ(w->language(), "de");
    EXPECT_EQ(w->window_cap_ms(), 45000u);
    // No thread number was set, so this is the automatic value for the 8 processors passed in.
    EXPECT_EQ(w->threads(), 4u);
    EXPECT_EQ(w->hop_controller()->ladder(), (std::vector<std::int64_t>{800, 1600}));
    ASSERT_TRUE(w->gate());
    EXPECT_EQ(w->gate()->model_path(), "/v/silero_vad_v5.onnx");
    // The same call configures the fallback: it gets a gate from the same model path and its own
    // default window of 15 seconds, untouched by the Whisper cap of 45.
    const auto* p = dynamic_cast<const ParakeetRealtime*>(choice->fallbacks.at(0).get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->model(), "TDT 0.6B v2 (int8)");
    EXPECT_EQ(p->tune().window_s, 15u);
    ASSERT_TRUE(p->gate());

    // Without terms there is no prompt at all, as opposed to the opening words with nothing after
    // them, and without a VAD path there is no gate.
    const auto plain = rec::choose_live_engines({}, installed, std::nullopt, {}, 8);
    const auto* w2 = dynamic_cast<const StreamingTranscriber*>(plain->primary.get());
    EXPECT_FALSE(w2->initial_prompt().has_value());
    EXPECT_FALSE(w2->gate());
    EXPECT_EQ(w2->hop_controller()->ladder(), providers_local::streaming::controller::DEFAULT_LADDER);
    // The steps fall, where the accepted ladder above rose from 800 to 1600. The whole list is
    // replaced by the default; no step of it is kept.
    settings.asr.whisper.hop_ladder_ms = std::vector<std::int64_t>{1000, 900};  // invalid: the default
    const auto bad = rec::choose_live_engines(settings, installed, std::nullopt, {}, 8);
    EXPECT_EQ(dynamic_cast<const StreamingTranscriber*>(bad->primary.get())->hop_controller()->ladder(),
              providers_local::streaming::controller::DEFAULT_LADDER);
}

TEST(LiveEngineChoice, VadModelPath) {
    testing_support::TempDir dir;
    const auto models = dir / "models";
    const auto env_dir = dir / "env";
    // Something of the right name is in the right place, so a check for mere existence would take
    // it. Only a regular file may count.
    std::filesystem::create_directories(models / "vad" / "silero_vad_v5.onnx");  // a folder: not taken
    dir.write("env/silero_vad_v5.onnx", "x");
    ::unsetenv("TAMSU_VAD_MODEL_DIR");
    EXPECT_EQ(app_core::models::vad_model_path(true, models), std::nullopt);
    ::setenv("TAMSU_VAD_MODEL_DIR", env_dir.c_str(), 1);
    // The folder named by the variable is used when the models folder has no usable file. The next
    // line shows that passing false gives no path even though this file is there.
    EXPECT_EQ(app_core::models::vad_model_path(true, models), env_dir / "silero_vad_v5.onnx");
    EXPECT_EQ(app_core::models::vad_model_path(false, models), std::nullopt);
    std::filesystem::remove(models / "vad" / "silero_vad_v5.onnx");
    dir.write("models/vad/silero_vad_v5.onnx", "x");
    // The variable is still set and its file still exists, so this result shows that the models
    // folder goes first.
    EXPECT_EQ(app_core::models::vad_model_path(true, models), models / "vad" / "silero_vad_v5.onnx");
    ::unsetenv("TAMSU_VAD_MODEL_DIR");
}

TEST(LiveEngineChoice, BuilderOverAProfileFolder) {
    testing_support::TempDir dir;
    ::unsetenv("TAMSU_WHISPER_MODEL_DIR");
    ::unsetenv("TAMSU_PARAKEET_MODEL_DIR");
    // Both model variables are cleared above so that a model installed on the machine can't be
    // found. The models folder doesn't exist yet either, and that means no engine, not an error.
    EXPECT_FALSE(rec::build_live_engine({}, dir / "models", {}));
    // The content isn't a model, yet an engine is built below: the builder goes by the file name
    // and leaves loading for later.
    dir.write("models/ggml-base.en.bin", "not really a model");
    const auto choice = rec::build_live_engine({}, dir / "models", {});
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->primary->id(), "whisper-local");
    EXPECT_TRUE(choice->fallbacks.empty());
}

TEST(LiveEngineChoice, PerfSourceReadsTheLiveDecodeCounters) {
    // The counters belong to the whole process, so they are reset here to forget earlier tests and
    // again at the end for later ones.
    app_core::perf::reset_live_decode_counters();
    EXPECT_EQ(app_core::perf::live_decode_counters().n, 0u);
    // A second, smaller value follows, to tell the latest backlog, 120, from the highest, 300.
    // Neither call adds to n, which is 1 after the single publish_pass.
    providers_local::streaming::counters::publish_backlog(300);
    providers_local::streaming::counters::publish_backlog(120);
    providers_local::streaming::counters::publish_pass(210, 15, 4800);
    providers_local::streaming::counters::publish_hop(1500, 1.234, true);
    const auto c = app_core::perf::live_decode_counters();
    EXPECT_EQ(c.decode, 210u);
    EXPECT_EQ(c.wait, 15u);
    EXPECT_EQ(c.win, 4800u);
    EXPECT_EQ(c.backlog, 120u);
    EXPECT_EQ(c.max, 300u);
    EXPECT_EQ(c.n, 1u);
    EXPECT_EQ(c.hop, 1500u);
    // The ratio is kept as whole hundredths: 1.234 becomes 123, and the report prints it as 1.23,
    // so the third decimal is lost.
    EXPECT_EQ(c.rho, 123u);
    EXPECT_TRUE(c.floor);
    app_core::perf::PerfSample s;
    s.whisper = c;
    // Looks for this one section inside the report, so the other sections can change without
    // breaking the test.
    EXPECT_NE(app_core::perf::format_report(s).find(" whisper=[decode:210ms wait:15ms win:4800ms backlog:120ms(max 300) n:1 hop:1500ms rho:1.23 FLOOR]"),
              std::string::npos);
    app_core::perf::reset_live_decode_counters();
}

}  // namespace
