/*
 * Reports for each family of local models whether it is installed, where it is looked for, which
 * files are absent and which command fetches it. Speech is judged by the list of installed models,
 * while the other families go through one file check that derives the installed flag from the
 * missing list. The result is rebuilt from the disk and the environment on each call, then turned
 * into JSON separately.
 */
#include "app_core/model_families.hpp"

#include <cstdlib>
#include <filesystem>

#include "app_core/models.hpp"
#include "app_core/paths.hpp"
#include "embeddings/embedder.hpp"
#include "providers_local/streaming/vad.hpp"
#include "voiceprints/model.hpp"

namespace app_core::models {
namespace {

namespace fs = std::filesystem;

// The files of a family in one folder: which of them are not regular files there.
ModelFamilyState files_in(std::string family, const std::optional<fs::path>& folder, std::vector<std::string> files,
                          std::string command) {
    // Starts as not installed; the flag is set only after the files have been checked. With no
    // folder, every file counts as missing. A search folder holding model.onnx but not
    // tokenizer.json gives missing = {tokenizer.json} and installed = false.
    ModelFamilyState s{std::move(family), false, std::nullopt, {}, std::move(command)};
    if (folder) s.folder = folder->string();
    for (auto& f : files) {
        // The error code keeps an unreadable path from throwing; such a file is reported as
        // missing.
        std::error_code ec;
        if (!folder || !fs::is_regular_file(*folder / f, ec)) s.missing.push_back(std::move(f));
    }
    s.installed = s.missing.empty();
    return s;
}

// A variable set to an empty string counts as unset, so it can't turn into a path relative to the
// working directory.
std::optional<fs::path> env_folder(std::string_view variable) {
    const char* v = std::getenv(std::string(variable).c_str());
    if (v == nullptr || *v == '\0') return std::nullopt;
    return fs::path(v);
}

}  // namespace

std::vector<ModelFamilyState> model_families(const state::AppState& app) {
    const fs::path models = paths::models_dir(app.profile_dir());
    std::vector<ModelFamilyState> out;

    // Speech has no fixed file list, so its missing list stays empty even when nothing is
    // installed; readers must go by the installed flag.
    ModelFamilyState speech{"speech", !installed_asr_models(app.load_machine_settings(), models).empty(), models.string(), {}, std::nullopt};
    out.push_back(std::move(speech));

    // The gate the live-engine builder would hand the engines, whatever the faint-audio setting says.
    const std::string gate(providers_local::streaming::vad::MODEL_FILE);
    const auto found = models::vad_model_path(true, models);
    // When no gate model is found, the folder named by the environment is reported, and failing
    // that the profile's own vad folder, so the missing file is shown with a place.
    const auto gate_folder = found ? found->parent_path() : env_folder(models::VAD_DIR_ENV);
    out.push_back(files_in("voice_gate", gate_folder ? gate_folder : models / "vad", {gate}, "sudo scripts/setup && scripts/run"));

    out.push_back(files_in("speaker_separation", env_folder("VOXSEG_MODELS_DIR"),
                           {"segmentation-3.0.onnx", "wespeaker-voxceleb-resnet34.onnx", "plda_mean1.npy", "plda_mean2.npy",
                            "plda_lda.npy", "plda_mu.npy", "plda_tr.npy", "plda_psi.npy"},
                           "scripts/download-diarization"));
    out.push_back(files_in("known_voices", voiceprints::model_dir(), {"model.onnx"}, "scripts/download-voiceprints.sh"));
    out.push_back(files_in("search", embeddings::embeddings_model_dir(), {"model.onnx", "tokenizer.json"}, "scripts/download-embeddings"));
    return out;
}

// An absent folder or command is written as null rather than left out, so each object has the same
// five keys in the same order.
nlohmann::ordered_json to_json(const std::vector<ModelFamilyState>& families) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& f : families)
        out.push_back({{"family", f.family},
                       {"installed", f.installed},
                       {"folder", f.folder ? nlohmann::ordered_json(*f.folder) : nlohmann::ordered_json(nullptr)},
                       {"missing", f.missing},
                       {"command", f.command ? nlohmann::ordered_json(*f.command) : nlohmann::ordered_json(nullptr)}});
    return out;
}

}  // namespace app_core::models
