// The search index of real session folders: a meeting finalized with the stub speech engine, and a
// notes-only session, indexed with a generated embedding model.
#include <gtest/gtest.h>

#include "app_core/commands/finalize/cascade.hpp"
#include "app_core/sessions/session_texts.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "embeddings/session_index.hpp"
#include "support/finalize_fixture.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/onnx/embedder_model.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fin = app_core::commands::finalize;
namespace pl = app_core::commands::pipeline;
namespace fs = std::filesystem;

// Checks that text read from a session folder can be split into passages, embedded, stored as an
// index and loaded back unchanged. Each test prepares a folder under the temporary profile, reads
// it with read_session_texts, and hands folder, text and model to rebuild_session_index;
// load_session_index then shows what was stored. The model files must be written and
// TAMSU_EMBED_DIR set before load_embedder runs, and embedder() keeps that order.
class SessionIndex : public ::testing::Test {
protected:
    testing_support::TempDir profile;
    // Kept as a member so that the setting is still held after embedder() returns. Declared after
    // profile, so it is destroyed first, while the directory it names still exists.
    std::optional<testing_support::ScopedEnv> env;

    // Throws because the ASSERT macros cannot be used in a function that returns a value;
    // GoogleTest reports the exception as a failure of the running test.
    embeddings::Embedder embedder() {
        const auto dir = profile / "embedder";
        if (auto w = testing_support::onnx::write_embedder_model(dir); !w) throw std::runtime_error(w.error());
        env.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{{"TAMSU_EMBED_DIR", dir.string()}});
        auto e = embeddings::load_embedder();
        if (!e) throw std::runtime_error(e.error().message());
        return std::move(*e);
    }
};

TEST_F(SessionIndex, AFinalizedTranscriptGivesPassagesWithTheStampsTimes) {
    const auto dir = app_core_test::make_session(profile.path(), "S1", 3, 4);
    app_core::state::AppState app(profile.path());
    app_core::state::VaultState vault;
    // Must come before run_finalize. The fixed sentence is what lets the loop below expect the
    // same words in every passage.
    app_core::commands::pipeline::set_services(app, std::make_shared<pl::Services>(app_core_testing::with_stub_asr(pl::production_services(), "the budget review starts now")));
    fin::FinalizeRequest req;
    req.session_id = "S1";
    req.skip_label_gate = true;
    auto outcome = fin::run_finalize(app, vault, req, [](fin::FinalizeProgress) {});
    // Runs before the outcome is asserted, so a failed finalize also waits for its background work
    // before the temporary directory goes away.
    fin::join_background_mixdowns();
    ASSERT_TRUE(outcome) << outcome.error().message();
    auto text = app_core::sessions::read_session_texts(dir, app_core::sessions::SessionTextMode::TranscriptOrNotes);
    ASSERT_TRUE(text) << "finalize writes transcript.md";
    ASSERT_TRUE(text->starts_with("#")) << *text;

    const auto chunks = embeddings::chunk_transcript(*text);
    ASSERT_FALSE(chunks.empty()) << *text;
    for (const auto& c : chunks) {
        EXPECT_FALSE(c.text.starts_with("#")) << "the heading paragraph is skipped";
        // ASSERT rather than EXPECT, because the optional is dereferenced a few lines down and
        // again when the starts are collected.
        ASSERT_TRUE(c.start_ms) << c.text;
        // The stamp at the passage's start, read back by hand.
        const auto stamp = c.text.substr(1, c.text.find(']') - 1);
        unsigned h = 0, m = 0, s = 0;
        ASSERT_EQ(std::sscanf(stamp.c_str(), "%u:%u:%u", &h, &m, &s), 3) << c.text;
        // For the stamp "[00:00:04]" the bracket is at index 9, so stamp is the 8 characters
        // "00:00:04" and the sum is ((0 * 60 + 0) * 60 + 4) * 1000 = 4000 ms.
        EXPECT_EQ(*c.start_ms, ((h * 60 + m) * 60 + s) * 1000) << c.text;
        // The stub got the sentence with a small first letter; the transcript holds it with a
        // capital.
        EXPECT_NE(c.text.find("The budget review starts now"), std::string::npos) << c.text;
    }
    std::vector<std::uint32_t> starts;
    for (const auto& c : chunks) starts.push_back(*c.start_ms);
    EXPECT_EQ(starts, (std::vector<std::uint32_t>{0, 4000, 8000})) << "one passage for each 4 s chunk";

    auto e = embedder();
    auto built = embeddings::rebuild_session_index(dir, *text, e);
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_TRUE(built->rebuilt);
    EXPECT_EQ(built->chunks, chunks.size());
    auto loaded = embeddings::load_session_index(dir);
    // Two levels: the outer value says the load worked, the inner one that an index exists.
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->index.chunks, chunks);
    EXPECT_EQ((*loaded)->index.session_id, "S1");
    // Same folder, text and model as before, so the stored index is kept and rebuilt stays false.
    auto again = embeddings::rebuild_session_index(dir, *text, e);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->rebuilt);
}

