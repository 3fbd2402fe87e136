#pragma once
// Which local recogniser transcribes a recording live, with which tuning, and whether the faint-audio
// model is attached: chosen from the machine settings and the installed models before a recording starts.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app_core/models.hpp"
#include "providers_local/parakeet/model.hpp"
#include "recording/live/live_pipeline.hpp"
#include "records/machine_settings.hpp"

namespace app_core::commands::recording {

namespace fs = std::filesystem;
using EngineRef = ::recording::live_pipeline::EngineRef;

inline constexpr std::string_view WHISPER_LIVE_LABEL = "whisper";

struct LiveEngineChoice {
    EngineRef primary;
    std::vector<EngineRef> fallbacks;  // empty or one engine

    // The recorder's live mode: realtime with this primary and fallbacks.
    ::recording::live_pipeline::LiveMode live_mode() const;
};

// The machine's logical processors; 0 when the system does not say.
using ProcessorCount = unsigned;
ProcessorCount logical_processors();

providers_local::parakeet::model::ParakeetTune parakeet_live_tune(const records::ParakeetTune& tune, ProcessorCount cpus);
std::uint32_t whisper_live_threads(std::uint32_t threads, ProcessorCount cpus);
std::uint64_t whisper_window_cap_ms(std::uint32_t window_cap_s);
// "Meeting context — {terms}." with the terms joined by ", "; none for no terms.
std::optional<std::string> live_initial_prompt(const std::vector<std::string>& vocabulary);

// The choice over a given installed list (preferred first); what build_live_engine does after finding it.
std::optional<LiveEngineChoice> choose_live_engines(const records::MachineSettings& settings,
                                                    std::span<const models::InstalledAsrModel> installed,
                                                    const std::optional<fs::path>& vad_model,
                                                    const std::vector<std::string>& vocabulary, ProcessorCount cpus);

// The live engines for a recording, or none (record-only). Never fails; logs the choice.
std::optional<LiveEngineChoice> build_live_engine(const records::MachineSettings& settings, const fs::path& models_dir,
                                                  const std::vector<std::string>& vocabulary);

}  // namespace app_core::commands::recording
