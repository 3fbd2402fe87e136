// Commands of other families whose operations app_core already has: speech levels, the provider
// model listing and the recordings' storage.
#include "app_core/commands/llm/providers.hpp"
#include "app_core/commands/speech_levels/speech_levels.hpp"
#include "app_core/commands/library/storage.hpp"
#include "commands/call.hpp"

namespace tamsu_app::commands {
namespace {

namespace core = app_core::commands;

Answer parsed(std::string text) { return Value(ordered_json::parse(text)); }

// An optional text argument that counts only when it holds something.
std::expected<std::optional<std::string>, nlohmann::json> non_empty_text(Call& call, const nlohmann::json& args, const char* key) {
    auto value = core::optional_arg<std::optional<std::string>>(call.entry.name, args, key);
    if (value && *value && (*value)->empty()) value->reset();
    return value;
}

}  // namespace

Answer calibrate_speech_level(Call& call, const nlohmann::json& args) {
    auto source = core::required_arg<std::uint32_t>(call.entry.name, args, "sourceId");
    if (!source) return std::unexpected(source.error());
    auto device = core::required_arg<std::string>(call.entry.name, args, "device");
    if (!device) return std::unexpected(device.error());
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    auto audio = call.need<audio_engine::CaptureBackend>("audio", "audio_engine::CaptureBackend");
    if (!audio) return std::unexpected(audio.error());
    auto capture = core::speech_levels::sound_server_clip_capture(*audio);
    return error_or_null(core::speech_levels::calibrate_speech_level(**state, *source, *device, capture));
}

Answer speech_level_set_override(Call& call, const nlohmann::json& args) {
    auto device = core::required_arg<std::string>(call.entry.name, args, "device");
    if (!device) return std::unexpected(device.error());
    auto dbfs = core::optional_arg<std::optional<double>>(call.entry.name, args, "dbfs");
    if (!dbfs) return std::unexpected(dbfs.error());
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    return error_or_null(core::speech_levels::speech_level_set_override(**state, *device, *dbfs));
}

Answer speech_levels_list(Call& call, const nlohmann::json&) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    return parsed(core::speech_levels::to_json(core::speech_levels::speech_levels_list(**state)));
}

Answer list_provider_models(Call& call, const nlohmann::json& args) {
    auto provider = core::required_arg<records::ProviderKind>(call.entry.name, args, "provider");
    if (!provider) return std::unexpected(provider.error());
    auto api_key = non_empty_text(call, args, "apiKey");
    if (!api_key) return std::unexpected(api_key.error());
    auto base_url = non_empty_text(call, args, "baseUrl");
    if (!base_url) return std::unexpected(base_url.error());
    auto vault = call.need<app_core::state::VaultState>("vault", "app_core::state::VaultState");
    if (!vault) return std::unexpected(vault.error());
    auto ids = core::llm::list_provider_models(**vault, *provider, *api_key, *base_url);
    if (!ids) return core::error_answer(ids.error());
    return Value(ordered_json(*ids));
}

Answer recordings_stats(Call& call, const nlohmann::json&) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    auto stats = core::library::stats((*state)->profile_dir());
    if (!stats) return core::error_answer(stats.error());
    return parsed(core::library::to_json(*stats));
}

Answer recordings_delete_all(Call& call, const nlohmann::json&) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    auto outcome = core::library::delete_all_recordings((*state)->profile_dir(), call.app.bus());
    if (!outcome) return core::error_answer(outcome.error());
    return parsed(core::library::to_json(*outcome));
}

}  // namespace tamsu_app::commands