TEST_F(SessionIndex, ANotesOnlySessionIsIndexedFromItsNotes) {
    const auto dir = profile / "sessions" / "tamsu-note-1700000000";
    fs::create_directories(dir);
    ASSERT_TRUE(syncsafe::write_atomic(dir / "notes.md", "# Notes\n\nWe agreed on the hiring plan for the autumn.\n\nAlice drafts the budget by Friday."));
    // The folder holds no transcript, so this mode gives the notes.
    auto text = app_core::sessions::read_session_texts(dir, app_core::sessions::SessionTextMode::TranscriptOrNotes);
    ASSERT_TRUE(text);
    auto e = embedder();
    auto built = embeddings::rebuild_session_index(dir, *text, e);
    ASSERT_TRUE(built) << built.error().message();
    // Three paragraphs give two passages, since the heading is skipped. Notes carry no stamps,
    // hence the empty start times below.
    EXPECT_EQ(built->chunks, 2u);
    auto loaded = embeddings::load_session_index(dir);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->index.chunks,
              (std::vector<embeddings::Chunk>{{"We agreed on the hiring plan for the autumn.", std::nullopt},
                                              {"Alice drafts the budget by Friday.", std::nullopt}}));
    // No manifest was written, so the id comes from the folder's name.
    EXPECT_EQ((*loaded)->index.session_id, "tamsu-note-1700000000");
}

TEST_F(SessionIndex, AStoppedRebuildWritesNothingAndTheNextOneBuilds) {
    const auto dir = profile / "sessions" / "tamsu-note-1700000001";
    fs::create_directories(dir);
    ASSERT_TRUE(syncsafe::write_atomic(dir / "notes.md", "# Notes\n\nThe offsite moves to May."));
    auto text = app_core::sessions::read_session_texts(dir, app_core::sessions::SessionTextMode::TranscriptOrNotes);
    ASSERT_TRUE(text);
    auto e = embedder();
    // Set before the call, so the outcome does not depend on timing.
    const std::atomic<bool> stopped{true};
    auto given_up = embeddings::rebuild_session_index(dir, *text, e, &stopped);
    // Being stopped is not an error: the call succeeds and reports no rebuild and zero chunks.
    ASSERT_TRUE(given_up) << given_up.error().message();
    EXPECT_FALSE(given_up->rebuilt);
    EXPECT_EQ(given_up->chunks, 0u);
    auto none = embeddings::load_session_index(dir);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // Had the stopped run left an index for this text, this call would report rebuilt as false.
    auto built = embeddings::rebuild_session_index(dir, *text, e);
    ASSERT_TRUE(built);
    EXPECT_TRUE(built->rebuilt);
}

}  // namespace
