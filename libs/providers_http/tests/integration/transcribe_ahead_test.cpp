// The chunks transcribed while the meeting is recorded: the pass after it takes their kept answers
// only while the engine, the language and the files they were made from hold, a stop keeps nothing
// of the chunk under way, and the real engines stop part-way when asked.
#include <gtest/gtest.h>

#include <functional>

#include "providers_http/orchestrator.hpp"
#include "providers_local/parakeet/batch.hpp"
#include "providers_local/whisper_engine.hpp"
#include "records/manifest_ref.hpp"
#include "support/session_fixture.hpp"
#include "testing/log_lines.hpp"
#include "testing/onnx/parakeet_models.hpp"
#include "testing/onnx/whisper_model.hpp"
#include "testing/stub_batch_engine.hpp"

namespace {

namespace fs = std::filesystem;
namespace orch = providers_http::orchestrator;
using orchestrator_test::Audio;
using orchestrator_test::ChunkSpec;
using orchestrator_test::write_session;
using testing_support::StubBatchEngine;

// A manifest that fails to parse is recorded as a failure without ending the test, and the empty
// list returned then makes the caller's expected chunk count fail too.
std::vector<records::ChunkRef> chunks_of(const std::string& manifest) {
    auto ref = records::ManifestRef::from_json(manifest);
    EXPECT_TRUE(ref) << ref.error();
    return ref ? ref->chunks : std::vector<records::ChunkRef>{};
}

// Paths are made relative to the session because its temporary folder differs from run to run; the
// table can then name them as fixed text.
std::vector<std::string> relative_calls(const StubBatchEngine& engine, const fs::path& session) {
    std::vector<std::string> out;
    for (const auto& p : engine.calls()) out.push_back(p.lexically_relative(session).string());
    return out;
}

TEST(TranscribeAhead, KeptAnswersServeThePassWhileWhatTheyWereMadeFromHolds) {
    // One way the session, engine or language may differ between the two passes. The defaults
    // leave engine text and language as the pass ahead had them, so a row spells out only what it
    // changes.
    struct Row {
        const char* name;
        // Between the pass ahead and the pass: may change the session, and answers the manifest the pass reads.
        std::function<std::string(const fs::path& session, const std::string& manifest)> change;
        std::string engine_text = "words";
        std::optional<std::string> language = std::nullopt;
        std::vector<std::string> redone = {};  // the files the pass gives the engine
    };
    // The redone lists show that a chunk is kept or dropped whole: one stale input sends both of
    // its tracks back to the engine, while the other chunk's answer is still taken.
    const std::vector<Row> rows = {
        {"nothing changed", [](const fs::path&, const std::string& m) { return m; }},
        {"a track rewritten",
         [](const fs::path& s, const std::string& m) {
             // The same tone is copied over itself, so the audio bytes do not change; rewriting
             // the file is enough to drop the kept answer.
             orchestrator_test::place_audio(s / "chunks/0002/system.wav", Audio::Tone);
             return m;
         },
         "words", std::nullopt, {"chunks/0002/mic.wav", "chunks/0002/system.wav"}},
        {"an echo-cancelled file made since",
         [](const fs::path& s, const std::string& m) {
             // The pass ahead read a manifest whose entry was null here. Index 1 is the second
             // chunk, and only the returned text names the new file; manifest.json on disk stays
             // as it was. The pass then reads mic_aec.wav in place of mic.wav.
             orchestrator_test::place_audio(s / "chunks/0002/mic_aec.wav", Audio::Tone);
             auto json = nlohmann::ordered_json::parse(m);
             json["chunks"][1]["mic_aec_wav_relative"] = "chunks/0002/mic_aec.wav";
             return json.dump(2);
         },
         "words", std::nullopt, {"chunks/0002/mic_aec.wav", "chunks/0002/system.wav"}},
        {"another engine", [](const fs::path&, const std::string& m) { return m; }, "other words", std::nullopt,
         {"chunks/0001/mic.wav", "chunks/0001/system.wav", "chunks/0002/mic.wav", "chunks/0002/system.wav"}},
        {"another language", [](const fs::path&, const std::string& m) { return m; }, "words", "de",
         {"chunks/0001/mic.wav", "chunks/0001/system.wav", "chunks/0002/mic.wav", "chunks/0002/system.wav"}},
        {"a kept answer that names other inputs",
         [](const fs::path& s, const std::string& m) {
             const fs::path kept = s / "chunks/0001/transcript.ahead.json";
             std::string text = testing_support::read_file(kept);
             // The kept file has to contain "chunk 1": if find came back empty-handed, replace
             // would throw. The replacement is also seven characters long, so the file keeps its
             // size and only the named input differs.
             text.replace(text.find("chunk 1"), 7, "chunk 7");
             orchestrator_test::write_file(kept, text);
             return m;
         },
         "words", std::nullopt, {"chunks/0001/mic.wav", "chunks/0001/system.wav"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing_support::TempDir dir;
        const fs::path session = dir / "session", plain = dir / "plain";
        const std::string manifest = write_session(session, {{1}, {2}});
        const std::atomic<bool> stop{false};
        StubBatchEngine ahead("words");
        // Counts chunks, not files: two chunks with two tracks each give 2. The repeat gives 0
        // because both answers are already kept.
        EXPECT_EQ(orch::transcribe_ahead(ahead, session, chunks_of(manifest), std::nullopt, stop), 2u);
        EXPECT_EQ(orch::transcribe_ahead(ahead, session, chunks_of(manifest), std::nullopt, stop), 0u) << "a second pass ahead redoes nothing";

        const std::string now = row.change(session, manifest);
        // Copied after the change, so both folders hold the same audio. Clearing the copy's
        // checkpoints makes its pass transcribe everything, which gives the result the reused
        // answers must match.
        fs::copy(session, plain, fs::copy_options::recursive);
        orch::clear_chunk_checkpoints(plain);

        // Separate from the engine of the pass ahead, so its call list holds only what this pass
        // asked for.
        StubBatchEngine engine(row.engine_text), fresh(row.engine_text);
        testing_support::LogLines capture;
        auto pass = orch::transcribe_chunks(engine, session, now, row.language);
        auto reference = orch::transcribe_chunks(fresh, plain, now, row.language);
        ASSERT_TRUE(pass && reference);
        // Compares order as well as content: chunk by chunk, microphone track before system track.
        // An empty list means that every answer was reused.
        EXPECT_EQ(relative_calls(engine, session), row.redone);
        EXPECT_EQ(pass->chunks, reference->chunks);
        // The capture spans both passes, but the reference has nothing kept to take, so one line
        // is expected in total. When chunk 1 is in the redone list, as with another engine, none
        // is expected.
        const auto taken = capture.matching("chunk 1: transcribed during the recording");
        EXPECT_EQ(taken.size(), std::ranges::count(row.redone, std::string("chunks/0001/mic.wav")) ? 0u : 1u);

        // Clearing must remove the answers of the pass ahead too, or the reference folder above
        // would not start from nothing.
        orch::clear_chunk_checkpoints(session);
        EXPECT_FALSE(fs::exists(session / "chunks/0001/transcript.ahead.json"));
    }
}

// Raises the stop flag while it transcribes the file whose path ends in `stop_on`.
class StoppingEngine final : public providers_http::BatchAsrEngine {
public:
    // Keeps a reference to the caller's flag, which must outlive the engine and be the same one
    // given to the pass ahead.
    StoppingEngine(std::atomic<bool>& stop, std::string stop_on) : stop_(stop), stop_on_(std::move(stop_on)) {}
    std::string_view id() const override { return inner_.id(); }
    std::string_view model() const override { return inner_.model(); }
    std::expected<std::vector<records::Segment>, providers_http::ProviderHttpError> transcribe(
        const fs::path& wav, const std::optional<std::string>& language) const override {
        // The flag goes up before the answer is made, yet the call still succeeds. The caller
        // therefore has to notice the stop itself instead of relying on an engine error.
        if (wav.string().ends_with(stop_on_)) stop_ = true;
        return inner_.transcribe(wav, language);
    }

private:
    std::atomic<bool>& stop_;
    std::string stop_on_;
    StubBatchEngine inner_{"words"};
};

// Chunk 1 finishes before the flag rises, so the count is 1. Chunk 2 gets an answer for its
// microphone track but is left without a kept file, and chunk 3 has none either.
TEST(TranscribeAhead, AStopKeepsNothingOfTheChunkUnderWay) {
    testing_support::TempDir dir;
    const fs::path session = dir / "session";
    const std::string manifest = write_session(session, {{1}, {2}, {3}});
    std::atomic<bool> stop{false};
    StoppingEngine engine(stop, "0002/mic.wav");
    EXPECT_EQ(orch::transcribe_ahead(engine, session, chunks_of(manifest), std::nullopt, stop), 1u);
    EXPECT_TRUE(fs::exists(session / "chunks/0001/transcript.ahead.json"));
    EXPECT_FALSE(fs::exists(session / "chunks/0002/transcript.ahead.json"));
    EXPECT_FALSE(fs::exists(session / "chunks/0003/transcript.ahead.json"));
}

// Each engine first transcribes the file with the flag lowered, which proves that the model and
// audio work; the later failure can then only come from the raised flag.
TEST(TranscribeAhead, TheEnginesGiveUpOnceAskedToStop) {
    testing_support::TempDir dir;
    const fs::path session = dir / "session";
    write_session(session, {{1}});
    const fs::path wav = session / "chunks/0001/mic.wav";
    const std::atomic<bool> raised{true}, lowered{false};

    const fs::path whisper_file = dir / "ggml-tiny-test.bin";
    ASSERT_TRUE(testing_support::whisper::write_whisper_model(whisper_file).has_value());
    auto whisper = providers_local::WhisperLocal::load(whisper_file, 2);
    ASSERT_TRUE(whisper) << whisper.error();
    const providers_http::BatchAsrEngine& w = *whisper;
    EXPECT_TRUE(w.transcribe(wav, std::nullopt, lowered));
    auto stopped = w.transcribe(wav, std::nullopt, raised);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(providers_http::fmt_provider_error(stopped.error()), "whisper decode stopped");

    const fs::path parakeet_dir = dir / "parakeet";
    ASSERT_TRUE(testing_support::onnx::parakeet::write_parakeet_model(parakeet_dir).has_value());
    const providers_local::parakeet::batch::ParakeetLocal parakeet(parakeet_dir, "Parakeet test", {});
    const providers_http::BatchAsrEngine& p = parakeet;
    // Taken before the first transcription, when the model is not loaded yet. Loading must not
    // alter the description, or answers kept before and after it would seem to come from different
    // engines.
    const std::string unloaded = p.configuration();
    EXPECT_TRUE(p.transcribe(wav, std::nullopt, lowered));
    EXPECT_EQ(p.configuration(), unloaded) << "the files as loaded are the files it was stamped from";
    auto given_up = p.transcribe(wav, std::nullopt, raised);
    ASSERT_FALSE(given_up);
    EXPECT_EQ(providers_http::fmt_provider_error(given_up.error()), "parakeet decode stopped");
}

TEST(TranscribeAhead, AnEngineDescribesWhatDecidesItsAnswers) {
    testing_support::TempDir dir;
    const fs::path model = dir / "ggml-tiny-test.bin";
    ASSERT_TRUE(testing_support::whisper::write_whisper_model(model).has_value());
    auto a = providers_local::WhisperLocal::load(model, 2), b = providers_local::WhisperLocal::load(model, 4);
    ASSERT_TRUE(a && b);
    // The second load argument, 2 against 4, does not count towards the description, whereas the
    // initial prompt set next does.
    EXPECT_EQ(a->configuration(), b->configuration());
    b->with_initial_prompt("Meeting context — Ada.");
    EXPECT_NE(a->configuration(), b->configuration());
    // A file put in the model's place after the load is not what the loaded engine decodes with.
    const std::string loaded = a->configuration();
    // Removed first so that a new file takes the path, instead of the old one being overwritten in
    // place.
    fs::remove(model);
    ASSERT_TRUE(testing_support::whisper::write_whisper_model(model).has_value());
    EXPECT_EQ(a->configuration(), loaded);
    // Same path and same argument as the first load, so only the file now in place can make the
    // description differ.
    auto c = providers_local::WhisperLocal::load(model, 2);
    ASSERT_TRUE(c);
    EXPECT_NE(c->configuration(), loaded);
}

}  // namespace
