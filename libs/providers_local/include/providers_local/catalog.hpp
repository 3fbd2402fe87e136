#pragma once
// The fixed list of speech models the program knows: ten Whisper files, the Parakeet TDT folder and
// the operating system's own recogniser. Everything else names a model by its id and reads its
// files, digests, size and engine from here.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace providers_local {

namespace fs = std::filesystem;

enum class AsrEngineKind : std::uint8_t { Whisper = 0, Parakeet = 1, SpeechAnalyzer = 2 };

// "whisper", "parakeet", "speechanalyzer".
std::string_view engine_string(AsrEngineKind kind);

struct AsrModelFile {
    std::string_view name;    // a plain file name
    std::string_view sha256;  // 64 lowercase hex digits; empty where no digest is published
};

struct AsrModelEntry {
    std::string_view id;  // Whisper: the file name; Parakeet: the folder name
    std::string_view display_name;
    std::string_view license;
    std::span<const AsrModelFile> files;
    std::span<const std::string_view> platforms;  // where this is the floor model, present without a download
    std::uint64_t size_bytes = 0;
    AsrEngineKind engine = AsrEngineKind::Whisper;
    bool multilingual = false;

    bool has_platform(std::string_view platform) const;
};

inline constexpr std::string_view PARAKEET_MODEL_ID = "parakeet-tdt-0.6b-v2-int8";
inline constexpr std::string_view WHISPER_BASE_EN_ID = "ggml-base.en.bin";
// The platform this build runs on, as the catalog's `platforms` name it.
inline constexpr std::string_view THIS_PLATFORM = "linux";

// The eight files of the Parakeet folder, in the order the loader and the download use: the graphs
// in session order (encoder, decoder, joint.pred, joint.enc, joint.joint_net, preprocessor), then
// the vocabulary and the description. No digest of them has been published, so none is filled in:
// the download refuses to install them, while a folder placed by hand is still used.
inline constexpr std::array<AsrModelFile, 8> PARAKEET_FILES{{
    {"encoder.int8.onnx", ""},
    {"decoder.int8.onnx", ""},
    {"joint.pred.int8.onnx", ""},
    {"joint.enc.int8.onnx", ""},
    {"joint.joint_net.int8.onnx", ""},
    {"nemo128.onnx", ""},
    {"tokens.txt", ""},
    {"model_desc.json", ""},
}};

// Every row, in table order (the order the installed-model preference and the model list follow).
std::span<const AsrModelEntry> catalog();

// The row whose id equals `id` byte for byte; nothing for any other text.
const AsrModelEntry* find_catalog_entry(std::string_view id);

// dir/id (the Whisper file or the Parakeet folder); nothing for the OS recogniser. Touches no file.
std::optional<fs::path> model_path_in(const AsrModelEntry& entry, const fs::path& dir);

// Every file of the entry is a regular file (links followed) in dir (Whisper) or dir/id (Parakeet).
// Presence only: sizes and digests are not looked at. Always false for the OS recogniser.
bool is_model_installed_in(const AsrModelEntry& entry, const fs::path& dir);

}  // namespace providers_local
