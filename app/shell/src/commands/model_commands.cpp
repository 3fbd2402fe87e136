// The speech-model commands: the catalog with what is installed and in use, choosing and deleting a
// model, and the download with its progress events and cancel.
#include "app_core/model_families.hpp"
#include "app_core/models.hpp"
#include "app_core/paths.hpp"
#include "commands/call.hpp"
#include "tamsu_app/setup.hpp"

namespace tamsu_app::commands {
namespace {

namespace models = app_core::models;

}  // namespace

Outcome<std::vector<models::AsrModelListItem>> list_asr_models(Call& call) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    return models::list_asr_models(**state);
}

Outcome<bool> asr_model_available(Call& call) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    const auto& app = **state;
    return models::active_asr_model(app.load_machine_settings(), app_core::paths::models_dir(app.profile_dir())).has_value();
}

// The other model families: installed or not, and the command that installs each.
Outcome<std::vector<models::ModelFamilyState>> model_families_status(Call& call) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    return models::model_families(**state, scripts_dir());
}

Answer set_active_asr_model(Call& call, const IdArgs& args) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    return error_or_null(models::set_active_asr_model(**state, args.id));
}

Answer delete_asr_model(Call& call, const IdArgs& args) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    return error_or_null(models::delete_asr_model(**state, args.id));
}

Answer cancel_asr_download(Call&, const RequestArgs& args) {
    models::cancel_asr_download(args.value);
    return null_answer();
}

Answer download_asr_model(Call& call, const DownloadArgs& args) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    // Replacement digests and retry waits, managed by tests and the developer tool only.
    auto seams = call.app.state<models::DownloadSeams>();
    return error_or_null(models::download_asr_model(**state, call.app.bus(), args.request_id, args.id, seams ? *seams : models::DownloadSeams{}));
}

}  // namespace tamsu_app::commands
