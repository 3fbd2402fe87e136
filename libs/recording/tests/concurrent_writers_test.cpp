// Writers in separate processes, some killed with SIGKILL at random moments, editing one session's
// manifest and the profile's speech-level store: nothing that a writer saw succeed may be lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "recording/recorder/recorder.hpp"
#include "recording/mic/speech_levels.hpp"
#include "records/manifest_store.hpp"
#include "session_fixture.hpp"
#include "testing/process_race.hpp"

namespace {

namespace fs = std::filesystem;
namespace rec = recording::recorder;
namespace levels = recording::speech_levels;

constexpr int kRounds = 40;
// Eight writers with two steps each give up to 16 acknowledged steps a round, 640 over the 40
// rounds.
constexpr testing_support::RaceOptions kRace{.writers = 8, .steps = 2, .kill_chance = 0.5, .kill_within_us = 20'000};

// What `tamsu-dev session open-chunk` does: load the manifest, open the next chunk, save.
bool open_chunk_in_own_process(const fs::path& dir) {
    // Each step builds its own folder and recorder from the file, so nothing learned in an earlier
    // step can hide a lost update. A failed load returns false and counts as not acknowledged.
    auto folder = rec::folder_of(dir, records::load_manifest(dir));
    if (!folder) return false;
    rec::Recorder recorder(std::move(*folder), std::make_shared<rec::ScriptedCaptureControl>());
    return recorder.open_chunk().has_value();
}

TEST(ProcessRace, EveryAcknowledgedChunkOpeningSurvives) {
    testing_support::TempDir profile;
    // A fixed seed repeats the same random draws on each run; how the processes interleave still
    // varies.
    std::mt19937 rng(19);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const fs::path dir = profile / ("s" + std::to_string(round));
        ASSERT_TRUE(rec::create_session(dir, rec::first_manifest(session_test::default_start())));
        // The writer and step numbers are ignored: all writers ask for the next chunk and so
        // compete for the same index.
        const auto acked = testing_support::race_processes(kRace, rng, [&](int, int) { return open_chunk_in_own_process(dir); });
        std::size_t acked_total = 0;
        for (const auto& steps : acked) acked_total += steps.size();

        auto m = records::load_manifest(dir);
        // A writer killed in the middle of a save must leave a manifest that still loads.
        ASSERT_TRUE(m) << m.error().message;
        // A listed chunk without its folder would point at audio that has nowhere to be.
        for (const auto& c : m->chunks) EXPECT_TRUE(fs::is_directory(dir / "chunks" / rec::chunk_folder_name(c.index)));
        // A writer killed between its save and its report adds a chunk nobody acknowledged.
        ASSERT_GE(m->chunks.size(), acked_total);
    }
}

TEST(ProcessRace, EveryAcknowledgedOverrideSurvives) {
    testing_support::TempDir root;
    std::mt19937 rng(20);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const fs::path profile = root / std::to_string(round);
        fs::create_directory(profile);
        // The name is unique to the writer and step, such as "Mic 3/1", so an overwritten update
        // shows as a missing device and cannot be covered by another writer's.
        auto device = [](int w, int s) { return "Mic " + std::to_string(w) + "/" + std::to_string(s); };
        const auto acked = testing_support::race_processes(kRace, rng, [&](int w, int s) {
            return levels::update(profile, [&](levels::SpeechLevels& l) { levels::set_override(l, device(w, s), -20.0f); })
                .has_value();
        });
        std::size_t acked_total = 0;
        for (const auto& steps : acked) acked_total += steps.size();
        // If no update succeeded, the store may never have been created, and there is nothing to
        // look for.
        if (acked_total == 0) continue;

        auto stored = levels::parse(testing_support::read_file(profile / levels::FILE_NAME));
        ASSERT_TRUE(stored) << "speech_levels.json no longer parses";
        for (int w = 0; w < kRace.writers; ++w)
            for (int s : acked[static_cast<std::size_t>(w)])
                EXPECT_TRUE(stored->devices.contains(device(w, s))) << device(w, s) << " was lost";
        ASSERT_FALSE(fs::exists(profile / levels::SET_ASIDE_NAME)) << "a good store was set aside";
    }
}

}  // namespace
