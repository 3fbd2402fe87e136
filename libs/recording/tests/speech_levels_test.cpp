/*
 * Exercises the per-device store of speech levels, from its JSON file to the values a live start
 * takes from it. Samples and overrides change a SpeechLevels value in memory; save writes that
 * value out, while update reads, changes and writes the file in one call. load never reports an
 * error and gives an empty store instead, so save and update must take care not to lose a file
 * that load could not use. Estimates come from the samples whose voice-processed flag matches the
 * one asked for, unless an override is stored, and live_start_levels turns them into a seed
 * amplitude and a 16-bit silence floor.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "recording/mic/speech_levels.hpp"
#include "syncsafe/seam.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace recording::speech_levels;
using testing_support::TempDir;

// The time is fixed, so only the session id tells one meeting from another when samples replace
// each other.
LevelSample meeting(std::string session, float speech, std::optional<float> residue = std::nullopt, bool vp = false) {
    return LevelSample{1700000000, std::move(session), LevelSource::Meeting, speech, residue, vp};
}

// Has neither a session id nor a residue, so it counts towards the speech level but adds nothing
// to the device floor.
LevelSample calibration(float speech, bool vp = false) {
    return LevelSample{1700000100, std::nullopt, LevelSource::Calibration, speech, std::nullopt, vp};
}

// Levels in stored order, oldest first. The device must exist, since at() throws for an unknown
// key.
std::vector<float> speech_of(const SpeechLevels& levels, const std::string& device) {
    std::vector<float> out;
    for (const auto& s : levels.devices.at(device).history) out.push_back(s.speech_dbfs);
    return out;
}

// ---- reading ------------------------------------------------------------------------------------

TEST(SpeechLevelsLoad, MissingFileIsTheEmptyStore) {
    TempDir dir;
    const SpeechLevels levels = load(dir.path());
    EXPECT_EQ(levels, SpeechLevels{});
    // Asking about a device that is not in the store gives no value; it neither throws nor adds an
    // entry.
    EXPECT_FALSE(effective_level(levels, "Mic", true));
    EXPECT_FALSE(device_floor(levels, "Mic", false));
}

TEST(SpeechLevelsLoad, AnyErrorGivesTheEmptyStore) {
    const std::string sample_ok = R"({"at_unix":1,"source":"meeting","speech_dbfs":-20})";
    // Reading is all or nothing: in the last case device A is sound, yet the bad sample under B
    // empties the whole store. 4294967296 is 2^32, one more than an unsigned 32-bit version can
    // hold. A key repeated inside a device's record is an error, unlike a repeated device name.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"not JSON", "speech levels"},
        {"text after the object", R"({"schema_version":1,"devices":{}} x)"},
        {"sample without speech_dbfs", R"({"devices":{"Mic":{"history":[{"at_unix":1,"source":"meeting"}]}}})"},
        {"sample without at_unix", R"({"devices":{"Mic":{"history":[{"source":"meeting","speech_dbfs":-20}]}}})"},
        {"unknown source", R"({"devices":{"Mic":{"history":[{"at_unix":1,"source":"mic","speech_dbfs":-20}]}}})"},
        {"key twice in one record", R"({"devices":{"Mic":{"history":[],"history":[]}}})"},
        {"schema_version beyond 32 bits", R"({"schema_version":4294967296,"devices":{}})"},
        {"one bad sample among good ones",
         R"({"devices":{"A":{"history":[)" + sample_ok + R"(]},"B":{"history":[{"at_unix":1,"source":"x","speech_dbfs":1}]}}})"},
    };
    for (const auto& [name, text] : cases) {
        TempDir dir;
        dir.write(FILE_NAME, text);
        EXPECT_EQ(load(dir.path()), SpeechLevels{}) << name;
    }
}

TEST(SpeechLevelsLoad, LaterVersionsReadAsFarAsTheRecordsGoAndSaveBackInThisForm) {
    TempDir dir;
    // Unknown keys ("future", "gain") are skipped on reading and so are lost on the next save,
    // which writes schema version 1 whatever version was read. A null override reads as unset.
    dir.write(FILE_NAME, R"({"schema_version":7,"future":{"x":1},"devices":{"Mic":{"history":[
        {"at_unix":5,"source":"calibration","speech_dbfs":-21.5,"gain":3}],"override_dbfs":null}}})");
    SpeechLevels levels = load(dir.path());
    EXPECT_EQ(levels.schema_version, 7u);
    ASSERT_EQ(speech_of(levels, "Mic"), std::vector<float>{-21.5f});
    EXPECT_FALSE(levels.devices.at("Mic").override_dbfs);

    append_sample(levels, "Mic", calibration(-30.0f));
    ASSERT_TRUE(save(levels, dir.path()));
    const std::string text = testing_support::read_file(dir / FILE_NAME);
    EXPECT_NE(text.find(R"("schema_version": 1)"), std::string::npos);
    EXPECT_EQ(text.find("future"), std::string::npos);
    EXPECT_EQ(text.find("gain"), std::string::npos);
    // A file of a later version counts as readable, so saving over it keeps no copy.
    EXPECT_FALSE(std::filesystem::exists(dir / SET_ASIDE_NAME));
}

TEST(SpeechLevelsLoad, DeviceKeyGivenTwiceKeepsTheLaterEntry) {
    // Device names are keys of a map and the later one wins, so -20 replaces -10 instead of making
    // the text invalid.
    auto levels = parse(R"({"devices":{"Mic":{"override_dbfs":-10},"Mic":{"override_dbfs":-20}}})");
    ASSERT_TRUE(levels);
    EXPECT_EQ(levels->devices.at("Mic").override_dbfs, -20.0f);
}

// ---- writing ------------------------------------------------------------------------------------

TEST(SpeechLevelsSave, WritesTheFileForm) {
    SpeechLevels levels;
    // Inserted out of order: devices are written in byte order, upper case before lower case.
    append_sample(levels, "mic b", meeting("s-1", -23.4f, -61.25f, true));
    append_sample(levels, "mic b", calibration(0.1f));
    set_override(levels, "Mic A", -25.0f);
    TempDir dir;
    ASSERT_TRUE(save(levels, dir.path()));
    // The text is compared byte for byte. Unset optional values are left out, so the calibration
    // has no session_id or residue_dbfs and "mic b" has no override_dbfs, while an empty history
    // is still written. Levels appear in the shortest form that reads back to the same float:
    // -23.4 and not -23.399999618530273, with whole values keeping their ".0".
    EXPECT_EQ(testing_support::read_file(dir / FILE_NAME), R"({
  "schema_version": 1,
  "devices": {
    "Mic A": {
      "history": [],
      "override_dbfs": -25.0
    },
    "mic b": {
      "history": [
        {
          "at_unix": 1700000000,
          "session_id": "s-1",
          "source": "meeting",
          "speech_dbfs": -23.4,
          "residue_dbfs": -61.25,
          "voice_processed": true
        },
        {
          "at_unix": 1700000100,
          "source": "calibration",
          "speech_dbfs": 0.1,
          "voice_processed": false
        }
      ]
    }
  }
})");
    EXPECT_EQ(load(dir.path()), levels);
}

TEST(SpeechLevelsSave, SetsADamagedFileAsideInsteadOfWipingIt) {
    TempDir dir;
    // Valid JSON, but the sample lacks speech_dbfs, so load gives an empty store. A plain save of
    // that store would destroy the history on disk, which is why the old bytes are first kept
    // under SET_ASIDE_NAME.
    const std::string damaged = R"({"devices":{"Mic":{"history":[{"at_unix":1,"source":"meeting"}]}}})";
    dir.write(FILE_NAME, damaged);
    SpeechLevels levels = load(dir.path());
    set_override(levels, "Mic", -30.0f);
    ASSERT_TRUE(save(levels, dir.path()));
    EXPECT_EQ(testing_support::read_file(dir / SET_ASIDE_NAME), damaged);
    EXPECT_EQ(load(dir.path()), levels);

    // A later save over a good file leaves the kept copy alone.
    set_override(levels, "Mic", -31.0f);
    ASSERT_TRUE(save(levels, dir.path()));
    EXPECT_EQ(testing_support::read_file(dir / SET_ASIDE_NAME), damaged);
}

TEST(SpeechLevelsSave, FailureLeavesTheStoreAsItWas) {
    TempDir dir;
    SpeechLevels before;
    set_override(before, "Mic", -30.0f);
    ASSERT_TRUE(save(before, dir.path()));
    SpeechLevels after = before;
    set_override(after, "Mic", -10.0f);
    // save does not create a missing folder; it reports failure.
    EXPECT_FALSE(save(after, dir / "no such folder"));
    EXPECT_EQ(load(dir.path()), before);
}

TEST(SpeechLevelsUpdate, AFileThatCannotBeReadIsNeverReplaced) {
    TempDir dir;
    SpeechLevels before;
    set_override(before, "Mic", -30.0f);
    ASSERT_TRUE(save(before, dir.path()));
    const std::string on_disk = testing_support::read_file(dir / FILE_NAME);
    // Reading fails with EIO while the file itself is sound. Unlike damaged content, this must
    // stop the operation: treating it as an empty store would replace good data with almost
    // nothing.
    syncsafe::seam::Scoped unreadable(
        [](syncsafe::seam::Step step, const std::filesystem::path& p) {
            return step == syncsafe::seam::Step::Read && p.filename() == FILE_NAME ? EIO : 0;
        },
        [](std::uint64_t) {});
    auto updated = update(dir.path(), [](SpeechLevels& l) { set_override(l, "Other", -10.0f); });
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().os_code(), EIO);
    // save fails too, although only reads are made to fail, because it looks at the existing file
    // before replacing it.
    EXPECT_FALSE(save(SpeechLevels{}, dir.path()));
    EXPECT_EQ(testing_support::read_file(dir / FILE_NAME), on_disk);
    // The file could not be judged damaged, so it is not moved aside either.
    EXPECT_FALSE(std::filesystem::exists(dir / SET_ASIDE_NAME));
}

TEST(SpeechLevelsUpdate, KeepsEveryConcurrentChange) {
    TempDir dir;
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([&, i] {
            // Each thread reads, changes and writes the same file. Without exclusion across all
            // three steps, two threads could start from the same content and one sample would
            // vanish. Eight samples stay under the limit of ten, so a lower count can only mean a
            // lost change. i is captured by value because the loop goes on changing it.
            ASSERT_TRUE(update(dir.path(), [&](SpeechLevels& l) { append_sample(l, "Mic", calibration(-20.0f - i)); }));
        });
    for (auto& t : writers) t.join();
    EXPECT_EQ(load(dir.path()).devices.at("Mic").history.size(), 8u);
}

// ---- history ------------------------------------------------------------------------------------

TEST(SpeechLevelsAppend, EleventhSampleEvictsTheOldest) {
    SpeechLevels levels;
    // Each sample needs its own session id, or it would replace an earlier one and the history
    // would never fill up. The limit is ten, so the eleventh pushes out s1 and leaves -2 to -11.
    for (int i = 1; i <= 11; ++i) append_sample(levels, "Mic", meeting("s" + std::to_string(i), -static_cast<float>(i)));
    EXPECT_EQ(levels.schema_version, 1u);
    std::vector<float> expected;
    for (int i = 2; i <= 11; ++i) expected.push_back(-static_cast<float>(i));
    EXPECT_EQ(speech_of(levels, "Mic"), expected);
}

TEST(SpeechLevelsAppend, SameSessionReplacesItsSampleAndGoesLast) {
    SpeechLevels levels;
    for (int i = 1; i <= 10; ++i) append_sample(levels, "Mic", meeting("s" + std::to_string(i), -static_cast<float>(i)));
    // The old s3 sample has to go before the limit is applied: 10 - 1 + 1 = 10, so s1 stays.
    // Applying the limit first would evict s1 and leave only nine.
    append_sample(levels, "Mic", meeting("s3", -33.0f));
    const auto speech = speech_of(levels, "Mic");
    ASSERT_EQ(speech.size(), 10u);
    EXPECT_EQ(speech.front(), -1.0f);  // nothing else was evicted
    EXPECT_EQ(speech.back(), -33.0f);
    EXPECT_EQ(std::count(speech.begin(), speech.end(), -3.0f), 0);
}

TEST(SpeechLevelsAppend, CalibrationsNeverReplaceEachOther) {
    SpeechLevels levels;
    append_sample(levels, "Mic", calibration(-20.0f));
    // Equal to the first in every field, its time included, and still kept as a second sample.
    append_sample(levels, "Mic", calibration(-20.0f));
    EXPECT_EQ(levels.devices.at("Mic").history.size(), 2u);
}

TEST(SpeechLevelsOverride, ClearingOnAnUnknownDeviceCreatesAnEmptyEntry) {
    SpeechLevels levels;
    // Clearing an override goes through the same path as setting one, so the device gets an entry
    // even though there was nothing to clear.
    set_override(levels, "Mic", std::nullopt);
    EXPECT_EQ(levels.schema_version, 1u);
    EXPECT_EQ(levels.devices.at("Mic"), DeviceLevels{});
}

// ---- estimates ----------------------------------------------------------------------------------

struct Estimate {
    const char* name;
    std::vector<LevelSample> history;
    std::optional<float> override_dbfs;
    // Voice-processed flag the estimate is asked for; samples recorded with the other value are
    // ignored.
    bool flag;
    std::optional<EffectiveLevel> level;
    std::optional<float> floor;
};

TEST(SpeechLevelsEstimate, EffectiveLevelAndFloor) {
    using ES = EffectiveSource;
    // The median is the element at n/2 of the sorted values: -30, -20 gives -20, and -40, -30, -20
    // gives -30. The source follows the newest matching sample, not the one that supplied the
    // median, so a final calibration of -40 reports Calibration with -30. The floor is the median
    // of the residues alone, skipping samples without one, and an override does not change it.
    const std::vector<Estimate> cases{
        {"override alone, flag true", {}, -25.0f, true, EffectiveLevel{ES::Override, -25.0f}, std::nullopt},
        {"override alone, flag false", {}, -25.0f, false, EffectiveLevel{ES::Override, -25.0f}, std::nullopt},
        {"override wins over history", {meeting("a", -30, -60)}, -25.0f, false, EffectiveLevel{ES::Override, -25.0f}, -60.0f},
        {"even count takes the upper middle", {meeting("a", -30), meeting("b", -20)}, {}, false,
         EffectiveLevel{ES::Learned, -20.0f}, std::nullopt},
        {"odd count takes the middle", {meeting("a", -30), meeting("b", -20), meeting("c", -25)}, {}, false,
         EffectiveLevel{ES::Learned, -25.0f}, std::nullopt},
        {"newest calibration names the source", {meeting("a", -30), meeting("b", -20), calibration(-40)}, {}, false,
         EffectiveLevel{ES::Calibration, -30.0f}, std::nullopt},
        {"only samples of the flag count", {meeting("a", -30, -60, true), calibration(-10, false)}, {}, true,
         EffectiveLevel{ES::Learned, -30.0f}, -60.0f},
        {"no sample of the flag", {meeting("a", -30, -60, false)}, {}, true, std::nullopt, std::nullopt},
        {"floor is the median residue",
         {meeting("a", -20, -70), meeting("b", -20, -60), meeting("c", -20, -65), calibration(-20)}, {}, false,
         EffectiveLevel{ES::Calibration, -20.0f}, -65.0f},
    };
    for (const auto& c : cases) {
        SpeechLevels levels;
        // Filling the entry directly keeps each history exactly as listed, without the replacement
        // and eviction of append_sample.
        levels.devices["Mic"] = DeviceLevels{c.history, c.override_dbfs};
        EXPECT_EQ(effective_level(levels, "Mic", c.flag), c.level) << c.name;
        EXPECT_EQ(device_floor(levels, "Mic", c.flag), c.floor) << c.name;
    }
}

TEST(SpeechLevelsEstimate, DeviceKeysAreExactBytes) {
    SpeechLevels levels;
    set_override(levels, "USB Mic", -20.0f);
    // Neither letter case nor a trailing space is evened out, so a device whose name changes that
    // way starts with no levels.
    EXPECT_FALSE(effective_level(levels, "usb mic", false));
    EXPECT_FALSE(effective_level(levels, "USB Mic ", false));
}

// ---- live-start values --------------------------------------------------------------------------

float amp(float dbfs) { return std::pow(10.0f, dbfs / 20.0f); }

TEST(SpeechLevelsLiveStart, SeedAndSilenceFloor) {
    struct Case {
        const char* name;
        std::vector<LevelSample> history;
        std::optional<float> override_dbfs;
        // Expected seed in dBFS for readability; the code returns a linear amplitude, so amp
        // converts it before comparing.
        std::optional<float> seed_dbfs;
        std::optional<std::int16_t> floor;
    };
    // The seed is speech - 12 held between -48 and -34. Learned levels also need it at least 6
    // above the floor: -40 over -50 gives -52, raised to -44. If floor + 6 passes -34, or there is
    // no floor, no seed is given. The silence floor is the residue less 15 dB, at most -45 dBFS,
    // as a 16-bit amplitude of at least 9: residue -40 gives -55 dBFS, about 58.3, so 58.
    const std::vector<Case> cases{
        {"nothing stored", {}, {}, std::nullopt, std::nullopt},
        {"override: speech - 12", {}, -30.0f, -42.0f, std::nullopt},
        {"override: clamped up to -48", {}, -60.0f, -48.0f, std::nullopt},
        {"override: clamped down to -34", {}, 0.0f, -34.0f, std::nullopt},
        {"learned without a floor has no seed", {meeting("a", -20)}, {}, std::nullopt, std::nullopt},
        {"learned: speech - 12 above floor + 6", {meeting("a", -20, -60)}, {}, -34.0f, 9},
        {"learned: floor + 6 wins", {meeting("a", -40, -50)}, {}, -44.0f, 18},
        {"learned: floor + 6 above -34 has no seed", {meeting("a", -20, -39)}, {}, std::nullopt, 65},
        {"learned: floor + 6 exactly -34 keeps the seed", {meeting("a", -20, -40)}, {}, -34.0f, 58},
        {"silence floor 15 dB under the residue, truncated", {meeting("a", -20, -55)}, {}, -34.0f, 10},
        {"very quiet floor is raised to 9", {meeting("a", -30, -90)}, {}, -42.0f, 9},
        {"loud floor caps the silence floor at -45 dBFS", {meeting("a", -10, -20)}, {}, std::nullopt, 184},
        {"override ignores the floor for the seed", {meeting("a", -20, -50)}, -30.0f, -42.0f, 18},
    };
    for (const auto& c : cases) {
        SpeechLevels levels;
        levels.devices["Mic"] = DeviceLevels{c.history, c.override_dbfs};
        const recording::SpeechLevelHint got = live_start_levels(levels, "Mic", false);
        // Ends the test if only one side has a value, so the dereference below never meets an
        // empty seed.
        ASSERT_EQ(got.seed.has_value(), c.seed_dbfs.has_value()) << c.name;
        if (c.seed_dbfs) {
            EXPECT_FLOAT_EQ(*got.seed, amp(*c.seed_dbfs)) << c.name;
        }
        EXPECT_EQ(got.silence_floor, c.floor) << c.name;
    }
}

TEST(SpeechLevelsLiveStart, LookupReadsTheStoreAtEachCall) {
    TempDir dir;
    // Made before the file exists and called again after the update, so the second result shows
    // that the store is read at each call and not once when the lookup is made.
    const auto lookup = speech_level_lookup(dir.path());
    EXPECT_FALSE(lookup("Mic", true).seed);
    ASSERT_TRUE(update(dir.path(), [](SpeechLevels& l) { set_override(l, "Mic", -30.0f); }));
    const auto hint = lookup("Mic", true);
    ASSERT_TRUE(hint.seed);
    EXPECT_FLOAT_EQ(*hint.seed, amp(-42.0f));
    // An override supplies a seed (-30 - 12 = -42) but no residue, so there is nothing to take a
    // silence floor from.
    EXPECT_FALSE(hint.silence_floor);
}

}  // namespace
