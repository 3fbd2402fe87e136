/*
 * Runs the finalize cascade over a session folder in a temporary profile, with fakes standing in
 * for the services, and checks the returned outcome, the reports, the status file, the artifacts
 * and the manifest. A fixture test changes entries of the services table and then calls run(),
 * which installs a copy of that table, so a change has to come before the run it is meant for. The
 * sink stores every report together with the status file as it stood at that moment, and this is
 * how the order of the writes becomes testable. The last two tests need no cascade and call the
 * progress writers directly on a bare folder.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/commands/pipeline/transcribe.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "records/manifest_store.hpp"
#include "support/finalize_fixture.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fin = app_core::commands::finalize;
namespace fs = std::filesystem;
using app_core::error::AppError;
using app_core::error::ErrorKind;
using app_core_test::FakeCalls;

// Pairs a report with the status file as read inside the sink call. Reading the file after the run
// would show only the final stage and say nothing about the order of write and report. The
// optional is empty when no readable status was there.
struct Report {
    fin::FinalizeProgress progress;
    std::optional<fin::FinalizeStatus> status_at_call;
};

// The members depend on their order: app and dir are built from the profile's path, and services
// from calls. Destruction goes the other way, so the temporary folder outlives the app that works
// in it.
class Cascade : public ::testing::Test {
protected:
    testing_support::TempDir profile;
    app_core::state::AppState app{profile.path()};
    app_core::state::VaultState vault;
    std::shared_ptr<FakeCalls> calls = std::make_shared<FakeCalls>();
    app_core::commands::pipeline::Services services = app_core_test::fake_services(calls);
    fs::path dir = app_core_test::make_session(profile.path(), "S1");
    std::vector<Report> reports;

    // TearDown runs before the members are destroyed, so mixdown threads still at work are joined
    // while the session folder exists.
    void TearDown() override { fin::join_background_mixdowns(); }

    // The lambda holds this and reads dir at the time of each call, so it follows a fixture that
    // replaces dir in SetUp. It must not be called after the fixture is gone.
    fin::ProgressSink sink() {
        return [this](fin::FinalizeProgress p) { reports.push_back({p, fin::read_finalize_status(dir)}); };
    }
    // Every call installs a fresh copy of services. Changing the member afterwards does not touch
    // the installed table until the next run(), while a direct call such as resume_after_labels
    // works with the table the last run() left.
    std::expected<fin::FinalizeOutcome, AppError> run(bool skip_gate = false) {
        app_core::commands::pipeline::set_services(app, std::make_shared<app_core::commands::pipeline::Services>(services));
        fin::FinalizeRequest req;
        req.session_id = "S1";
        req.skip_label_gate = skip_gate;
        return fin::run_finalize(app, vault, req, sink());
    }
    // Drops the messages and keeps the order of the reports. The floats are compared exactly, so
    // expected values need the same float literals as the cascade, such as 0.10f.
    std::vector<std::pair<std::string, float>> ladder() const {
        std::vector<std::pair<std::string, float>> out;
        for (const auto& r : reports) out.emplace_back(r.progress.stage, r.progress.progress);
        return out;
    }
    // Loads from disk on each call and dereferences without a check, so it may be used only where
    // a readable manifest exists. A copy taken before a run stays as it was.
    records::SessionManifest manifest() const { return *records::load_manifest(dir); }
};

using Ladder = std::vector<std::pair<std::string, float>>;

// The ladder has to match as a whole: an extra, missing or reordered stage fails the comparison.
TEST_F(Cascade, FullRunClimbsTheLadderWritingEachStageBeforeItsReport) {
    auto out = run();
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_TRUE(std::holds_alternative<fin::Completed>(*out));
    EXPECT_TRUE(std::get<fin::Completed>(*out).summary);
    EXPECT_EQ(ladder(), (Ladder{{"finalizing", 0.05f}, {"echo-cancelling", 0.10f}, {"transcribing", 0.15f}, {"deduping", 0.60f},
                                {"summarizing", 0.80f}, {"chaptering", 0.88f}, {"compressing", 0.92f}, {"done", 1.0f}}));
    // The indexes follow the ladder above: 0 is finalizing, 5 is chaptering and 6 is compressing.
    EXPECT_EQ(reports[0].progress.message, "closing session");
    EXPECT_EQ(reports[5].progress.message, "identifying topics");
    EXPECT_EQ(reports[6].progress.message, "compressing audio");
    // If the file were written after the sink call, each report would find the status of the stage
    // before it, or none for the first. Exact equality of the floats also shows that a value such
    // as 0.05f survives the way through the JSON text.
    for (const auto& r : reports) {
        ASSERT_TRUE(r.status_at_call) << r.progress.stage;
        EXPECT_EQ(r.status_at_call->stage, r.progress.stage);
        EXPECT_EQ(r.status_at_call->progress, r.progress.progress);
        EXPECT_EQ(r.status_at_call->message, r.progress.message);
    }
    EXPECT_TRUE(calls->has("transcribe_chunks"));
    EXPECT_TRUE(calls->has("clear_chunk_checkpoints"));
    EXPECT_TRUE(fin::artifact_present(dir / "transcript.json"));
    EXPECT_TRUE(fin::artifact_present(dir / "transcript.dedup.json"));
    EXPECT_TRUE(fs::exists(dir / "transcript.md"));
    EXPECT_GT(fs::file_size(dir / "meeting.opus"), 0u);
    EXPECT_TRUE(manifest().finalized_at_unix_seconds);
    EXPECT_FALSE(manifest().interrupted);
    EXPECT_EQ(fin::read_finalize_status(dir)->stage, "done");
}

// A failed full pass ends the run, since the later steps have no transcript to work on. The
// message gathers its layers from the inside out: the provider error, then the transcribe step,
// then the config kind that the caller sees.
TEST_F(Cascade, FailedFullPassStopsAtFifteenPercent) {
    services.transcribe_chunks = [](auto&&...) -> std::expected<records::SessionTranscript, providers_http::ProviderHttpError> {
        return std::unexpected(providers_http::ProviderHttpError::message("engine fell over"));
    };
    auto out = run();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), ErrorKind::Config);
    EXPECT_EQ(out.error().message(), "config: transcribe: provider: engine fell over");
    auto status = fin::read_finalize_status(dir);
    ASSERT_TRUE(status);
    // Only stage and message turn to the error. The progress stays on the rung where the run
    // broke, here the 0.15 of transcribing.
    EXPECT_EQ(status->stage, "error");
    EXPECT_EQ(status->progress, 0.15f);
    EXPECT_EQ(status->message, out.error().message());
    EXPECT_EQ(ladder().back().first, "transcribing") << "the error stage never reaches the sink";
    EXPECT_FALSE(fs::exists(dir / "transcript.dedup.json"));
    EXPECT_FALSE(manifest().finalized_at_unix_seconds);
}

// Puts the real engine choice in place of the fake. The temporary profile has no model installed,
// so the choice itself fails and no chunk is transcribed. Its own config prefix stays inside the
// outer one, which is why the word appears twice.
TEST_F(Cascade, NoInstalledModelStopsAtFifteenPercentWithTheSentence) {
    services.select_engine = app_core::commands::pipeline::select_transcription_engine;
    auto out = run();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(),
              "config: transcribe: config: No transcription model is installed — install one in Settings → Providers.");
    EXPECT_FALSE(calls->has("transcribe_chunks"));
}

// The failure is placed in the write of transcript.md. That transcript.dedup.json is then absent
// shows the order of the two writes: a later run takes that file as a sign that the dedup is done,
// so it must not exist after a step that broke halfway.
TEST_F(Cascade, FailedDedupStopsAtSixtyPercent) {
    services.write_transcript_md = [](const fs::path&, std::string_view) -> std::expected<void, AppError> {
        return std::unexpected(AppError::io("disk full"));
    };
    auto out = run();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "config: dedup: io: disk full");
    auto status = fin::read_finalize_status(dir);
    EXPECT_EQ(status->stage, "error");
    EXPECT_EQ(status->progress, 0.60f);
    EXPECT_EQ(status->message, out.error().message());
    EXPECT_FALSE(calls->has("generate_summary"));
    EXPECT_FALSE(fs::exists(dir / "transcript.dedup.json")) << "the step's mark is written last";
}

// The de-duplicated transcript and transcript.md are one unit: a rerun that finds the first without
// the second (a run killed between the writes, a file deleted) makes transcript.md again, and the
// summary gets it.
TEST_F(Cascade, ATranscriptMdMissingBesideTheDedupTranscriptIsMadeAgain) {
    // The first run fills the folder, and its transcript.md is the reference for the file that the
    // second run has to make again, byte for byte.
    ASSERT_TRUE(run());
    const std::string md = testing_support::read_file(dir / "transcript.md");
    fs::remove(dir / "transcript.md");
    bool md_for_summary = false;
    // Looks for the file at the moment the summary is requested. A check after the run could not
    // tell whether transcript.md was there in time or was written later.
    services.generate_summary = [&](auto&, auto&, const app_core::commands::pipeline::SummaryRequest& r)
        -> std::expected<records::SessionSummary, AppError> {
        md_for_summary = fs::is_regular_file(dir / "transcript.md");
        records::SessionSummary out;
        out.session_id = r.session_id;
        return out;
    };
    // Collecting starts after the first run, so the count of one belongs to the second run alone.
    testing_support::LogLines log;
    auto out = run();
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(std::get<fin::Completed>(*out).summary);
    EXPECT_EQ(testing_support::read_file(dir / "transcript.md"), md);
    EXPECT_TRUE(md_for_summary);
    EXPECT_EQ(log.matching("transcript.md missing for S1 — rendered again from transcript.dedup.json").size(), 1u);
}

// A missing voiceprint model is no reason to lose the transcript: the run completes, and the
// manifest records that diarization was unavailable. needs_diarization is forced to true so that
// the step is reached.
TEST_F(Cascade, MissingDiarizationModelFlagsTheManifestAndGoesOn) {
    services.needs_diarization = [](const fs::path&, const std::string&) { return true; };
    services.diarize_session = [](auto&, const std::string&, std::optional<std::uint32_t>)
        -> std::expected<app_core::commands::pipeline::DiarizeSummary, AppError> {
        return std::unexpected(AppError::model_missing("voiceprint"));
    };
    // Taken before the run, to show that setting the flag rewrites the manifest without losing the
    // chunks or the microphone description.
    auto before = manifest();
    testing_support::LogLines log;
    auto out = run();
    ASSERT_TRUE(out);
    EXPECT_EQ(log.matching("local diarization for S1: voiceprint model missing — flagging manifest").size(), 1u);
    auto after = manifest();
    EXPECT_TRUE(after.diarization_unavailable);
    after.diarization_unavailable = false;
    after.finalized_at_unix_seconds = before.finalized_at_unix_seconds;
    EXPECT_EQ(after.chunks, before.chunks);
    EXPECT_EQ(after.mic_source_description, before.mic_source_description);
}

// The decision is on the error's kind: another failure that happens to say "model missing" is only logged.
TEST_F(Cascade, OtherDiarizationFailuresAreLoggedAndLeaveTheManifestUnflagged) {
    services.needs_diarization = [](const fs::path&, const std::string&) { return true; };
    services.diarize_session = [](auto&, const std::string&, std::optional<std::uint32_t>)
        -> std::expected<app_core::commands::pipeline::DiarizeSummary, AppError> {
        // Built with AppError::config, so its kind differs from that of model_missing although the
        // words look alike. The log then carries the whole error text instead of the line about
        // flagging.
        return std::unexpected(AppError::config("voiceprint model: ort: the model missing an input"));
    };
    testing_support::LogLines log;
    auto out = run();
    ASSERT_TRUE(out);
    EXPECT_EQ(log.matching("local diarization for S1: config: voiceprint model: ort: the model missing an input").size(), 1u);
    EXPECT_FALSE(manifest().diarization_unavailable);
}

// Clusters without a label pause the run at 0.75, and this counts as a successful outcome, not as
// an error. The pause comes before the summary and before the finalize time is stamped;
// resume_after_labels does both later.
TEST_F(Cascade, LabelGateStopsWithTheClustersAndResumeFinishes) {
    services.unlabeled_clusters = [](auto&, const std::string&) -> std::expected<std::vector<std::uint32_t>, AppError> {
        return std::vector<std::uint32_t>{2, 7};
    };
    auto out = run();
    ASSERT_TRUE(out);
    ASSERT_TRUE(std::holds_alternative<fin::NeedsLabels>(*out));
    EXPECT_EQ(std::get<fin::NeedsLabels>(*out).clusters, (std::vector<std::uint32_t>{2, 7}));
    EXPECT_EQ(ladder().back(), (std::pair<std::string, float>{"awaiting-labels", 0.75f}));
    // The cluster list travels as JSON text in the message, so {2, 7} becomes "[2,7]" in the
    // report and in the status file alike.
    EXPECT_EQ(reports.back().progress.message, "[2,7]");
    EXPECT_EQ(fin::read_finalize_status(dir)->message, "[2,7]");
    EXPECT_FALSE(calls->has("generate_summary"));
    EXPECT_FALSE(manifest().finalized_at_unix_seconds);

    // Without this the ladder below would begin with the stages of the paused run.
    reports.clear();
    fin::FinalizeRequest req;
    req.session_id = "S1";
    // The installed services still name 2 and 7 as unlabeled, and the resume reaches done all the
    // same, so it does not stop at the gate again. It starts at 0.70, which is below the 0.75 of
    // the pause, and does not repeat transcribing or deduping.
    auto resumed = fin::resume_after_labels(app, vault, req, sink());
    ASSERT_TRUE(resumed);
    EXPECT_TRUE(*resumed);
    EXPECT_EQ(ladder(), (Ladder{{"finalizing", 0.70f}, {"summarizing", 0.80f}, {"chaptering", 0.88f}, {"compressing", 0.92f}, {"done", 1.0f}}));
    EXPECT_EQ(reports[0].progress.message, "resuming");
    EXPECT_TRUE(manifest().finalized_at_unix_seconds);
    // The mixdown may still be going on in the background when the resume returns, so it is joined
    // before the file is looked for.
    fin::join_background_mixdowns();
    EXPECT_TRUE(fs::exists(dir / "meeting.opus"));
}

// The service names cluster 1 as unlabeled, so a run that obeyed the gate would end in
// NeedsLabels. Completed shows that skip_label_gate won.
TEST_F(Cascade, SkippedLabelGateNeverPauses) {
    services.unlabeled_clusters = [](auto&, const std::string&) -> std::expected<std::vector<std::uint32_t>, AppError> {
        return std::vector<std::uint32_t>{1};
    };
    auto out = run(true);
    ASSERT_TRUE(out);
    EXPECT_TRUE(std::holds_alternative<fin::Completed>(*out));
    EXPECT_FALSE(calls->has("unlabeled_clusters"));
}

// A readable transcript.json replaces the full pass, and not even an engine is chosen. The
// transcribing rung is reported nevertheless, so a listener sees the same order of stages.
TEST_F(Cascade, TranscriptsOnDiskAreKeptAndCorruptOnesRegenerated) {
    const auto m = manifest();
    // Built from the session's own manifest and put in place before the run. The phrase is later
    // searched in the dedup file to prove that this transcript was the one used.
    auto kept = app_core_test::fake_transcript(m, "already here");
    (void)syncsafe::write(dir / "transcript.json", *kept.to_json_pretty());
    auto out = run();
    ASSERT_TRUE(out);
    EXPECT_FALSE(calls->has("transcribe_chunks"));
    EXPECT_FALSE(calls->has("select_engine"));
    EXPECT_EQ(ladder()[2].first, "transcribing");
    EXPECT_EQ(ladder()[3].first, "deduping");
    EXPECT_NE(testing_support::read_file(dir / "transcript.dedup.json").find("already here"), std::string::npos)
        << testing_support::read_file(dir / "transcript.dedup.json");

    // A second run on the finished session skips both transcripts; a corrupt one is made again.
    (void)syncsafe::write(dir / "transcript.json", "{\"schema_version\":1,");
    // The text just written is cut off after a comma and does not parse. Only that file is made
    // again; the dedup transcript from the first run is still readable and its step is skipped.
    testing_support::LogLines log;
    reports.clear();
    ASSERT_TRUE(run());
    EXPECT_EQ(log.matching("transcript.json is corrupt").size(), 1u);
    EXPECT_EQ(log.matching("transcript.dedup.json already on disk for S1 — skipping dedup").size(), 1u);
    // The first run left no such call, as checked above, so this one comes from the second.
    EXPECT_TRUE(calls->has("transcribe_chunks"));
    EXPECT_TRUE(fin::artifact_present(dir / "transcript.json"));
}

// Unlike transcribing and deduping, the summary may fail without ending the run: the outcome is
// Completed with an empty summary, and the reason goes to the log.
TEST_F(Cascade, SummaryFailureStillReachesDone) {
    services.generate_summary = [](auto&, auto&, const app_core::commands::pipeline::SummaryRequest&)
        -> std::expected<records::SessionSummary, AppError> { return std::unexpected(AppError::config("no provider")); };
    testing_support::LogLines log;
    auto out = run();
    ASSERT_TRUE(out);
    EXPECT_FALSE(std::get<fin::Completed>(*out).summary);
    EXPECT_EQ(ladder().back().first, "done");
    EXPECT_EQ(log.matching("summary for S1 skipped (transcript saved anyway): config: no provider").size(), 1u);
}

// Holds one run inside transcribing, then tries a second run and a resume of the same session.
// Both have to be refused before they report anything or touch the status file.
TEST_F(Cascade, SecondRunOfOneSessionIsRefusedAndWritesNothing) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    // A copy of the fake is kept by value, because services.transcribe_chunks is overwritten next
    // and the wrapper still needs the original to produce a transcript.
    const auto inner = services.transcribe_chunks;
    services.transcribe_chunks = [&, inner](const providers_local::BatchAsrEngine& e, const fs::path& d, std::string_view m,
                                            const std::optional<std::string>& l, const app_core::commands::pipeline::ChunkProgress& p) {
        // A promise can be set only once, and a second call would throw. The run at the end of the
        // test does not get here, because it finds transcript.json on disk.
        entered.set_value();
        released.wait();
        return inner(e, d, m, l, p);
    };
    app_core::commands::pipeline::set_services(app, std::make_shared<app_core::commands::pipeline::Services>(services));
    fin::FinalizeRequest req;
    req.session_id = "S1";
    auto first = std::async(std::launch::async, [&] { return fin::run_finalize(app, vault, req, fin::discard_progress); });
    // From here on the first run is known to be inside the cascade and to hold the guard. Without
    // the wait, the second call might come first and win.
    entered.get_future().wait();
    const std::string status_before = testing_support::read_file(dir / "finalize.status.json");
    int sink_calls = 0;
    auto second = fin::run_finalize(app, vault, req, [&](fin::FinalizeProgress) { ++sink_calls; });
    auto resumed = fin::resume_after_labels(app, vault, req, [&](fin::FinalizeProgress) { ++sink_calls; });
    EXPECT_EQ(testing_support::read_file(dir / "finalize.status.json"), status_before);
    // The release has to come before the ASSERTs. One that failed would return early, and the
    // destructor of a future from std::async waits for its task, which would still be blocked
    // here.
    release.set_value();
    ASSERT_TRUE(first.get());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "config: finalize already running for S1");
    ASSERT_FALSE(resumed);
    EXPECT_EQ(resumed.error().message(), "config: finalize already running for S1");
    EXPECT_EQ(sink_calls, 0);
    EXPECT_TRUE(fin::run_finalize(app, vault, req, fin::discard_progress)) << "the guard is released when a run ends";
}

// Mic lines of distinct words over the first 40 s of a 60 s session: promoted with one 20 s gap.
void write_live_lines(const fs::path& dir) {
    std::string out;
    // Gives eight lines, for t = 0, 5 and so on up to 35. The last one covers 35000 to 40000 ms
    // and reads "line w35 x35 y35 z35", so 40 to 60 s stay empty.
    for (std::uint32_t t = 0; t < 40; t += 5)
        out += fmt::format(R"({{"track":"mic","start_ms":{},"end_ms":{},"text":"line w{} x{} y{} z{}","final":true,"received_at_unix":0,"kind":"final"}})"
                           "\n",
                           t * 1000, (t + 5) * 1000, t, t, t, t);
    (void)syncsafe::write(dir / "live_transcript.jsonl", out);
}

// A session whose live lines are good enough to become the transcript, so that finalize has only
// the gap at the end to fill.
class PromotedCascade : public Cascade {
protected:
    // The base fixture has already created a default S1 when SetUp runs. It is removed first, so
    // nothing of it mixes with the longer session that the live lines are timed for.
    void SetUp() override {
        fs::remove_all(dir);
        dir = app_core_test::make_session(profile.path(), "S1", 2, 30);
        write_live_lines(dir);
    }
};

// The stub answers any audio with "patched words", so finding them in transcript.json proves that
// the gap went through the engine. The temporary wave file of the patch must not stay behind.
TEST_F(PromotedCascade, GapsArePatchedWithoutAFullPass) {
    services = app_core_testing::with_stub_asr(services, "patched words");
    testing_support::LogLines log;
    ASSERT_TRUE(run());
    EXPECT_FALSE(calls->has("transcribe_chunks"));
    EXPECT_EQ(log.matching("finalize: patched 1 gap(s) for S1, recovered 2 seg(s) — skipped full pass").size(), 1u);
    EXPECT_NE(testing_support::read_file(dir / "transcript.json").find("patched words"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / ".gap-patch.tmp.wav"));
}

// The same missing model that ends an ordinary run is only logged here, because a transcript
// already exists. The last live line, w35, must still be in it, and the later steps run as usual.
TEST_F(PromotedCascade, NoEngineKeepsThePromotedTranscript) {
    services.select_engine = app_core::commands::pipeline::select_transcription_engine;
    testing_support::LogLines log;
    ASSERT_TRUE(run());
    EXPECT_FALSE(calls->has("transcribe_chunks"));
    EXPECT_EQ(log.matching("finalize: no engine for gap patch on S1 (config: No transcription model is installed").size(), 1u);
    EXPECT_NE(testing_support::read_file(dir / "transcript.json").find("line w35"), std::string::npos);
    EXPECT_TRUE(fin::artifact_present(dir / "transcript.dedup.json"));
}

TEST(FinalizeTicker, CountsFinishedFilesAgainstTheTotal) {
    struct Case {
        bool chunks;
        bool denoise;
        std::string message;
        float progress;
    };
    for (const auto& c : std::vector<Case>{{false, false, "removing speaker bleed (0%)", 0.10f},
                                           {true, false, "removing speaker bleed (50%)", 0.125f},
                                           {true, true, "removing speaker bleed (50%)", 0.125f}}) {
        testing_support::TempDir dir;
        std::vector<fs::path> dirs;
        if (c.chunks) {
            dirs = {dir / "chunks/0001", dir / "chunks/0002"};
            dir.write("chunks/0001/mic_aec.wav", "x");
            if (c.denoise) dir.write("chunks/0001/mic_dn.wav", "x");
            // The second folder stays empty. It counts in the total but adds no finished file.
            fs::create_directories(dir / "chunks/0002");
            EXPECT_EQ(fin::chunk_folders(dir.path()).size(), 2u);
        }
        // Without chunk folders the total is 1 and not 0, so the share is 0 of 1.
        const std::uint64_t total = c.chunks ? dirs.size() * (c.denoise ? 2 : 1) : 1;
        fin::StopSignal stop;
        std::thread t([&] { fin::echo_cancel_ticker(dirs, dir.path(), stop, total, c.denoise, std::chrono::milliseconds(1)); });
        std::optional<fin::FinalizeStatus> s;
        // The ticker writes from its own thread, so the status is polled, at most 5000 times with
        // a pause of 1 ms.
        for (int i = 0; i < 5000 && !s; ++i) {
            s = fin::read_finalize_status(dir.path());
            if (!s) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Stop and join come before the ASSERT, since an early return would destroy a thread that
        // is still joinable, and that ends the whole program.
        stop.stop();
        t.join();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->stage, "echo-cancelling");
        EXPECT_EQ(s->message, c.message);
        EXPECT_FLOAT_EQ(s->progress, c.progress);
    }
}

// Transcribing spans 0.15 to 0.60. With a total of 0 the value stays at 0.15 instead of becoming a
// division by zero. Three of two chunks gives 0.15 + 0.45 * 1.5 = 0.825, past the end of the span.
TEST(FinalizeProgressWrites, TranscribeProgress) {
    testing_support::TempDir dir;
    fin::transcribe_progress(dir.path(), 0, 0);
    EXPECT_EQ(fin::read_finalize_status(dir.path())->message, "transcribed 0/0 chunks");
    EXPECT_EQ(fin::read_finalize_status(dir.path())->progress, 0.15f);
    fin::transcribe_progress(dir.path(), 3, 2);
    EXPECT_FLOAT_EQ(fin::read_finalize_status(dir.path())->progress, 0.825f) << "no cap";
}

}  // namespace
