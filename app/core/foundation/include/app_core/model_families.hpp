#pragma once
// The model families the program uses beyond speech recognition, as the settings page shows them: for
// each, whether its files are in one of the places the program looks (model_places.hpp), what is
// missing, and the command that installs them.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_core/model_places.hpp"
#include "app_core/state.hpp"
#include "jsonrec/codec.hpp"

namespace app_core::models {

struct ModelFamilyPlace {
    PlaceKind place = PlaceKind::Profile;  // "profile", "system" (/var/lib/tamsu/models) or "program" (its resource folder, or its variable's)
    std::string folder;
    std::vector<std::string> missing;  // the files that are not there
};

struct ModelFamilyState {
    std::string family;                  // "speech", "voice_gate", "speaker_separation", "known_voices", "search"
    bool installed = false;              // every file it needs is in one place
    std::optional<std::string> folder;   // where it is, or the place that lacks the fewest files
    std::vector<std::string> missing;    // the files that are not there
    std::optional<std::string> command;  // the shell command that installs it; none: nothing a command here can add
    std::vector<ModelFamilyPlace> places;  // the places looked at, in order, up to the one it is in
};

// A script of the download scripts' folder by the path the user can type to run it: in SCRIPTS, that
// folder as the program found it (the installed share/tamsu/scripts, or a checkout's scripts/ as an
// absolute path); "scripts/NAME" when there is none.
std::string script_path(const std::optional<std::filesystem::path>& scripts, std::string_view name);
// Records the folder the program's set-up found, for the messages that name a script (a missing model's).
void set_scripts_dir(std::optional<std::filesystem::path> scripts);
// NAME in the recorded folder, named as above.
std::string script_path(std::string_view name);

// In the order above. SCRIPTS is the folder of the download scripts as the user can type it (the
// installed share/tamsu/scripts, or a checkout's scripts/); none: the commands are named "scripts/…".
// Reads the profile's models folder, /var/lib/tamsu/models and the environment the set-up exported.
std::vector<ModelFamilyState> model_families(const state::AppState& app, const std::optional<std::filesystem::path>& scripts);
nlohmann::ordered_json to_json(const std::vector<ModelFamilyState>& families);

}  // namespace app_core::models

template <>
struct jsonrec::UnitEnum<app_core::models::PlaceKind> {
    static constexpr std::array<std::string_view, 3> names{"profile", "system", "program"};
};

template <>
struct jsonrec::Record<app_core::models::ModelFamilyPlace> {
    using T = app_core::models::ModelFamilyPlace;
    static constexpr std::string_view name = "struct ModelFamilyPlace";
    static constexpr auto fields = std::make_tuple(field("place", &T::place), field("folder", &T::folder), field("missing", &T::missing));
};

template <>
struct jsonrec::Record<app_core::models::ModelFamilyState> {
    using T = app_core::models::ModelFamilyState;
    static constexpr std::string_view name = "struct ModelFamilyState";
    static constexpr auto fields = std::make_tuple(field("family", &T::family), field("installed", &T::installed), field("folder", &T::folder),
                                                   field("missing", &T::missing), field("command", &T::command), field("places", &T::places));
};
