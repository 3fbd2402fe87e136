/*
 * Stores speech and background levels per microphone in a JSON file in the profile, and derives
 * from them the seed and silence floor a live session starts with. Writers take the store's lock,
 * read the file, and replace it atomically; a damaged file is renamed first. Readers take no lock
 * and treat a missing or damaged file as empty. Samples are kept apart by voice processing,
 * because only those recorded in the same mode are compared. The path at live start is load,
 * effective_level and device_floor, then live_start_levels.
 */
#include "recording/mic/speech_levels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "jsonrec/jsonrec.hpp"
#include "logging/log.hpp"
#include "syncsafe/lock.hpp"
#include "syncsafe/syncsafe.hpp"
#include "transcript/energy_gate.hpp"

namespace recording::speech_levels {
namespace {

constexpr std::string_view kLogTarget = "recording::speech_levels";

// Live-start derivation: the seed sits 12 dB under the speech level within [-48, -34] dBFS and at least
// 6 dB above the device's floor; the silence floor 15 dB under the floor, at most -45 dBFS.
constexpr float kSeedBelowSpeechDb = 12.0f;
constexpr float kSeedMinDbfs = -48.0f;
constexpr float kSeedMaxDbfs = -34.0f;
constexpr float kSeedAboveFloorDb = 6.0f;
constexpr float kSilenceBelowFloorDb = 15.0f;
constexpr float kSilenceMaxDbfs = -45.0f;
// In 16-bit sample units, unlike the decibel constants above.
constexpr std::int16_t kSilenceFloorMin = 9;

fs::path store_path(const fs::path& profile) { return profile / FILE_NAME; }

// The value at index n / 2 of the values in total order: the upper middle for an even count.
float median(std::vector<float> values) {
    std::sort(values.begin(), values.end(), transcript::energy_gate::total_order_less);
    // The list must not be empty; both callers return before this when nothing matched.
    return values[values.size() / 2];
}

const DeviceLevels* find_device(const SpeechLevels& levels, const std::string& device) {
    auto it = levels.devices.find(device);
    return it == levels.devices.end() ? nullptr : &it->second;
}

// Full scale is 1.0, so -20 dBFS gives 0.1.
float to_amplitude(float dbfs) { return std::pow(10.0f, dbfs / 20.0f); }

}  // namespace

std::string_view source_name(EffectiveSource source) { return jsonrec::enum_name(source); }

std::optional<SpeechLevels> parse(std::string_view bytes) {
    auto parsed = jsonrec::read_bytes<SpeechLevels>(bytes);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

std::string to_file_json(const SpeechLevels& levels) {
    // The store holds no paths, and the writer repairs ill-formed text, so writing cannot fail.
    return jsonrec::write_pretty(levels).value_or(std::string());
}

// Every failure gives an empty store, which suits readers. Writers use read_existing instead,
// which tells a missing file from an unreadable one.
SpeechLevels load(const fs::path& profile) {
    auto bytes = syncsafe::read(store_path(profile));
    if (!bytes) return {};
    return parse(*bytes).value_or(SpeechLevels{});
}

namespace {

// Every save and update holds the store's lock, which other threads and processes take too.
syncsafe::Result<syncsafe::StoreLock> lock_store(const fs::path& profile) { return syncsafe::lock_store(store_path(profile)); }

// The file as it stands: none when missing. A file that cannot be read is an error, so that no save
// replaces content it could not see.
syncsafe::Result<std::optional<std::string>> read_existing(const fs::path& target) {
    auto bytes = syncsafe::read(target);
    if (bytes) return std::optional<std::string>(std::move(*bytes));
    if (bytes.error().is(std::errc::no_such_file_or_directory)) return std::optional<std::string>();
    return std::unexpected(bytes.error());
}

// The caller must hold the lock and pass the text it read under it, so that the damage check
// concerns the very file being replaced. If the rename fails, nothing is written.
syncsafe::Result<void> save_locked(const SpeechLevels& levels, const fs::path& profile,
                                   const std::optional<std::string>& existing) {
    const fs::path target = store_path(profile);
    // A store that reads as empty only because it is damaged must not be wiped by the next save.
    if (existing && !parse(*existing)) {
        auto moved = syncsafe::rename(target, profile / SET_ASIDE_NAME);
        if (!moved) return moved;
        logging::warn(kLogTarget, "{} did not parse; kept as {}", FILE_NAME, SET_ASIDE_NAME);
    }
    return syncsafe::write_atomic(target, to_file_json(levels));
}

}  // namespace

// Replaces the whole store with the given levels; a change based on what is stored belongs in
// update().
syncsafe::Result<void> save(const SpeechLevels& levels, const fs::path& profile) {
    auto held = lock_store(profile);
    if (!held) return std::unexpected(held.error());
    auto existing = read_existing(store_path(profile));
    if (!existing) return std::unexpected(existing.error());
    return save_locked(levels, profile, *existing);
}

// Reads, changes and writes under one lock, so changes by others who take it are not lost. The
// callback runs with the lock held. For a missing or damaged file it gets an empty store.
syncsafe::Result<void> update(const fs::path& profile, const std::function<void(SpeechLevels&)>& change) {
    auto held = lock_store(profile);
    if (!held) return std::unexpected(held.error());
    auto existing = read_existing(store_path(profile));
    if (!existing) return std::unexpected(existing.error());
    SpeechLevels levels = *existing ? parse(**existing).value_or(SpeechLevels{}) : SpeechLevels{};
    change(levels);
    return save_locked(levels, profile, *existing);
}

// Keeps history oldest first, which effective_level relies on to find the newest sample.
void append_sample(SpeechLevels& levels, const std::string& device, LevelSample sample) {
    levels.schema_version = 1;
    auto& history = levels.devices[device].history;
    // A session that reports again replaces its earlier sample, so it does not weigh twice in the
    // median. Samples without an id are simply added.
    if (sample.session_id)
        std::erase_if(history, [&](const LevelSample& s) { return s.session_id == sample.session_id; });
    history.push_back(std::move(sample));
    if (history.size() > MAX_HISTORY)
        history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(history.size() - MAX_HISTORY));
}

// An empty value removes the override, and the history counts again.
void set_override(SpeechLevels& levels, const std::string& device, std::optional<float> dbfs) {
    levels.schema_version = 1;
    levels.devices[device].override_dbfs = dbfs;
}

std::optional<EffectiveLevel> effective_level(const SpeechLevels& levels, const std::string& device,
                                              bool voice_processed) {
    const DeviceLevels* entry = find_device(levels, device);
    if (!entry) return std::nullopt;
    // An override holds for both voice processing modes and makes the history irrelevant.
    if (entry->override_dbfs) return EffectiveLevel{EffectiveSource::Override, *entry->override_dbfs};
    std::vector<float> speech;
    const LevelSample* newest = nullptr;
    for (const auto& s : entry->history) {
        if (s.voice_processed != voice_processed) continue;
        speech.push_back(s.speech_dbfs);
        newest = &s;
    }
    if (!newest) return std::nullopt;
    // The newest matching sample decides only the source. The level is the median of all matching
    // ones: -30, -26, -22 and -20 give -22.
    const auto source = newest->source == LevelSource::Calibration ? EffectiveSource::Calibration : EffectiveSource::Learned;
    return EffectiveLevel{source, median(std::move(speech))};
}

// The median background level of the samples in this mode; those without a residue are passed
// over. Overrides play no part.
std::optional<float> device_floor(const SpeechLevels& levels, const std::string& device, bool voice_processed) {
    const DeviceLevels* entry = find_device(levels, device);
    if (!entry) return std::nullopt;
    std::vector<float> residues;
    for (const auto& s : entry->history)
        if (s.voice_processed == voice_processed && s.residue_dbfs) residues.push_back(*s.residue_dbfs);
    if (residues.empty()) return std::nullopt;
    return median(std::move(residues));
}

SpeechLevelHint live_start_levels(const SpeechLevels& levels, const std::string& device, bool voice_processed) {
    SpeechLevelHint out;
    const auto floor = device_floor(levels, device, voice_processed);
    if (auto level = effective_level(levels, device, voice_processed)) {
        // Speech at -20 dBFS gives -32, limited to -34; speech at -45 gives -57, raised to -48.
        const float capped = std::clamp(level->dbfs - kSeedBelowSpeechDb, kSeedMinDbfs, kSeedMaxDbfs);
        std::optional<float> seed_dbfs;
        // An override gives a seed even without a known floor. A learned or calibrated level needs
        // one that leaves room for the margin: a floor of -50 lifts a seed of -48 to -44, while a
        // floor of -35 would need -29, above the maximum, so no seed is given.
        if (level->source == EffectiveSource::Override)
            seed_dbfs = capped;
        else if (floor && !(*floor + kSeedAboveFloorDb > kSeedMaxDbfs))
            seed_dbfs = std::max(capped, *floor + kSeedAboveFloorDb);
        if (seed_dbfs) out.seed = to_amplitude(*seed_dbfs);
    }
    if (floor) {
        // Converted to 16-bit sample units: a floor of -40 dBFS becomes -55, or about 58.
        const float amplitude = to_amplitude(std::min(*floor - kSilenceBelowFloorDb, kSilenceMaxDbfs)) * 32767.0f;
        const float clamped = std::clamp(amplitude, static_cast<float>(std::numeric_limits<std::int16_t>::min()),
                                         static_cast<float>(std::numeric_limits<std::int16_t>::max()));
        // A floor of -60 dBFS works out at 5 and is raised to 9.
        out.silence_floor = std::max(static_cast<std::int16_t>(clamped), kSilenceFloorMin);
    }
    return out;
}

SpeechLevelLookup speech_level_lookup(fs::path profile) {
    return [profile = std::move(profile)](std::string_view description, bool voice_processed) {
        // The file is read again on each call, so a later mic switch sees levels saved since.
        return live_start_levels(load(profile), std::string(description), voice_processed);
    };
}

}  // namespace recording::speech_levels
