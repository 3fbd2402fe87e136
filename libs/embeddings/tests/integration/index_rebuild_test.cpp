// Rebuilding session indexes with a generated model: when it happens, what it writes, and two
// rebuilds of one folder at once.
#include <gtest/gtest.h>

#include <barrier>
#include <cmath>
#include <thread>

#include "embeddings/session_index.hpp"
#include "testing/onnx/embedder_model.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace tso = testing_support::onnx;

// Passage i starts at minute i, so the tests can work out its time: 39 gives [00:39:00]. The
// heading does not become a passage, so `n` is also the number of chunks. Minutes are padded to
// two digits, which suits an `n` of up to 60.
std::string paragraphs(std::size_t n, const std::string& topic) {
    std::string s = "# Weekly meeting\n\n";
    for (std::size_t i = 0; i < n; ++i)
        s += "[00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00] **Alice:** we discussed the " + topic +
             " plan number " + std::to_string(i) + "\n\n";
    return s;
}

// Equal within rounding: a batch of 16 and a batch of one add up in another order.
bool close(std::span<const float> a, std::span<const float> b) {
    // Unequal sizes settle the answer first, so the loop can index both spans by the size of `a`.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1e-5f) return false;
    return true;
}

class IndexRebuild : public ::testing::Test {
protected:
    // The order of these members matters: `session` and `embedder` are initialised from `tmp`,
    // which therefore has to come first.
    testing_support::TempDir tmp;
    fs::path session = tmp / "S1";
    embeddings::Embedder embedder = load("model", {});

    // The variable is set only while the model loads and is released on return. Errors are thrown
    // because this also runs as a member initialiser, where ASSERT cannot be used.
    embeddings::Embedder load(const std::string& name, tso::EmbedderModelOptions options) {
        if (auto w = tso::write_embedder_model(tmp / name, options); !w) throw std::runtime_error(w.error());
        testing_support::ScopedEnv env{{"TAMSU_EMBED_DIR", (tmp / name).string()}};
        auto e = embeddings::load_embedder();
        if (!e) throw std::runtime_error(e.error().message());
        return std::move(*e);
    }
    void SetUp() override { fs::create_directories(session); }
};

TEST_F(IndexRebuild, BuildsOnceInBatchesOfSixteenAndAgainWhenTheTextChanges) {
    const auto text = paragraphs(40, "budget");
    auto first = embeddings::rebuild_session_index(session, text, embedder);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(first->rebuilt);
    EXPECT_EQ(first->chunks, 40u);
    EXPECT_EQ(embedder.run_count(), 3u) << "16 + 16 + 8";
    auto loaded = embeddings::load_session_index(session);
    ASSERT_TRUE(loaded && *loaded);
    const auto& index = (*loaded)->index;
    EXPECT_EQ(index.session_id, "S1");
    EXPECT_EQ(index.model_id, "bge-small-en-v1.5");
    EXPECT_EQ(index.schema_version, 2u);
    EXPECT_EQ(index.transcript_hash, embeddings::transcript_hash(text));
    // Only a lower bound, since the value depends on the clock.
    EXPECT_GT(index.generated_at_unix_seconds, 1700000000);
    EXPECT_EQ(index.chunks.front().start_ms, 0u);
    // The last of 40 passages starts at minute 39, which is 2,340,000 ms.
    EXPECT_EQ(index.chunks.back().start_ms, 39u * 60000u);
    ASSERT_EQ((*loaded)->vector_count(), 40u);
    // Each stored vector is the passage's own embedding.
    auto again = embeddings::embed_query(embedder, index.chunks[17].text);
    ASSERT_TRUE(again);
    EXPECT_TRUE(close(*again, (*loaded)->vector(17)));

    auto second = embeddings::rebuild_session_index(session, text, embedder);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->rebuilt);
    EXPECT_EQ(second->chunks, 40u);
    // Three runs for the first build and one for the query make 4, so the second rebuild ran no
    // embedding. It still reports the 40 chunks of the index it found.
    EXPECT_EQ(embedder.run_count(), 4u);

    auto changed = embeddings::rebuild_session_index(session, paragraphs(3, "hiring"), embedder);
    ASSERT_TRUE(changed);
    EXPECT_TRUE(changed->rebuilt);
    EXPECT_EQ(changed->chunks, 3u);
    EXPECT_TRUE(embeddings::index_is_current(session, paragraphs(3, "hiring")));
}

