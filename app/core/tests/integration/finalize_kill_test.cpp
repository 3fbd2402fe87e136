// A finalize run killed with SIGKILL at random moments leaves every JSON file of the session
// readable, and running it again finishes the meeting as an uninterrupted run does.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "app_core/commands/finalize/cascade.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "providers_http/orchestrator.hpp"
#include "records/manifest_store.hpp"
#include "support/finalize_fixture.hpp"
#include "support/finalize_outputs.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fin = app_core::commands::finalize;
namespace pl = app_core::commands::pipeline;
namespace fs = std::filesystem;

// Every *.json file under the session parses; the records among them read as their type.
void expect_all_json_readable(const fs::path& dir, int round) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // The filter looks at the last extension, so a name such as manifest.json.tmp is skipped:
        // only a file standing under a final .json name has to be whole.
        if (!e.is_regular_file() || e.path().extension() != ".json") continue;
        const std::string text = testing_support::read_file(e.path());
        const std::string name = e.path().filename().string();
        // With exceptions turned off, parse answers malformed text with a discarded value, so an
        // empty or cut-off file fails the expectation and the loop still goes on to the remaining
        // files.
        EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << "round " << round << ": " << e.path();
        if (name == "manifest.json") {
            EXPECT_TRUE(records::SessionManifest::from_json(text)) << round;
        } else if (name == "transcript.json" && e.path().parent_path().parent_path().filename() == "chunks") {
            // A chunk's checkpoint, not a session transcript.
            EXPECT_TRUE(providers_http::orchestrator::read_checkpoint(e.path())) << round << " " << e.path();
        } else if (name == "transcript.json" || name == "transcript.dedup.json") {
            EXPECT_TRUE(records::SessionTranscript::deserialize(text)) << round << " " << e.path();
        } else if (name == "finalize.status.json") {
            EXPECT_TRUE(fin::decode_status(text)) << round << " " << text;
        }
    }
}

using app_core_test::finalize_outputs_of;
using Outputs = app_core_test::FinalizeOutputs;

// One timed full run gives both the outputs to compare with and the span for the kill moments.
// Each round then starts from a fresh copy, kills one or two child runs, checks the JSON as they
// left it, reruns in this process and compares.
TEST(FinalizeKill, KilledRunsLeaveReadableFilesAndARerunFinishes) {
    testing_support::TempDir profile;
    app_core::state::AppState app(profile.path());
    app_core::state::VaultState vault;
    app_core::commands::pipeline::set_services(app, std::make_shared<pl::Services>(app_core_testing::with_stub_asr(pl::production_services(), "spoken words")));
    const fs::path templ = app_core_test::make_session(profile.path(), "template", 3, 20);
    fin::FinalizeRequest req;
    req.session_id = "S";
    req.skip_label_gate = true;

    // The template itself is never finalized, so each copy starts from the same input. remove_all
    // accepts a missing folder, which lets the first call work as well.
    auto fresh = [&] {
        fs::remove_all(profile / "sessions/S");
        fs::copy(templ, profile / "sessions/S", fs::copy_options::recursive);
    };
    fresh();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(fin::run_finalize(app, vault, req, fin::discard_progress));
    fin::join_background_mixdowns();
    // The clock is read after the join, so the span covers the background mixdown too and a kill
    // can land inside it.
    const auto full_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    const Outputs uninterrupted = finalize_outputs_of(profile / "sessions/S");
    ASSERT_TRUE(uninterrupted.transcript && uninterrupted.deduped);
    ASSERT_GT(uninterrupted.archive_samples, 0u);

    std::mt19937 rng(20261217);
    // The moments are microseconds from the start of a child. The maximum keeps the span at 1 ms
    // or more. The seed is fixed, yet where a kill lands still depends on how the child is
    // scheduled.
    std::uniform_int_distribution<long> when(0, std::max<long>(full_us, 1000));
    const fs::path dir = profile / "sessions/S";
    for (int round = 0; round < 20; ++round) {
        fresh();
        // Half the rounds kill a rerun over a partly finished folder left by the round before.
        if (round % 2 == 1) {
            const pid_t first = fork();
            ASSERT_GE(first, 0);
            if (first == 0) {
                (void)fin::run_finalize(app, vault, req, fin::discard_progress);
                // _exit runs no destructors and no exit handlers, so the child's copy of the
                // TempDir is not destroyed while the parent still works in that folder.
                _exit(0);
            }
            // Halving the draw puts this first kill in the first half of the span.
            std::this_thread::sleep_for(std::chrono::microseconds(when(rng) / 2));
            kill(first, SIGKILL);
            // The child must be reaped before the next one starts, or two runs could write to the
            // same folder.
            waitpid(first, nullptr, 0);
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            (void)fin::run_finalize(app, vault, req, fin::discard_progress);
            fin::join_background_mixdowns();
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(when(rng)));
        // A child that has already finished stays a zombie until waitpid, so its pid is still
        // valid here and an early finish is simply one more case.
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // This has to come before the rerun, which may replace the files the killed run left.
        expect_all_json_readable(dir, round);

        auto rerun = fin::run_finalize(app, vault, req, fin::discard_progress);
        fin::join_background_mixdowns();
        ASSERT_TRUE(rerun) << "round " << round << ": " << rerun.error().message();
        EXPECT_EQ(fin::read_finalize_status(dir)->stage, "done") << round;
        EXPECT_TRUE(records::load_manifest(dir)->finalized_at_unix_seconds) << round;
        EXPECT_TRUE(fs::is_regular_file(dir / "meeting.opus")) << round;
        expect_all_json_readable(dir, round);
        const Outputs rerun_outputs = finalize_outputs_of(dir);
        // The kill may change how the work was divided, not its result: texts must be equal and
        // the archive must hold the same number of samples.
        EXPECT_EQ(rerun_outputs.transcript, uninterrupted.transcript) << round;
        EXPECT_EQ(rerun_outputs.deduped, uninterrupted.deduped) << round;
        EXPECT_EQ(rerun_outputs.markdown, uninterrupted.markdown) << round;
        EXPECT_EQ(rerun_outputs.archive_samples, uninterrupted.archive_samples) << round;
    }
}

}  // namespace
