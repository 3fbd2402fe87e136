#pragma once
// The profile's voiceprint network as grouping, enrolling and matching load it. A missing one is told
// with the script that installs it, by the path the user can type in this install.
#include <expected>

#include "app_core/error.hpp"
#include "app_core/model_families.hpp"
#include "app_core/model_places.hpp"
#include "app_core/state.hpp"
#include "voiceprints/model.hpp"

namespace app_core::commands::voiceprints::detail {

inline error::AppError voiceprint_model_error(const ::voiceprints::VoiceprintError& e) {
    std::string text = "voiceprint model: " + e.message();
    if (e.kind == ::voiceprints::VoiceprintError::Kind::ModelMissing)
        text += " (install it with " + app_core::models::script_path("download-voiceprints.sh") + ")";
    return error::AppError::config(text);
}

inline std::expected<onnxrt::Session, ::voiceprints::VoiceprintError> load_voiceprint_model(const state::AppState& app) {
    return ::voiceprints::load_model_at(app_core::models::voiceprints_dir(app.profile_dir()));
}

}  // namespace app_core::commands::voiceprints::detail
