#pragma once
// Where the model families beyond speech are looked for, first complete folder wins: the profile's
// models/<folder> (where a user's download script run installs), /var/lib/tamsu/models/<folder> (where
// root's run installs), then the folder the family's variable names (the set-up points it at the
// resource folder's copy, or the user set it), else the program's own copy. A folder that lacks any of
// the family's files counts as not installed and never hides the next place.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_core::models {

namespace fs = std::filesystem;

inline constexpr std::string_view SYSTEM_MODELS_DIR = "/var/lib/tamsu/models";

struct ModelFamily {
    std::string_view folder;    // under a models folder
    std::string_view variable;  // the environment variable the set-up exports
    std::vector<std::string_view> files;
};
const ModelFamily& embeddings_family();   // "embeddings": model.onnx, tokenizer.json
const ModelFamily& voiceprints_family();  // "voiceprints": model.onnx
const ModelFamily& voxseg_family();       // "voxseg": the segmentation and embedding networks, six PLDA files
const ModelFamily& vad_family();          // "vad": silero_vad_v5.onnx

// Which of the family's files are not regular files in DIR, in the family's order.
std::vector<std::string> missing_in(const ModelFamily& family, const fs::path& dir);
bool complete_in(const ModelFamily& family, const fs::path& dir);

enum class PlaceKind { Profile, System, Variable };
struct Place {
    PlaceKind kind;
    fs::path folder;
};
// The places in the order they are tried; the variable's only when it is set, not empty and UTF-8.
std::vector<Place> places(const ModelFamily& family, const fs::path& profile_models_dir, const fs::path& system_models_dir = fs::path(SYSTEM_MODELS_DIR));
// The first place holding every file of the family.
std::optional<fs::path> find_family(const ModelFamily& family, const fs::path& profile_models_dir,
                                    const fs::path& system_models_dir = fs::path(SYSTEM_MODELS_DIR));

// The folders the engines load from for a profile: the first complete place, else where the engine's
// own look-up points (so its error names what is missing there).
fs::path embeddings_dir(const fs::path& profile);
fs::path voiceprints_dir(const fs::path& profile);
// None when no place is complete and VOXSEG_MODELS_DIR is unset: the pipeline has nothing to build from.
std::optional<fs::path> voxseg_dir(const fs::path& profile);

}  // namespace app_core::models
