#pragma once
// speech_levels.json in the profile: for each microphone, keyed by its description byte for byte, a short
// history of measured speech and residue levels and an optional manual override. The live pipeline's
// starting values (speech-envelope seed and silence floor) come from it. Nothing is kept in memory: every
// user loads the file, changes the value and saves it again.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"
#include "recording/live/live_shared.hpp"
#include "syncsafe/error.hpp"

namespace recording::speech_levels {

namespace fs = std::filesystem;

inline constexpr std::string_view FILE_NAME = "speech_levels.json";
// Where a file that no longer parses is kept before a save replaces it.
inline constexpr std::string_view SET_ASIDE_NAME = "speech_levels.json.bad";
inline constexpr std::size_t MAX_HISTORY = 10;

enum class LevelSource : std::uint8_t { Meeting, Calibration };
enum class EffectiveSource : std::uint8_t { Override, Calibration, Learned };

struct LevelSample {
    std::int64_t at_unix = 0;
    std::optional<std::string> session_id;  // none for calibrations
    LevelSource source = LevelSource::Meeting;
    float speech_dbfs = 0.0f;
    std::optional<float> residue_dbfs;  // none for calibrations
    bool voice_processed = false;

    bool operator==(const LevelSample&) const = default;
};

struct DeviceLevels {
    std::vector<LevelSample> history;  // oldest first, at most MAX_HISTORY
    std::optional<float> override_dbfs;

    bool operator==(const DeviceLevels&) const = default;
};

struct SpeechLevels {
    std::uint32_t schema_version = 0;
    std::map<std::string, DeviceLevels> devices;  // ascending byte order of the keys

    bool operator==(const SpeechLevels&) const = default;
};

struct EffectiveLevel {
    EffectiveSource source = EffectiveSource::Learned;
    float dbfs = 0.0f;

    bool operator==(const EffectiveLevel&) const = default;
};

// "override", "calibration", "learned".
std::string_view source_name(EffectiveSource source);

// The store read from bytes in the file form; none when they do not parse.
std::optional<SpeechLevels> parse(std::string_view bytes);
// The file form: indented by two spaces, optional keys left out when unset.
std::string to_file_json(const SpeechLevels& levels);

// The profile's store; a missing, unreadable or malformed file gives the empty store.
SpeechLevels load(const fs::path& profile);
// Writes the whole store atomically. A file on disk that does not parse is first renamed to
// SET_ASIDE_NAME, so a damaged store is kept for inspection instead of being overwritten; a file that
// cannot be read fails the save and stays as it is.
syncsafe::Result<void> save(const SpeechLevels& levels, const fs::path& profile);
// One load, change and save cycle under the store's lock (a mutex in this process and a flock on
// speech_levels.json.lock that other processes take too), so that two writers (a calibration and a
// finished meeting, or two programs) never lose each other's change. Fails like save.
syncsafe::Result<void> update(const fs::path& profile, const std::function<void(SpeechLevels&)>& change);

// Adds the sample last; a sample of the same session replaces the earlier one, and the oldest samples
// go once more than MAX_HISTORY are held.
void append_sample(SpeechLevels& levels, const std::string& device, LevelSample sample);
// Sets (a level) or clears (none) the device's override; the history stays as it is.
void set_override(SpeechLevels& levels, const std::string& device, std::optional<float> dbfs);

// The speech level to use for the device: its override, else the median speech level of the samples
// taken with the same voice-processing flag (Calibration when the newest of those is one, else Learned).
std::optional<EffectiveLevel> effective_level(const SpeechLevels& levels, const std::string& device,
                                              bool voice_processed);
// The median residue level (the background between speech) of the device's samples with the flag.
std::optional<float> device_floor(const SpeechLevels& levels, const std::string& device, bool voice_processed);

// The live pipeline's starting values for a microphone: the speech-envelope minimum seed (a linear
// amplitude, 1.0 = full scale) and the silence floor (a sample amplitude from 9 to 184).
SpeechLevelHint live_start_levels(const SpeechLevels& levels, const std::string& device, bool voice_processed);
// The recorder's lookup: the same values from the profile's store as it is at each call.
SpeechLevelLookup speech_level_lookup(fs::path profile);

}  // namespace recording::speech_levels

template <>
struct jsonrec::UnitEnum<recording::speech_levels::LevelSource> {
    static constexpr std::array<std::string_view, 2> names{"meeting", "calibration"};
};

template <>
struct jsonrec::UnitEnum<recording::speech_levels::EffectiveSource> {
    static constexpr std::array<std::string_view, 3> names{"override", "calibration", "learned"};
};

template <>
struct jsonrec::Record<recording::speech_levels::LevelSample> {
    using T = recording::speech_levels::LevelSample;
    static constexpr std::string_view name = "struct LevelSample";
    static constexpr auto fields = std::make_tuple(
        field("at_unix", &T::at_unix),
        field("session_id", &T::session_id).omit_if(+[](const std::optional<std::string>& v) { return !v; }),
        field("source", &T::source), field("speech_dbfs", &T::speech_dbfs),
        field("residue_dbfs", &T::residue_dbfs).omit_if(+[](const std::optional<float>& v) { return !v; }),
        field("voice_processed", &T::voice_processed).with_default());
};

template <>
struct jsonrec::Record<recording::speech_levels::DeviceLevels> {
    using T = recording::speech_levels::DeviceLevels;
    static constexpr std::string_view name = "struct DeviceLevels";
    static constexpr auto fields = std::make_tuple(
        field("history", &T::history).with_default(),
        field("override_dbfs", &T::override_dbfs).omit_if(+[](const std::optional<float>& v) { return !v; }));
};

template <>
struct jsonrec::Record<recording::speech_levels::SpeechLevels> {
    using T = recording::speech_levels::SpeechLevels;
    static constexpr std::string_view name = "struct SpeechLevels";
    static constexpr auto fields =
        std::make_tuple(field("schema_version", &T::schema_version).with_default(),
                        field("devices", &T::devices).with_default());
};
