/*
 * Keeps the speech models as a compile-time table and answers questions about it: which entry has
 * an id, where its files belong under a models folder, and whether they are there. The entries
 * refer to arrays with static storage, so the pointers and spans handed out stay valid for the
 * whole run. A caller usually finds an entry by id first and then passes it to the path functions.
 */
#include "providers_local/catalog.hpp"

#include <algorithm>
#include <array>
#include <system_error>

namespace providers_local {
namespace {

using File1 = std::array<AsrModelFile, 1>;

// The published digests of the Whisper files.
constexpr File1 TINY{{{"ggml-tiny.bin", "be07e048e1e599ad46341c8d2a135645097a538221678b7acdd1b1919c6e1b21"}}};
constexpr File1 TINY_EN{{{"ggml-tiny.en.bin", "921e4cf8686fdd993dcd081a5da5b6c365bfde1162e72b08d75ac75289920b1f"}}};
constexpr File1 BASE{{{"ggml-base.bin", "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe"}}};
constexpr File1 BASE_EN{{{"ggml-base.en.bin", "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002"}}};
constexpr File1 SMALL{{{"ggml-small.bin", "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b"}}};
constexpr File1 SMALL_EN{{{"ggml-small.en.bin", "c6138d6d58ecc8322097e0f987c32f1be8bb0a18532a3f88f734d1bbf9c41e5d"}}};
constexpr File1 MEDIUM{{{"ggml-medium.bin", "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208"}}};
constexpr File1 MEDIUM_EN{{{"ggml-medium.en.bin", "cc37e93478338ec7700281a7ac30a10128929eb8f427dda2e865faa8f6da4356"}}};
constexpr File1 LARGE_V3{{{"ggml-large-v3.bin", "64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2"}}};
constexpr File1 LARGE_V3_TURBO{{{"ggml-large-v3-turbo.bin", "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69"}}};

constexpr std::array<std::string_view, 2> PARAKEET_PLATFORMS{"windows", "linux"};
constexpr std::array<std::string_view, 1> OS_PLATFORMS{"macos"};

using K = AsrEngineKind;
// The size is written out: an extra row fails to compile, while a missing one would leave a blank
// entry with an empty id. In the Whisper rows the id equals the name of the single file, and
// model_path_in and is_model_installed_in rely on that to mean the same path.
constexpr std::array<AsrModelEntry, 12> CATALOG{{
    {"ggml-tiny.bin", "Tiny", "MIT", TINY, {}, 78000000, K::Whisper, true},
    {"ggml-tiny.en.bin", "Tiny (English)", "MIT", TINY_EN, {}, 78000000, K::Whisper, false},
    {"ggml-base.bin", "Base", "MIT", BASE, {}, 148000000, K::Whisper, true},
    {"ggml-base.en.bin", "Base (English)", "MIT", BASE_EN, {}, 148000000, K::Whisper, false},
    {"ggml-small.bin", "Small", "MIT", SMALL, {}, 488000000, K::Whisper, true},
    {"ggml-small.en.bin", "Small (English)", "MIT", SMALL_EN, {}, 488000000, K::Whisper, false},
    {"ggml-medium.bin", "Medium", "MIT", MEDIUM, {}, 1534000000, K::Whisper, true},
    {"ggml-medium.en.bin", "Medium (English)", "MIT", MEDIUM_EN, {}, 1534000000, K::Whisper, false},
    {"ggml-large-v3.bin", "Large v3", "MIT", LARGE_V3, {}, 3095000000, K::Whisper, true},
    {"ggml-large-v3-turbo.bin", "Large v3 Turbo", "MIT", LARGE_V3_TURBO, {}, 1625000000, K::Whisper, true},
    {PARAKEET_MODEL_ID, "TDT 0.6B v2 (int8)", "CC-BY-4.0", PARAKEET_FILES, PARAKEET_PLATFORMS, 661328880, K::Parakeet, false},
    {"speechanalyzer", "Apple SpeechAnalyzer", "OS-managed", {}, OS_PLATFORMS, 0, K::SpeechAnalyzer, true},
}};

}  // namespace

std::string_view engine_string(AsrEngineKind kind) {
    switch (kind) {
        case AsrEngineKind::Whisper: return "whisper";
        case AsrEngineKind::Parakeet: return "parakeet";
        case AsrEngineKind::SpeechAnalyzer: return "speechanalyzer";
    }
    // Reached for a value outside the enumeration, which is then reported as whisper.
    return "whisper";
}

// An empty list answers false for every name, as the Whisper rows do, so a caller has to treat an
// entry without platforms separately.
bool AsrModelEntry::has_platform(std::string_view platform) const {
    return std::find(platforms.begin(), platforms.end(), platform) != platforms.end();
}

std::span<const AsrModelEntry> catalog() { return CATALOG; }

// The id must match exactly, case included; an unknown one gives null.
const AsrModelEntry* find_catalog_entry(std::string_view id) {
    for (const auto& e : CATALOG)
        if (e.id == id) return &e;
    return nullptr;
}

// Gives a file for Whisper and a folder for Parakeet, whether or not it exists. SpeechAnalyzer has
// no path.
std::optional<fs::path> model_path_in(const AsrModelEntry& entry, const fs::path& dir) {
    if (entry.engine == AsrEngineKind::SpeechAnalyzer) return std::nullopt;
    return dir / entry.id;
}

bool is_model_installed_in(const AsrModelEntry& entry, const fs::path& dir) {
    // Needed because this entry lists no files: the loop below would run zero times and report it
    // as installed.
    if (entry.engine == AsrEngineKind::SpeechAnalyzer) return false;
    // Parakeet's files sit in a folder named after the id, while a Whisper file lies directly in
    // dir.
    const fs::path base = entry.engine == AsrEngineKind::Parakeet ? dir / entry.id : dir;
    for (const auto& file : entry.files) {
        std::error_code ec;
        // Looks at presence alone, not size or digest. A path that cannot be examined counts as
        // absent, because the error code overload returns false instead of throwing.
        if (!fs::is_regular_file(base / file.name, ec)) return false;
    }
    return true;
}

}  // namespace providers_local
