/*
 * Exercises the steps around a transcription: gathering vocabulary, writing the WAV file, choosing
 * an engine and cleaning the transcript. The Dedup fixture puts a session on disk and writes its
 * transcript.json, run_dedup reads that, and the tests then inspect the output files, the log
 * lines and the metrics. Some tests go through run_command with a Context instead, where errors
 * arrive as JSON with a kind and changes are announced on the event bus.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app_core/commands/pipeline/commands.hpp"
#include "app_core/commands/pipeline/dedup.hpp"
#include "app_core/commands/pipeline/transcribe.hpp"
#include "app_core/settings.hpp"
#include "records/manifest_store.hpp"
#include "support/finalize_fixture.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"
#include "transcript/text.hpp"

namespace {

namespace pl = app_core::commands::pipeline;
namespace fs = std::filesystem;
using app_core::error::ErrorKind;

// Words are trimmed, blanks are dropped, and words that differ only in case count as one. The
// first spelling wins, so " Kubernetes " from the first argument keeps out "KUBERNETES" from the
// last.
TEST(Vocabulary, TrimmedOnceEachInOrder) {
    EXPECT_EQ(pl::collect_vocabulary(std::nullopt, {"Ana", "ana "}, {}), (std::vector<std::string>{"Ana"}));
    EXPECT_EQ(pl::collect_vocabulary(" Kubernetes ", {"", "  ", "Bo"}, {"KUBERNETES", "bo", "Zed"}),
              (std::vector<std::string>{"Kubernetes", "Bo", "Zed"}));
    EXPECT_TRUE(pl::collect_vocabulary(std::nullopt, {}, {}).empty());

    // Tag vocabulary is split at commas and newlines and follows the order of the requested ids,
    // not of the tag list. Here c comes first, so its "gpu" wins over the "GPU" of a. A tag
    // without words and an unknown id add nothing.
    std::vector<records::Tag> tags(3);
    tags[0].id = "a";
    tags[0].vocab_md = "Tamsu, GPU\nkernel";
    tags[1].id = "b";
    tags[2].id = "c";
    tags[2].vocab_md = "gpu, Zig";
    EXPECT_EQ(pl::collect_tag_vocabulary(tags, {"c", "b", "missing", "a"}), (std::vector<std::string>{"gpu", "Zig", "Tamsu", "kernel"}));
}

TEST(WavWriter, SixteenKilohertzMonoAndItsError) {
    testing_support::TempDir dir;
    ASSERT_TRUE(pl::write_wav_16k(dir / "a.wav", {1, -2, 3}));
    // A 44-byte header plus three samples of two bytes each.
    EXPECT_EQ(fs::file_size(dir / "a.wav"), 50u);
    auto back = wav::read_wav_i16(dir / "a.wav");
    EXPECT_EQ(back->samples, (std::vector<std::int16_t>{1, -2, 3}));
    EXPECT_EQ(back->sample_rate, 16000u);
    // The parent folder does not exist. The error has to name the step and the full path; the
    // system's own text after them is left unchecked.
    auto bad = pl::write_wav_16k(dir / "no/such/a.wav", {1});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ErrorKind::Io);
    EXPECT_TRUE(bad.error().detail().starts_with("write wav: wav " + (dir / "no/such/a.wav").string() + ": ")) << bad.error().detail();
}

TEST(EngineChoice, MissingModelsAndOverrides) {
    testing_support::TempDir profile;
    const records::MachineSettings settings;
    // The override names a file that does not exist, and the error carries the model name taken
    // from the file name: ggml-medium.bin gives medium.
    auto medium = pl::select_transcription_engine(settings, profile / "models", (profile / "ggml-medium.bin").string(), {});
    ASSERT_FALSE(medium);
    EXPECT_EQ(medium.error().kind(), ErrorKind::ModelMissing);
    EXPECT_EQ(medium.error().detail(), "medium");
    // A file name that reveals no model, or no path at all, is reported as base.en.
    auto other = pl::build_whisper_engine((profile / "weights.bin").string(), {});
    EXPECT_EQ(other.error().detail(), "base.en");
    EXPECT_EQ(pl::build_whisper_engine(std::nullopt, {}).error().detail(), "base.en");
    // With no override and an empty models folder, the caller gets a configuration error with
    // advice for the user instead of the name of one missing model.
    auto none = pl::select_transcription_engine(settings, profile / "models", std::nullopt, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "config: No transcription model is installed — install one in Settings → Providers.");
    // This file exists, so the choice gets past the missing-model check and fails on loading,
    // which is a different kind of error.
    profile.write("junk.bin", "not a model");
    auto junk = pl::build_whisper_engine((profile / "junk.bin").string(), {});
    ASSERT_FALSE(junk);
    EXPECT_TRUE(junk.error().message().starts_with("config: load whisper model: load whisper model ")) << junk.error().message();
}

// Holds a profile with one session, D. The order of the members matters: the app state and the
// session folder are both built from the temporary folder's path, so that has to come first.
class Dedup : public ::testing::Test {
protected:
    testing_support::TempDir profile;
    app_core::state::AppState app{profile.path()};
    fs::path dir = app_core_test::make_session(profile.path(), "D", 1, 4);

    // Starts from a generated transcript that fits the session's manifest, then puts the given
    // segments in the first track of the first chunk and empties the second track. What dedup
    // keeps or drops there thus depends on the segments a test passes in.
    void write_transcript(std::vector<records::Segment> mic) {
        auto t = app_core_test::fake_transcript(*records::load_manifest(dir), "x");
        t.chunks[0].tracks[0].segments = std::move(mic);
        t.chunks[0].tracks[1].segments.clear();
        (void)syncsafe::write(dir / "transcript.json", *t.to_json_pretty());
    }
};

// Two segments take different paths: the first is dropped whole as a hallucination, the second
// stays with one word masked. Both output files are searched, since a word left in either would
// still reach a reader.
TEST_F(Dedup, MasksFiltersAndWritesBothFiles) {
    // Taken from the list itself, so the test holds whatever the first entry is.
    const std::string profane = std::string(transcript::profanity::PROFANITY_STEMS[0]);
    write_transcript({{0, 400, "please subscribe", std::nullopt, std::nullopt},
                      {8000, 8400, "we ship it " + profane + " today", std::nullopt, std::nullopt}});
    testing_support::LogLines log;
    auto counts = pl::run_dedup(app, "D");
    ASSERT_TRUE(counts) << counts.error().message();
    EXPECT_EQ(log.matching("hallucination filter for D: dropped 1 segment(s)").size(), 1u);
    ASSERT_EQ(log.matching("energy gate for D: ").size(), 1u);
    EXPECT_NE(log.matching("energy gate for D: ")[0].find("apply=true"), std::string::npos);
    const auto dedup = testing_support::read_file(dir / "transcript.dedup.json");
    const auto md = testing_support::read_file(dir / "transcript.md");
    EXPECT_EQ(dedup.find("subscribe"), std::string::npos);
    EXPECT_EQ(dedup.find(profane), std::string::npos);
    EXPECT_NE(dedup.find(transcript::profanity::mask_text(profane)), std::string::npos);
    EXPECT_EQ(md.find(profane), std::string::npos);
    EXPECT_EQ(md.find("subscribe"), std::string::npos);
}

// The gate still runs and logs its line when the manifest says there are several local speakers,
// but its decisions are not applied and nothing is dropped.
TEST_F(Dedup, SeveralLocalSpeakersTurnTheGateOff) {
    (void)records::update_manifest(dir, [](records::SessionManifest& m) { m.single_local_speaker = false; });
    write_transcript({{0, 400, "hello", std::nullopt, std::nullopt}});
    testing_support::LogLines log;
    ASSERT_TRUE(pl::run_dedup(app, "D"));
    EXPECT_NE(log.matching("energy gate for D: ")[0].find("apply=false, dropped 0"), std::string::npos);
}

TEST_F(Dedup, GateDecisionsGoToTheFlightRecorderWhenDebugging) {
    write_transcript({{500, 1500, "first words", std::nullopt, std::nullopt}, {2000, 3000, "more words", std::nullopt, std::nullopt}});
    ASSERT_TRUE(pl::run_dedup(app, "D"));
    EXPECT_FALSE(fs::exists(dir / "metrics.jsonl")) << "debugging is off";

    // The new level is saved through the settings file and the same app object is used again, so
    // run_dedup must pick up the change without a restart.
    auto settings = app.load_machine_settings();
    settings.debug_level = records::DebugLevel::basic;
    ASSERT_TRUE(app_core::settings::save_machine_settings(settings, app.settings_path(), app.machine()));
    ASSERT_TRUE(pl::run_dedup(app, "D"));
    std::vector<nlohmann::json> lines;
    std::istringstream in(testing_support::read_file(dir / "metrics.jsonl"));
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    // One line for the gate as a whole, then one for each of the two segments. The first belongs
    // to no single moment and has -1 as its time.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["kind"], "energy_gate");
    EXPECT_EQ(lines[0]["t_ms"], -1);
    EXPECT_EQ(lines[0]["gate_version"], 2);
    EXPECT_EQ(lines[0]["applied"], true);
    // Segment times count from the start of their chunk, while the recorder's lines have the
    // chunk's offset added, so a segment at 500 is logged at offset + 500.
    const std::int64_t offset = pl::chunk_offsets_by_index(dir).begin()->second;
    for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(lines[i]["kind"], "segment_gate");
    EXPECT_EQ(lines[1]["t_ms"], offset + 500);
    EXPECT_EQ(lines[1]["end_ms"], offset + 1500);
    EXPECT_EQ(lines[2]["t_ms"], offset + 2000);
}

// The order of the first three checks matters: an unknown session, then a session without a
// transcript, which has to come before any file is written, then a file that is not valid JSON.
// Each gives its own error kind.
TEST_F(Dedup, ErrorsAndTheCommand) {
    EXPECT_EQ(pl::run_dedup(app, "nope").error().kind(), ErrorKind::SessionNotFound);
    EXPECT_EQ(pl::run_dedup(app, "D").error().kind(), ErrorKind::Io) << "no transcript.json";
    (void)syncsafe::write(dir / "transcript.json", "{]");
    EXPECT_EQ(pl::run_dedup(app, "D").error().kind(), ErrorKind::Config);

    write_transcript({{0, 400, "hello", std::nullopt, std::nullopt}});
    app_core::state::VaultState vault;
    app_core::events::EventBus bus;
    std::vector<std::string> events;
    bus.listen("library:changed", [&](std::string_view payload) { events.emplace_back(payload); });
    app_core::commands::Context ctx{app, vault, bus, nullptr, [] { return false; }};
    auto missing = app_core::commands::run_command("dedup", ctx, {{"req", {{"session_id", "nope"}}}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error()["kind"], "SessionNotFound");
    // A failed command changes nothing, so it must not tell listeners that the library changed;
    // the successful one below does so exactly once.
    EXPECT_TRUE(events.empty());
    auto ok = app_core::commands::run_command("dedup", ctx, {{"req", {{"session_id", "D"}}}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(app_core::commands::answer_value(*ok).dump(), R"({"dropped":0,"kept":1})");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("\"D\""), std::string::npos);
}

}  // namespace

namespace {

// An exception thrown inside the worker must come back as a provider error in the command's answer
// and not escape to the caller; its own text, "boom", does not appear.
TEST(PipelineCommands, AThrowingWorkerIsAPanic) {
    testing_support::TempDir profile;
    app_core::state::AppState app{profile.path()};
    app_core_test::make_session(profile.path(), "P", 1, 2);
    // Everything but the engine choice stays as in production, so the command takes its usual way
    // up to the throw.
    auto services = pl::production_services();
    services.select_engine = [](auto&&...) -> std::expected<std::unique_ptr<providers_local::BatchAsrEngine>, app_core::error::AppError> {
        throw std::runtime_error("boom");
    };
    app_core::commands::pipeline::set_services(app, std::make_shared<pl::Services>(services));
    app_core::state::VaultState vault;
    app_core::events::EventBus bus;
    app_core::commands::Context ctx{app, vault, bus, nullptr, [] { return false; }};
    auto answer = app_core::commands::run_command("transcribe", ctx, {{"req", {{"session_id", "P"}, {"model", nullptr}}}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error()["kind"], "Provider");
    EXPECT_EQ(answer.error()["message"], "provider: os thread panicked");
    // A request without a session id is refused as well.
    auto refused = app_core::commands::run_command("transcribe", ctx, {{"req", {{"model", "x"}}}});
    ASSERT_FALSE(refused);
}

}  // namespace