TEST_F(IndexRebuild, ATextWithoutPassagesWritesNothing) {
    // Neither the heading nor the two-letter line makes a passage. That is a success with nothing
    // to do, not an error, and the model is not run.
    auto r = embeddings::rebuild_session_index(session, "# Only a heading\n\nok", embedder);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->rebuilt);
    EXPECT_EQ(r->chunks, 0u);
    EXPECT_FALSE(fs::exists(session / "chunks.json"));
    EXPECT_EQ(embedder.run_count(), 0u);
}

TEST_F(IndexRebuild, ATextOrPassagesPastTheBoundsAreRefusedBeforeAnyEmbedding) {
    struct Case {
        std::string what, text, message;
    };
    std::string many;
    // The `<=` makes one paragraph more than allowed, 32769. At 16 bytes each they come to about
    // half a MiB, so the bound on bytes is not what stops them.
    for (std::size_t i = 0; i <= embeddings::MAX_INDEXED_CHUNKS; ++i) many += "thirteen words\n\n";
    // The long text is a single byte over the limit, which one decimal still shows as 16.0 MiB.
    const Case cases[] = {
        {"a long text", std::string(embeddings::MAX_INDEXED_TEXT_BYTES + 1, 'a'),
         "decode: the text is 16.0 MiB, over the 16 MiB an index is built from"},
        {"many passages", many, "decode: the text makes 32769 passages, over the 32768 an index is built from"},
    };
    for (const auto& c : cases) {
        auto rebuilt = embeddings::rebuild_session_index(session, c.text, embedder);
        ASSERT_FALSE(rebuilt) << c.what;
        EXPECT_EQ(rebuilt.error().step, embeddings::RebuildError::Step::Size) << c.what;
        EXPECT_EQ(rebuilt.error().message(), c.message) << c.what;
    }
    EXPECT_EQ(embedder.run_count(), 0u);
    // Empty means that no temporary file is left behind either.
    EXPECT_TRUE(fs::is_empty(session));
}

TEST_F(IndexRebuild, AFailedEmbeddingLeavesTheFilesThatWereThere) {
    const auto old_text = paragraphs(2, "budget");
    ASSERT_TRUE(embeddings::rebuild_session_index(session, old_text, embedder));
    const auto before = testing_support::read_file(session / "chunks.json");
    // A three-axis output 768 wide loads without complaint and fails only when embedding, so the
    // rebuild is already under way when it stops.
    auto wide = load("wide", [] {
        tso::EmbedderModelOptions o;
        o.width = 768;
        return o;
    }());
    // The text has to differ from the one on disk, or the index would count as current and nothing
    // would be embedded.
    auto r = embeddings::rebuild_session_index(session, paragraphs(5, "hiring"), wide);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "decode: unexpected embed dim 768 (want 384)");
    EXPECT_EQ(r.error().step, embeddings::RebuildError::Step::Embed);
    EXPECT_EQ(testing_support::read_file(session / "chunks.json"), before);
    // Being current takes both files, so this also covers embeddings.bin, which is not compared
    // directly.
    EXPECT_TRUE(embeddings::index_is_current(session, old_text));
}

TEST_F(IndexRebuild, TornAndCutFilesAreRebuiltIntoACurrentPair) {
    const auto text = paragraphs(6, "budget");
    ASSERT_TRUE(embeddings::rebuild_session_index(session, text, embedder));
    const auto chunks = testing_support::read_file(session / "chunks.json");

    // Half a JSON document cannot be parsed. Loading reports that as an error, but a rebuild must
    // take it as a reason to build anew and not fail on it.
    tmp.write("S1/chunks.json", chunks.substr(0, chunks.size() / 2));
    auto cut = embeddings::load_session_index(session);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().message().starts_with("decode: chunks.json: ")) << cut.error().message();
    auto r = embeddings::rebuild_session_index(session, text, embedder);
    ASSERT_TRUE(r && r->rebuilt);
    EXPECT_TRUE(embeddings::index_is_current(session, text));

    // A new chunks.json beside the embeddings.bin of an older text with another passage count.
    const auto old_bin = testing_support::read_file(session / "embeddings.bin");
    const auto longer = paragraphs(9, "budget");
    ASSERT_TRUE(embeddings::rebuild_session_index(session, longer, embedder));
    // Now chunks.json lists 9 passages while embeddings.bin holds the vectors of 6.
    tmp.write("S1/embeddings.bin", old_bin);
    auto torn = embeddings::load_session_index(session);
    ASSERT_TRUE(torn && *torn) << "each file is well formed on its own";
    // Loading accepts the pair, so this check is the one that notices the mismatch and makes the
    // next rebuild do its work.
    EXPECT_FALSE(embeddings::index_is_current(session, longer));
    auto mended = embeddings::rebuild_session_index(session, longer, embedder);
    ASSERT_TRUE(mended && mended->rebuilt);
    EXPECT_TRUE(embeddings::index_is_current(session, longer));
}

