// Commands of other families whose operations app_core already has: speech levels, the provider
// model listing and the recordings' storage.
#include "app_core/commands/llm/providers.hpp"
#include "app_core/commands/speech_levels/speech_levels.hpp"
#include "app_core/commands/library/storage.hpp"
#include "commands/call.hpp"

namespace tamsu_app::commands {
namespace {

namespace core = app_core::commands;

// An optional text argument that counts only when it holds something.
std::optional<std::string> non_empty(const std::optional<std::string>& text) {
    // An empty string is treated like an absent one: "" comes back as nullopt, while a text of one
    // character or more comes back unchanged. Whitespace is not trimmed, so " " still counts as a
    // value.
    if (text && text->empty()) return std::nullopt;
    return text;
}

}  // namespace

Answer calibrate_speech_level(Call& call, const CalibrateArgs& args) {
    // The lookups run in this order, so when neither the profile's state nor the capture backend
    // is managed, the rejection names "state". No capture is set up until both are there.
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    auto audio = call.need<audio_engine::CaptureBackend>("audio", "audio_engine::CaptureBackend");
    if (!audio) return std::unexpected(audio.error());
    // The measuring routine takes its audio source as an argument; here it is a clip capture built
    // on the managed backend. Only success or the error reaches the page, through error_or_null,
    // so a success is answered with null and not with the measured level.
    auto capture = core::speech_levels::sound_server_clip_capture(*audio);
    return error_or_null(core::speech_levels::calibrate_speech_level(**state, args.source_id, args.device, capture));
}

Answer speech_level_set_override(Call& call, const LevelOverrideArgs& args) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    return error_or_null(core::speech_levels::speech_level_set_override(**state, args.device, args.dbfs));
}

Outcome<std::vector<core::speech_levels::SpeechLevelEntry>> speech_levels_list(Call& call) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    return core::speech_levels::speech_levels_list(**state);
}

Outcome<std::vector<std::string>> list_provider_models(Call& call, const ProviderModelsArgs& args) {
    // The listing needs the vault alone, so it does not ask for the profile's state and is not
    // rejected when that is missing.
    auto vault = call.need<app_core::state::VaultState>("vault", "app_core::state::VaultState");
    if (!vault) return std::unexpected(vault.error());
    // Both optional texts pass through non_empty, so a form that sends api_key "" and base_url ""
    // gives the same call as one that leaves both out.
    auto ids = core::llm::list_provider_models(**vault, args.provider, non_empty(args.api_key), non_empty(args.base_url));
    if (!ids) return failure(ids.error());
    return std::move(*ids);
}

Outcome<core::library::RecordingsStats> recordings_stats(Call& call) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    auto stats = core::library::stats((*state)->profile_dir());
    if (!stats) return failure(stats.error());
    return *stats;
}

Outcome<core::library::DeleteRecordingsOutcome> recordings_delete_all(Call& call) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    // The event bus goes along with the profile directory, unlike in recordings_stats, which only
    // reads and needs the directory alone.
    auto outcome = core::library::delete_all_recordings((*state)->profile_dir(), call.app.bus());
    if (!outcome) return failure(outcome.error());
    return *outcome;
}

}  // namespace tamsu_app::commands
