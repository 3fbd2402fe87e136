#pragma once
// The model families the program uses beyond speech recognition, as the settings page shows them: for
// each, whether its files are where its engine will look for them, and the command that installs them.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "app_core/state.hpp"

namespace app_core::models {

struct ModelFamilyState {
    std::string family;                  // "speech", "voice_gate", "speaker_separation", "known_voices", "search"
    bool installed = false;              // every file it needs is there
    std::optional<std::string> folder;   // where its engine looks; none when no folder is named
    std::vector<std::string> missing;    // the files that are not there
    std::optional<std::string> command;  // the shell command that installs it; none: the speech model list does
};

// In the order above. Reads the environment the set-up exported and the profile's models folder.
std::vector<ModelFamilyState> model_families(const state::AppState& app);
nlohmann::ordered_json to_json(const std::vector<ModelFamilyState>& families);

}  // namespace app_core::models
