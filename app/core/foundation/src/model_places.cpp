/*
 * Finds the folder that holds a family of model files. A family names its subfolder, the
 * environment variable that can point elsewhere, and the files it needs. Candidates are tried in a
 * fixed order, and the first with every file present is chosen. The functions for single families
 * add their own fallback when no candidate is complete.
 */
#include "app_core/model_places.hpp"

#include <cstdlib>
#include <system_error>

#include "app_core/paths.hpp"
#include "embeddings/embedder.hpp"
#include "providers_local/streaming/vad.hpp"
#include "text/utf8.hpp"
#include "voiceprints/model.hpp"

namespace app_core::models {
namespace {

// The view is copied to a string because getenv needs a terminating NUL. An empty value counts as
// unset, as does one that is not valid UTF-8.
std::optional<fs::path> variable_folder(std::string_view variable) {
    const char* v = std::getenv(std::string(variable).c_str());
    if (v == nullptr || *v == '\0' || !text::valid_utf8(v)) return std::nullopt;
    return fs::path(v);
}

}  // namespace

const ModelFamily& embeddings_family() {
    static const ModelFamily f{"embeddings", "TAMSU_EMBED_DIR", {"model.onnx", "tokenizer.json"}};
    return f;
}
const ModelFamily& voiceprints_family() {
    static const ModelFamily f{"voiceprints", "TAMSU_VOICEPRINT_DIR", {"model.onnx"}};
    return f;
}
const ModelFamily& voxseg_family() {
    static const ModelFamily f{"voxseg",
                               "VOXSEG_MODELS_DIR",
                               {"segmentation-3.0.onnx", "wespeaker-voxceleb-resnet34.onnx", "plda_mean1.npy", "plda_mean2.npy",
                                "plda_lda.npy", "plda_mu.npy", "plda_tr.npy", "plda_psi.npy"}};
    return f;
}
const ModelFamily& vad_family() {
    static const ModelFamily f{"vad", "TAMSU_VAD_MODEL_DIR", {providers_local::streaming::vad::MODEL_FILE}};
    return f;
}

std::vector<std::string> missing_in(const ModelFamily& family, const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto file : family.files) {
        std::error_code ec;
        // A directory of that name or a failed look-up counts as missing too; the error_code keeps
        // the check from throwing.
        if (!fs::is_regular_file(dir / file, ec)) out.emplace_back(file);
    }
    return out;
}

bool complete_in(const ModelFamily& family, const fs::path& dir) { return missing_in(family, dir).empty(); }

// The order is the priority: profile, system, then variable. The variable's folder is used as it
// stands, without the family's subfolder: voiceprints are sought in <models>/voiceprints, but
// directly in the folder TAMSU_VOICEPRINT_DIR names.
std::vector<Place> places(const ModelFamily& family, const fs::path& profile_models_dir, const fs::path& system_models_dir) {
    std::vector<Place> out{{PlaceKind::Profile, profile_models_dir / family.folder}, {PlaceKind::System, system_models_dir / family.folder}};
    if (auto v = variable_folder(family.variable)) out.push_back({PlaceKind::Variable, std::move(*v)});
    return out;
}

std::optional<fs::path> find_family(const ModelFamily& family, const fs::path& profile_models_dir, const fs::path& system_models_dir) {
    for (auto& place : places(family, profile_models_dir, system_models_dir))
        if (complete_in(family, place.folder)) return std::move(place.folder);
    return std::nullopt;
}

fs::path embeddings_dir(const fs::path& profile) {
    // The fallback folder is not checked for completeness, so a returned path does not prove that
    // the files exist.
    return find_family(embeddings_family(), paths::models_dir(profile)).value_or(embeddings::embeddings_model_dir());
}

fs::path voiceprints_dir(const fs::path& profile) {
    return find_family(voiceprints_family(), paths::models_dir(profile)).value_or(voiceprints::model_dir());
}

std::optional<fs::path> voxseg_dir(const fs::path& profile) {
    if (auto found = find_family(voxseg_family(), paths::models_dir(profile))) return found;
    // A set variable is returned even if its folder lacks files; the result is empty only when no
    // place is complete and the variable is unset too.
    return variable_folder(voxseg_family().variable);
}

}  // namespace app_core::models
