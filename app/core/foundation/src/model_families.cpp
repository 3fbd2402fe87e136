#include "app_core/model_families.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "app_core/model_places.hpp"
#include "app_core/models.hpp"
#include "app_core/paths.hpp"
#include "embeddings/embedder.hpp"
#include "jsonrec/jsonrec.hpp"
#include "voiceprints/model.hpp"

namespace app_core::models {
namespace {

namespace fs = std::filesystem;

// A family over its places: installed where the first complete place is; else the place that lacks
// the fewest files (the profile on a tie) and what it lacks. PROGRAM is where the engine's own look-up
// points when no variable names a folder.
ModelFamilyState over_places(std::string name, const ModelFamily& family, const fs::path& models, std::optional<fs::path> program) {
    auto looked = places(family, models);
    const bool named = std::any_of(looked.begin(), looked.end(), [](const Place& p) { return p.kind == PlaceKind::Variable; });
    if (!named && program) looked.push_back({PlaceKind::Variable, std::move(*program)});

    ModelFamilyState s{std::move(name), false, std::nullopt, {}, std::nullopt, {}};
    std::optional<std::vector<std::string>> fewest;
    for (const auto& place : looked) {
        auto missing = missing_in(family, place.folder);
        s.places.push_back({place.kind, place.folder.string(), missing});
        if (!fewest || missing.size() < fewest->size()) {
            s.folder = place.folder.string();
            fewest = missing;
        }
        if (missing.empty()) break;
    }
    s.missing = fewest.value_or(std::vector<std::string>{});
    s.installed = fewest && fewest->empty();
    return s;
}

struct RecordedScripts {
    std::mutex mutex;
    std::optional<fs::path> dir;
};
RecordedScripts& recorded_scripts() {
    static RecordedScripts r;
    return r;
}

}  // namespace

std::string script_path(const std::optional<fs::path>& scripts, std::string_view name) {
    return scripts ? (*scripts / name).string() : "scripts/" + std::string(name);
}

void set_scripts_dir(std::optional<fs::path> scripts) {
    auto& r = recorded_scripts();
    std::lock_guard lock(r.mutex);
    r.dir = std::move(scripts);
}

std::string script_path(std::string_view name) {
    auto& r = recorded_scripts();
    std::lock_guard lock(r.mutex);
    return script_path(r.dir, name);
}

std::vector<ModelFamilyState> model_families(const state::AppState& app, const std::optional<fs::path>& scripts) {
    const fs::path models = paths::models_dir(app.profile_dir());
    std::vector<ModelFamilyState> out;

    out.push_back({"speech", !installed_asr_models(app.load_machine_settings(), models).empty(), models.string(), {}, std::nullopt, {}});

    // The gate ships with the program; only a checkout can make it again (its set-up fetches it, the build copies it).
    auto gate = over_places("voice_gate", vad_family(), models, std::nullopt);
    std::error_code ec;
    if (!gate.installed && scripts && fs::is_regular_file(*scripts / "setup", ec))
        gate.command = "sudo " + script_path(scripts, "setup") + " && " + script_path(scripts, "run");
    out.push_back(std::move(gate));

    // The script fetches the segmentation network only: once that is there it has nothing more to add.
    auto separation = over_places("speaker_separation", voxseg_family(), models, std::nullopt);
    if (std::find(separation.missing.begin(), separation.missing.end(), voxseg_family().files.front()) != separation.missing.end())
        separation.command = script_path(scripts, "download-diarization");
    out.push_back(std::move(separation));

    auto voices = over_places("known_voices", voiceprints_family(), models, voiceprints::model_dir());
    voices.command = script_path(scripts, "download-voiceprints.sh");
    out.push_back(std::move(voices));
    auto search = over_places("search", embeddings_family(), models, embeddings::embeddings_model_dir());
    search.command = script_path(scripts, "download-embeddings");
    out.push_back(std::move(search));
    return out;
}

nlohmann::ordered_json to_json(const std::vector<ModelFamilyState>& families) {
    return nlohmann::ordered_json::parse(jsonrec::write_compact(families).value());
}

}  // namespace app_core::models