TEST_F(IndexRebuild, AFolderNameThatIsNotUtf8GivesAnEmptySessionId) {
    const fs::path odd = tmp / std::string("S\xff");
    fs::create_directories(odd);
    ASSERT_TRUE(embeddings::rebuild_session_index(odd, paragraphs(1, "budget"), embedder));
    // The first star opens the load result and the second the optional index inside it. The odd
    // name does not stop the rebuild; only the id stays empty.
    EXPECT_EQ((*embeddings::load_session_index(odd))->index.session_id, "");
}

// Three texts of the same passage count but other words. In every round two threads rebuild the
// folder at the same moment, each from one of the two texts that are not on disk; after every round
// the pair on disk must be one rebuild's chunks with its own vectors.
TEST_F(IndexRebuild, RebuildsOfOneFolderFromTwoThreadsNeverMixTheirFiles) {
    // With equal passage counts a mixed pair cannot be told by its size, only by comparing the
    // vectors.
    const std::string texts[3] = {paragraphs(20, "budget"), paragraphs(20, "hiring"), paragraphs(20, "travel")};
    std::vector<float> expected[3];  // each text's vectors one after another, as embeddings.bin holds them
    for (int t = 0; t < 3; ++t)
        for (const auto& c : embeddings::chunk_transcript(texts[t])) {
            const auto v = *embeddings::embed_query(embedder, c.text);
            expected[t].insert(expected[t].end(), v.begin(), v.end());
        }
    // Both threads may count a failure at once, so this is atomic. `mixed` and `on_disk` need no
    // lock: while the threads run, only the barrier's completion step writes them, with both
    // threads waiting.
    std::atomic<int> failures{0};
    std::vector<std::string> mixed;
    int on_disk = 0;
    ASSERT_TRUE(embeddings::rebuild_session_index(session, texts[0], embedder));
    // std::barrier requires a completion function that cannot throw, hence `noexcept`.
    auto check_pair = [&]() noexcept {
        auto loaded = embeddings::load_session_index(session);
        if (!loaded || !*loaded) return mixed.push_back("no loadable pair");
        // Finds which text won the round. If neither 0 nor 1 matches, the loop ends at 2, and the
        // next check then fails unless text 2 is really on disk.
        for (on_disk = 0; on_disk < 2; ++on_disk)
            if ((*loaded)->index.transcript_hash == embeddings::transcript_hash(texts[on_disk])) break;
        if (!embeddings::index_is_current(session, texts[on_disk])) mixed.push_back("not current");
        if (!close((*loaded)->values, expected[on_disk])) mixed.push_back("chunks of one text beside vectors of another");
    };
    constexpr int ROUNDS = 40;
    std::barrier round(2, check_pair);
    auto rebuild_rounds = [&](int offset) {
        for (int i = 0; i < ROUNDS; ++i) {
            // With text 1 on disk the offsets 1 and 2 pick texts 2 and 0. Neither thread is given
            // the text already there, which would let it return without writing.
            if (!embeddings::rebuild_session_index(session, texts[(on_disk + offset) % 3], embedder)) ++failures;
            // Reached after a failed rebuild too, and both threads do the same number of rounds;
            // otherwise the other thread would wait forever.
            round.arrive_and_wait();
        }
    };
    std::thread a(rebuild_rounds, 1), b(rebuild_rounds, 2);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // The message is evaluated only when the check fails, so `front()` is not called on an empty
    // list.
    EXPECT_TRUE(mixed.empty()) << mixed.size() << " of " << ROUNDS << " rounds, the first: " << mixed.front();
    EXPECT_FALSE(fs::exists(session / "chunks.json.tmp"));
    EXPECT_FALSE(fs::exists(session / "embeddings.bin.tmp"));
}

}  // namespace
