// A finalize that meets a full disk while echo cancelling (a small tmpfs of a child's own mount
// namespace, filled to leave 100, 500 or 1,000 KiB) fails the stage, says the disk is full and leaves
// the meeting unfinished; run again with room it finishes as an uninterrupted finalize does. A
// transcript an earlier finalize made from the raw microphone, where the manifest now lists an
// echo-cancelled track, is reported by the integrity check and made again for those chunks.
#include <gtest/gtest.h>

#include <fstream>

#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/commands/finalize/status_files.hpp"
#include "app_core/commands/integrity/integrity.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "recording/passes/chunk_passes.hpp"
#include "records/manifest_store.hpp"
#include "support/finalize_fixture.hpp"
#include "support/finalize_outputs.hpp"
#include "testing/small_disk.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fin = app_core::commands::finalize;
namespace pl = app_core::commands::pipeline;
namespace fs = std::filesystem;

// Three chunks of 20 s on both tracks, echo cancelled after the recording.
fs::path meeting(const fs::path& profile, records::AecMode mode = records::AecMode::always) {
    const fs::path dir = app_core_test::make_session(profile, "S", 3, 20);
    EXPECT_TRUE(records::update_manifest(dir, [&](records::SessionManifest& m) { m.aec_mode = mode; }));
    return dir;
}

// Empty on success, else the cascade's error text.
std::string finalize(const fs::path& profile) {
    app_core::state::AppState app(profile);
    app_core::state::VaultState vault;
    pl::set_services(app, std::make_shared<pl::Services>(app_core_testing::with_stub_asr(pl::production_services(), "spoken words")));
    fin::FinalizeRequest req;
    req.session_id = "S";
    req.skip_label_gate = true;
    auto outcome = fin::run_finalize(app, vault, req, fin::discard_progress);
    fin::join_background_mixdowns();
    return outcome ? std::string() : outcome.error().message();
}

std::string action_names(const fs::path& dir) {
    std::string out;
    for (auto a : app_core::commands::integrity::check_session(dir, false))
        out += (out.empty() ? "" : ",") + std::string(app_core::commands::integrity::action_name(a));
    return out;
}

class FinalizeFullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        meeting(root / "clean");
        ASSERT_EQ(finalize(root / "clean"), "");
        uninterrupted = app_core_test::finalize_outputs_of(root / "clean/sessions/S");
        ASSERT_TRUE(uninterrupted.transcript && uninterrupted.deduped);
        ASSERT_EQ(uninterrupted.echo_cancelled.size(), 3u);
        for (const auto& track : uninterrupted.echo_cancelled) ASSERT_TRUE(track);
        ASSERT_GT(uninterrupted.archive_samples, 0u);
    }

    testing_support::TempDir root;
    app_core_test::FinalizeOutputs uninterrupted;
};

TEST_F(FinalizeFullDisk, EchoCancellingOnAFullDiskFailsTheStageAndARunWithRoomFinishesAsAnUninterruptedOne) {
    for (const std::uint64_t kib : {100, 500, 1000}) {
        SCOPED_TRACE(::testing::Message() << kib << " KiB free");
        const std::string n = std::to_string(kib);
        const fs::path disk = root / ("disk-" + n), kept = root / ("kept-" + n), report = root / ("report-" + n);
        fs::create_directories(disk);
        const auto status = testing_support::on_small_disk(disk, "16m", [&] {
            const fs::path profile = disk / "p";
            const fs::path dir = meeting(profile);
            if (!testing_support::leave_free(disk, kib)) return 3;
            std::ofstream out(report);
            out << finalize(profile) << "\n";
            const auto stage = fin::read_finalize_status(dir);
            out << (stage ? stage->stage : std::string("none")) << "\n";
            out << (records::load_manifest(dir)->finalized_at_unix_seconds ? "finalized" : "kept to finalize again") << "\n";
            fs::remove(disk / "filler");
            out << finalize(profile) << "\n";
            out.close();
            fs::copy(dir, kept, fs::copy_options::recursive);
            return out ? 0 : 4;
        });
        if (!status) GTEST_SKIP() << "no mount namespace of its own here (needs root)";
        ASSERT_EQ(*status, 0);

        std::ifstream in(report);
        std::string first, stage, state, second;
        std::getline(in, first);
        std::getline(in, stage);
        std::getline(in, state);
        std::getline(in, second);
        EXPECT_TRUE(first.starts_with("config: echo-cancel: ")) << first;
        EXPECT_NE(first.find("No space left on device"), std::string::npos) << first;
        EXPECT_EQ(stage, "error");
        EXPECT_EQ(state, "kept to finalize again");
        EXPECT_EQ(second, "");
        EXPECT_EQ(app_core_test::finalize_outputs_of(kept), uninterrupted);
    }
}

TEST_F(FinalizeFullDisk, ATranscriptOfTheRawMicrophoneIsMadeAgainOnceTheEchoCancelledTrackIsListed) {
    // As an earlier build left it: the meeting finalized on mic.wav, then its echo-cancelled tracks
    // written and listed.
    const fs::path profile = root / "raw";
    const fs::path dir = meeting(profile, records::AecMode::disabled);
    ASSERT_EQ(finalize(profile), "");
    ASSERT_TRUE(records::update_manifest(dir, [](records::SessionManifest& m) { m.aec_mode = records::AecMode::always; }));
    ASSERT_TRUE(recording::recorder::finalize_aec(dir));
    EXPECT_EQ(action_names(dir), "Transcribe");

    ASSERT_EQ(finalize(profile), "");
    EXPECT_EQ(action_names(dir), "");
    EXPECT_EQ(app_core_test::finalize_outputs_of(dir), uninterrupted);
}

}  // namespace
