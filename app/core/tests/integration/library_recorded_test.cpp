// The library listing over sessions the recorder wrote through a private sound server: one still
// recording, then the same one rotated, stopped and finalized with the stub speech engine.
#include <gtest/gtest.h>

#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/sessions/listing.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "recording/recorder/recorder.hpp"
#include "recording_test/pulse_recorder_config.hpp"
#include "records/manifest_store.hpp"
#include "support/pulse_fixture.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fin = app_core::commands::finalize;
namespace pl = app_core::commands::pipeline;
namespace fs = std::filesystem;
using app_core::sessions::list_sessions;
using app_core::sessions::SessionListItem;
using recording::recorder::Recorder;

// Follows one session folder from live recording to finalized and reads it back through
// list_sessions at both points. tone_mic() supplies the input, the Recorder writes the folder, and
// the finished row is compared with the manifest on disk instead of with fixed times. The recorder
// has to be stopped before finalize runs, and the background mixdowns joined before the folder is
// read again.
class LibraryOfRecordings : public platform_linux::testing::PulseFixture {
protected:
    audio_engine::SourceInfo tone_mic() {
        auto wav = harness->make_tone_wav("mic.wav", 880.0, 30.0);
        EXPECT_TRUE(wav) << wav.error();
        auto mic = harness->load_virtual_mic("desk", "Desk mic", wav.value_or(""));
        EXPECT_TRUE(mic) << mic.error();
        // Kept in a variable so that a failed listing and a listing without the microphone end in
        // the same failure below.
        auto listed = backend->list_sources();
        for (const auto& s : listed.value_or(std::vector<audio_engine::SourceInfo>{}))
            if (mic && s.key.value == mic->source_name) return s;
        ADD_FAILURE() << "the virtual mic is not listed";
        return {};
    }

    std::optional<SessionListItem> row(const std::string& id) {
        // A failed listing and a missing session both give nullopt, but the failed listing also
        // marks the test as failed.
        auto rows = list_sessions(profile.path());
        EXPECT_TRUE(rows) << rows.error().message();
        for (const auto& r : rows.value_or(std::vector<SessionListItem>{}))
            if (r.session_id == id) return r;
        return std::nullopt;
    }

    testing_support::TempDir profile;
};

TEST_F(LibraryOfRecordings, RecordedSessionsListAsTheRecorderAndFinalizeLeftThem) {
    load_sink("speakers", "speakers", "device.form_factor=speaker");
    ASSERT_TRUE(harness->set_default_sink("speakers"));
    auto started = Recorder::start(recording_test::recorder_config(profile.path(), tone_mic(), backend, "rec"));
    ASSERT_TRUE(started) << started.error().message();
    // A reference into the object that `started` owns. It serves the rotations and must not be
    // used once Recorder::stop has taken ownership.
    auto& recorder = **started;

    // While it records: listed, not finalized, a heartbeat beside the manifest.
    const fs::path dir = profile / "sessions" / "rec";
    EXPECT_TRUE(fs::exists(dir / "heartbeat"));
    auto live = row("rec");
    ASSERT_TRUE(live);
    EXPECT_EQ(live->finalized_at_unix_seconds, std::nullopt);
    EXPECT_FALSE(live->has_transcript);

    // Two chunks of at least a second each and a third cut short by the stop, rotated as the
    // application's timer does.
    int rotations = 0;
    ASSERT_TRUE(testing_support::eventually(
        [&] {
            auto rotated = recorder.rotate_chunk(1);
            EXPECT_TRUE(rotated) << rotated.error().message();
            // Adds one just when a rotation took place. A false answer means the chunk is not yet
            // due, and the poll tries again.
            rotations += rotated && *rotated;
            return rotations == 2;
        },
        std::chrono::seconds(20)));
    auto stopped = Recorder::stop(std::move(*started));
    ASSERT_TRUE(stopped) << stopped.error().message();

    app_core::state::AppState app(profile.path());
    app_core::state::VaultState vault;
    // Set after the recording has stopped, since the recorder doesn't use AppState here;
    // run_finalize does.
    app_core::commands::pipeline::set_services(app, std::make_shared<pl::Services>(app_core_testing::with_stub_asr(pl::production_services(), "stub words")));
    fin::FinalizeRequest req;
    req.session_id = "rec";
    auto outcome = fin::run_finalize(app, vault, req, [](fin::FinalizeProgress) {});
    fin::join_background_mixdowns();
    ASSERT_TRUE(outcome) << outcome.error().message();

    // Beside it, a copy set aside and a link: neither is a session of the library.
    fs::create_directories(profile / "sessions" / ".old");
    fs::copy_file(dir / "manifest.json", profile / "sessions" / ".old" / "manifest.json");
    // The link has an ordinary name and leads to a complete session. Following it would list the
    // same recording twice.
    fs::create_directory_symlink(dir, profile / "sessions" / "rec-link");

    const auto manifest = records::load_manifest(dir);
    ASSERT_TRUE(manifest);
    ASSERT_EQ(manifest->chunks.size(), 3u);
    std::uint64_t recorded = 0;
    for (const auto& c : manifest->chunks) {
        // Checked before the value is read; a chunk without a duration would make the sum
        // meaningless.
        ASSERT_TRUE(c.duration_seconds) << c.index;
        recorded += *c.duration_seconds;
    }
    auto rows = list_sessions(profile.path());
    ASSERT_TRUE(rows) << rows.error().message();
    // One row, although the sessions folder now holds three entries.
    ASSERT_EQ(rows->size(), 1u);
    const auto& done = rows->front();
    EXPECT_EQ(done.session_id, "rec");
    EXPECT_EQ(done.created_at_unix_seconds, manifest->created_at_unix_seconds);
    EXPECT_EQ(done.finalized_at_unix_seconds, manifest->finalized_at_unix_seconds);
    // The comparison above would also hold if both times were unset, so the value's presence is
    // checked separately.
    EXPECT_TRUE(done.finalized_at_unix_seconds);
    // The row's duration is the sum over the chunks, and a sum of zero is listed as no duration at
    // all.
    EXPECT_EQ(done.duration_seconds, recorded == 0 ? std::nullopt : std::optional(recorded));
    // The two rotated chunks lasted at least a second each, while the third may count as 0: 1 + 1
    // + 0 = 2.
    EXPECT_GE(recorded, 2u);
    EXPECT_TRUE(done.has_transcript);
    EXPECT_TRUE(done.has_dedup);
    EXPECT_FALSE(done.interrupted);
}

}  // namespace
