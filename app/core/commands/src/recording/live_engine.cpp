/*
 * Turns the installed speech models and the machine's settings into the engines that transcribe a
 * recording live, one primary with at most one fallback. build_live_engine gathers the models and
 * the processor count and hands them to choose_live_engines, which takes them all as arguments.
 * The tuning helpers clamp stored settings to fixed ranges before an engine is built. The first
 * installed model decides which engine leads; no choice means the meeting is recorded without live
 * lines.
 */
#include "app_core/commands/recording/live_engine.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <thread>

#include "app_core/models.hpp"
#include "logging/log.hpp"
#include "providers_local/parakeet/realtime.hpp"
#include "providers_local/streaming/transcriber.hpp"

namespace app_core::commands::recording {
namespace {

constexpr std::string_view kTarget = "app_core::commands::recording";

}  // namespace

::recording::live_pipeline::LiveMode LiveEngineChoice::live_mode() const {
    return ::recording::live_pipeline::LiveMode::realtime(primary, fallbacks);
}

ProcessorCount logical_processors() { return std::thread::hardware_concurrency(); }

// A processor count of 0 means unknown and is taken as 4. An encoder thread setting of 0 gives one
// thread, a larger one is held to the processors.
providers_local::parakeet::model::ParakeetTune parakeet_live_tune(const records::ParakeetTune& t, ProcessorCount cpus) {
    const std::uint64_t processors = cpus ? cpus : 4;
    providers_local::parakeet::model::ParakeetTune out;
    out.encoder_threads = static_cast<std::uint32_t>(t.encoder_threads == 0 ? 1 : std::min<std::uint64_t>(t.encoder_threads, processors));
    out.window_s = std::clamp<std::uint32_t>(t.window_s, 10, 60);
    out.hop_s = std::clamp<std::uint32_t>(t.hop_s, 2, 15);
    // The margin is raised to 5, then held to 30 and kept below the window: 45 with a window of 60
    // gives 30, 45 with a window of 10 gives 9. It needs the clamped window, so that is set first.
    out.margin_s = std::min({std::max<std::uint32_t>(t.margin_s, 5), out.window_s - 1, 30u});
    out.spin = t.spin;
    return out;
}

// A set count is held to the processors, 16 on 8 giving 8. For 0, half the processors are used up
// to 6: 8 give 4, 12 or more give 6, and an unknown count gives 2.
std::uint32_t whisper_live_threads(std::uint32_t threads, ProcessorCount cpus) {
    if (threads != 0) return std::min<std::uint32_t>(threads, cpus ? cpus : 4);
    if (cpus == 0) return 2;
    if (cpus <= 1) return 1;
    return cpus >= 12 ? 6 : cpus / 2;
}

// 15 to 300 seconds are allowed, so 0 becomes 15000 and 400 becomes 300000.
std::uint64_t whisper_window_cap_ms(std::uint32_t window_cap_s) {
    return static_cast<std::uint64_t>(std::clamp<std::uint32_t>(window_cap_s, 15, 300)) * 1000;
}

std::optional<std::string> live_initial_prompt(const std::vector<std::string>& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    return fmt::format("Meeting context \xe2\x80\x94 {}.", fmt::join(vocabulary, ", "));
}

std::optional<LiveEngineChoice> choose_live_engines(const records::MachineSettings& settings,
                                                    std::span<const models::InstalledAsrModel> installed,
                                                    const std::optional<fs::path>& vad_model,
                                                    const std::vector<std::string>& vocabulary, ProcessorCount cpus) {
    using providers_local::AsrEngineKind;
    // The list's order is its preference, so the first match wins. Models without an entry are
    // passed over.
    const auto first_of = [&](AsrEngineKind kind) -> const models::InstalledAsrModel* {
        for (const auto& m : installed)
            if (m.entry && m.entry->engine == kind) return &m;
        return nullptr;
    };
    EngineRef parakeet;
    if (const auto* m = first_of(AsrEngineKind::Parakeet)) {
        auto engine = std::make_shared<providers_local::parakeet::realtime::ParakeetRealtime>(
            m->path, std::string(m->entry->display_name), parakeet_live_tune(settings.asr.parakeet, cpus));
        engine->with_vad(vad_model);
        parakeet = std::move(engine);
    }
    EngineRef whisper;
    if (const auto* m = first_of(AsrEngineKind::Whisper)) {
        const auto& tune = settings.asr.whisper;
        auto engine = std::make_shared<providers_local::streaming::transcriber::StreamingTranscriber>(
            m->path, std::string(WHISPER_LIVE_LABEL), tune.language, whisper_window_cap_ms(tune.window_cap_s),
            whisper_live_threads(tune.threads, cpus));
        engine->with_hop_ladder(tune.hop_ladder_ms).with_initial_prompt(live_initial_prompt(vocabulary)).with_vad(vad_model);
        whisper = std::move(engine);
    }

    std::optional<LiveEngineChoice> choice;
    // Only the head of the list chooses the leader. If it has no entry or names neither engine,
    // the choice stays empty even when engines were built above.
    const auto* preferred = installed.empty() ? nullptr : installed.front().entry;
    if (preferred && preferred->engine == AsrEngineKind::Parakeet && parakeet) {
        choice = LiveEngineChoice{parakeet, {}};
        if (whisper) choice->fallbacks.push_back(whisper);
    } else if (preferred && preferred->engine == AsrEngineKind::Whisper && whisper) {
        choice = LiveEngineChoice{whisper, {}};
        if (parakeet) choice->fallbacks.push_back(parakeet);
    }
    if (!choice) {
        logging::warn(kTarget, "live transcription: no engine available \xe2\x80\x94 record-only");
        return std::nullopt;
    }
    logging::info(kTarget, "live transcription: {} (fallback: {})", choice->primary->model(),
                  choice->fallbacks.empty() ? std::string_view("none") : choice->fallbacks.front()->model());
    return choice;
}

std::optional<LiveEngineChoice> build_live_engine(const records::MachineSettings& settings, const fs::path& models_dir,
                                                  const std::vector<std::string>& vocabulary) {
    const auto vad = models::vad_model_path(settings.asr.faint_audio_marker, models_dir);
    const auto installed = models::installed_asr_models(settings, models_dir);
    return choose_live_engines(settings, installed, vad, vocabulary, logical_processors());
}

}  // namespace app_core::commands::recording
