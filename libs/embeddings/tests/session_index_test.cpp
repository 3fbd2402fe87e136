/*
 * Checks how a transcript is cut into chunks and hashed, and how the chunks and their vectors are
 * kept on disk as a pair of files, chunks.json and embeddings.bin. The chunking and hashing tests
 * compare plain results. The others run in a temporary folder, where a pair is typically saved
 * first and then one part of it is changed, cut, removed or made to fail. Loading has three
 * outcomes that the tests keep apart: an error, a success that holds no index, and a loaded index.
 * Whether a loaded index still fits a transcript is a separate question for index_is_current,
 * which also answers false on a load error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "embeddings/session_index.hpp"
#include "syncsafe/seam.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using embeddings::Chunk;
using embeddings::SessionIndex;
using embeddings::Vector;

// Words carry their own position (w0, w1, ...) so that a wrong window edge shows up by number in a
// failure. Zero words give an empty string.
std::string numbered_words(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += (i ? " w" : "w") + std::to_string(i);
    return s;
}

// The range is half-open: word_range(250, 301) runs from w250 to w300, so the end of one window
// can be written as the same number as its word count.
std::string word_range(std::size_t first, std::size_t end) {
    std::string s;
    for (std::size_t i = first; i < end; ++i) s += (i > first ? " w" : "w") + std::to_string(i);
    return s;
}

// A paragraph of up to 300 words stays whole; a longer one is cut into windows of 300 words, each
// starting 250 words after the last, so neighbours share 50. 301 words give [0, 300) and [250,
// 301). With 550 the second window ends exactly at the last word and there is no third; with 551 a
// third starts at 500. A stamp counts as a word: after "[0:1:0] " the first window has room for w0
// to w298, and the second, from word 250, opens on w249.
TEST(ChunkTranscript, ParagraphsStampsAndWindows) {
    // Exactly at the limit, with a double space and a newline inside. The expected chunk is this
    // same text, so a paragraph that is not cut keeps its whitespace, while the words of a cut one
    // are joined by single spaces.
    const std::string exact300 = word_range(0, 150) + "  " + word_range(150, 200) + "\n" + word_range(200, 300);
    struct Case {
        std::string name;
        std::string text;
        std::vector<Chunk> chunks;
    };
    // Worked out in 32-bit unsigned arithmetic, which wraps by definition: 4294967295 acts as -1,
    // so the result is 2^32 - 3600000 = 4291367296. The chunker is expected to wrap in the same
    // way and not to drop the stamp.
    const std::uint32_t wrapped = (4294967295u * 3600u + 0u) * 1000u;
    // A stamp counts when it opens the paragraph and has three parts that each fit in 32 bits.
    // Minutes may pass 59: [1:75:00] is 3600 + 4500 seconds, so 8100000 ms. Anything else leaves
    // the start unset but keeps the text. The length rule counts letters and digits of the whole
    // paragraph, stamp included: "[00:00:05] **A:** ok" has 6 + 1 + 2 = 9 and is dropped, while
    // the longer name and "ok then" bring the next case to 17.
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"a heading alone", "# Weekly budget review", {}},
        {"nine letters and digits", "[00:00:05] **A:** ok", {}},
        {"enough with the speaker's name", "[00:00:05] **Alice:** ok then",
         {{"[00:00:05] **Alice:** ok then", 5000}}},
        {"hours past one", "[1:02:03] the budget review starts", {{"[1:02:03] the budget review starts", 3723000}}},
        {"minutes past the hour", "[1:75:00] the budget review starts", {{"[1:75:00] the budget review starts", 8100000}}},
        {"a plus sign", "[+1:2:+3] the budget review starts", {{"[+1:2:+3] the budget review starts", 3723000}}},
        {"parts that wrap", "[4294967295:0:0] the budget review", {{"[4294967295:0:0] the budget review", wrapped}}},
        {"two parts", "[01:02] the budget review starts", {{"[01:02] the budget review starts", std::nullopt}}},
        {"letters", "[a:b:c] the budget review starts", {{"[a:b:c] the budget review starts", std::nullopt}}},
        {"a minus sign", "[-1:2:3] the budget review starts", {{"[-1:2:3] the budget review starts", std::nullopt}}},
        {"a space", "[ 1:2:3] the budget review starts", {{"[ 1:2:3] the budget review starts", std::nullopt}}},
        {"past 32 bits", "[4294967296:0:0] the budget review", {{"[4294967296:0:0] the budget review", std::nullopt}}},
        {"no closing bracket", "[00:00:05 the budget review starts", {{"[00:00:05 the budget review starts", std::nullopt}}},
        {"a stamp later on", "the budget [00:00:05] review", {{"the budget [00:00:05] review", std::nullopt}}},
        {"trimmed, in order, headings and short ones skipped",
         "  \u00a0first paragraph of notes\t\n\n## Heading\n\nok ok\n\n\n\nsecond paragraph of notes\n",
         {{"first paragraph of notes", std::nullopt}, {"second paragraph of notes", std::nullopt}}},
        {"Windows line endings do not split", "first paragraph here\r\n\r\nsecond paragraph here",
         {{"first paragraph here\r\n\r\nsecond paragraph here", std::nullopt}}},
        {"300 words kept as they stand", exact300, {{exact300, std::nullopt}}},
        {"301 words", numbered_words(301), {{word_range(0, 300), std::nullopt}, {word_range(250, 301), std::nullopt}}},
        {"550 words", numbered_words(550), {{word_range(0, 300), std::nullopt}, {word_range(250, 550), std::nullopt}}},
        {"551 words", numbered_words(551),
         {{word_range(0, 300), std::nullopt}, {word_range(250, 550), std::nullopt}, {word_range(500, 551), std::nullopt}}},
        {"windows keep the stamp", "[0:1:0] " + numbered_words(300),
         {{"[0:1:0] " + word_range(0, 299), 60000}, {word_range(249, 300), 60000}}},
        // One paragraph of stamped lines: each window starts at the last stamp before its first word.
        {"a window starts at the stamp of its first line",
         "[00:00:00] " + word_range(0, 200) + "\n[00:21:57] " + word_range(200, 400),
         {{"[00:00:00] " + word_range(0, 200) + " [00:21:57] " + word_range(200, 298), 0},
          {word_range(248, 400), 1317000}}},
        {"a window opening on a stamp starts there", "[0:0:1] " + word_range(0, 249) + "\n[0:0:9] " + word_range(249, 400),
         {{"[0:0:1] " + word_range(0, 249) + " [0:0:9] " + word_range(249, 298), 1000}, {"[0:0:9] " + word_range(249, 400), 9000}}},
        {"a window before any stamp takes the paragraph's start", "intro " + numbered_words(299) + " [0:0:7] tail",
         {{"intro " + word_range(0, 299), std::nullopt}, {word_range(249, 299) + " [0:0:7] tail", std::nullopt}}},
    };
    for (const auto& c : cases) EXPECT_EQ(embeddings::chunk_transcript(c.text), c.chunks) << c.name;
}

// The form is "fnv64:", 16 hex digits, a colon and the length of the text. Saved indexes hold this
// string and are compared by it, so a change to the function makes existing indexes count as not
// current.
TEST(TranscriptHash, FnvFromItsOwnStartOverTheBytesAsGiven) {
    EXPECT_EQ(embeddings::transcript_hash(""), "fnv64:14650fb0739d0383:0");
    EXPECT_EQ(embeddings::transcript_hash("abc"), "fnv64:e16801510db89efd:3");
    // The prefix (6) and the hex digits (16) take 22 characters, so what remains is the length. It
    // counts bytes: the accented letter takes two in UTF-8, which makes 5 for four letters.
    EXPECT_EQ(embeddings::transcript_hash("caf\u00e9").substr(22), ":5");
    // The text is hashed without trimming, so even a trailing space makes it another transcript.
    EXPECT_NE(embeddings::transcript_hash("abc "), embeddings::transcript_hash("abc"));
}

// A vector with a single 1.0 at HOT, which makes vectors easy to tell apart after a round trip.
// HOT is taken modulo WIDTH to stay in range, so WIDTH must not be zero. A width other than
// EMBED_DIM builds input that saving must refuse.
Vector unit(std::size_t hot, std::size_t width = embeddings::EMBED_DIM) {
    Vector v(width, 0.0f);
    v[hot % width] = 1.0f;
    return v;
}

// Leaves schema_version and model_id at their defaults, which are the values a current index
// needs, and does not set vectors_hash, which saving works out. The default hash belongs to the
// four-byte text "text", so a test that asks whether the index is current has to pass the hash of
// its own transcript.
SessionIndex index_of(std::vector<Chunk> chunks, std::string hash = embeddings::transcript_hash("text")) {
    SessionIndex i;
    i.session_id = "S1";
    i.generated_at_unix_seconds = 1700000000;
    i.transcript_hash = std::move(hash);
    i.chunks = std::move(chunks);
    return i;
}

// Builds an embeddings.bin image: count, then width, then PAYLOAD zero bytes. Nothing ties the
// three together, so a header can be made to disagree with the length. A consistent file needs
// count * width * 4 payload bytes, as in bin(2, 384, 3072). The numbers are copied in the
// machine's byte order, which matches the little-endian file on a little-endian machine.
std::string bin(std::uint32_t count, std::uint32_t width, std::size_t payload) {
    std::string out(8 + payload, '\0');
    std::memcpy(out.data(), &count, 4);
    std::memcpy(out.data() + 4, &width, 4);
    return out;
}

// Joins the vectors in order, as they lie in the file after its header, because the hash is taken
// over one flat run of floats. The header is not part of it.
std::string flat_hash(const std::vector<Vector>& vectors) {
    std::vector<float> flat;
    for (const auto& v : vectors) flat.insert(flat.end(), v.begin(), v.end());
    return embeddings::vectors_hash(flat);
}

// GoogleTest makes a new fixture object for each test, so no test sees files left by another.
class IndexFiles : public ::testing::Test {
protected:
    // Must stay the first member: members are initialised in declaration order, and both paths
    // below are built from it.
    testing_support::TempDir dir;
    const fs::path chunks = dir / "chunks.json";
    const fs::path vectors = dir / "embeddings.bin";
};

TEST_F(IndexFiles, SavedFilesHaveTheirExactFormAndLoadBack) {
    // The quotes and the newline show the JSON escaping, and the second chunk shows that a missing
    // start is written as null and not left out.
    const auto index = index_of({{"[00:00:05] **Alice:** \"hi\"\nthere", 5000}, {"plain notes", std::nullopt}});
    // The ones sit at the first and the last component, so a shifted offset, a dropped tail or
    // swapped vectors would be seen in the byte checks below.
    ASSERT_TRUE(embeddings::save_session_index(dir.path(), index, {unit(0), unit(383)}));
    EXPECT_EQ(testing_support::read_file(chunks),
              "{\n"
              "  \"schema_version\": 2,\n"
              "  \"session_id\": \"S1\",\n"
              "  \"model_id\": \"bge-small-en-v1.5\",\n"
              "  \"generated_at_unix_seconds\": 1700000000,\n"
              "  \"transcript_hash\": \"fnv64:976917681a47c504:4\",\n"
              "  \"chunks\": [\n"
              "    {\n"
              "      \"text\": \"[00:00:05] **Alice:** \\\"hi\\\"\\nthere\",\n"
              "      \"start_ms\": 5000\n"
              "    },\n"
              "    {\n"
              "      \"text\": \"plain notes\",\n"
              "      \"start_ms\": null\n"
              "    }\n"
              "  ],\n"
              "  \"vectors_hash\": \"" +
                  flat_hash({unit(0), unit(383)}) +
                  "\"\n"
              "}");
    const auto bytes = testing_support::read_file(vectors);
    // Eight header bytes, then 384 floats of 4 bytes, so 1536, for each vector.
    ASSERT_EQ(bytes.size(), 8u + 2u * 1536u);
    // Count 2, then width 384, which is 0x180 and so 80 01 in little-endian order. The explicit
    // length is needed because the literal holds zero bytes and would otherwise end at the first
    // one.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x02\0\0\0\x80\x01\0\0", 8));
    EXPECT_EQ(bytes.substr(8, 4), std::string("\0\0\x80\x3f", 4)) << "1.0f, little-endian";
    // The last float of the file: 8 + 1536 + 1532 = 3076, four bytes before the end at 3080.
    EXPECT_EQ(bytes.substr(8 + 1536 + 383 * 4, 4), std::string("\0\0\x80\x3f", 4));

    // The outer result tells whether loading failed, the inner optional whether there was an index
    // at all; both are checked before the value is used.
    auto loaded = embeddings::load_session_index(dir.path());
    ASSERT_TRUE(loaded) << loaded.error().message();
    ASSERT_TRUE(*loaded);
    // Saving puts the vectors' hash into the file but not into the caller's index, so the copy
    // gets it before the two are compared.
    auto stamped = index;
    stamped.vectors_hash = embeddings::vectors_hash((*loaded)->values);
    EXPECT_EQ((*loaded)->index, stamped);
    ASSERT_EQ((*loaded)->vector_count(), 2u);
    EXPECT_TRUE(std::ranges::equal((*loaded)->vector(0), unit(0)));
    EXPECT_TRUE(std::ranges::equal((*loaded)->vector(1), unit(383)));

    // Saving over an existing pair replaces it, and an index without chunks is valid to write: its
    // list stays on one line as [].
    ASSERT_TRUE(embeddings::save_session_index(dir.path(), index_of({}), {}));
    EXPECT_NE(testing_support::read_file(chunks).find("\"chunks\": [],\n"), std::string::npos);
}

TEST_F(IndexFiles, VectorsOfAnotherWidthAreRefusedAndNothingIsWritten) {
    ASSERT_TRUE(embeddings::save_session_index(dir.path(), index_of({{"old", std::nullopt}}), {unit(1)}));
    const auto old_chunks = testing_support::read_file(chunks), old_vectors = testing_support::read_file(vectors);
    // The first vector has the right width and the second does not. Both old files must survive,
    // so the widths have to be checked before either file is replaced.
    auto r = embeddings::save_session_index(dir.path(), index_of({{"new", std::nullopt}, {"two", std::nullopt}}),
                                            {unit(2), unit(3, 768)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "decode: unexpected embed dim 768 (want 384)");
    EXPECT_EQ(testing_support::read_file(chunks), old_chunks);
    EXPECT_EQ(testing_support::read_file(vectors), old_vectors);
}

TEST_F(IndexFiles, EmbeddingsBinLengthsAreCheckedBeforeVectorsAreMade) {
    // Puts a valid chunks.json in place for the whole loop, so the outcome depends on
    // embeddings.bin alone. One chunk with no vectors is accepted here: neither saving nor loading
    // compares the two counts, which is left to index_is_current.
    ASSERT_TRUE(embeddings::save_session_index(dir.path(), index_of({{"a passage", std::nullopt}}), {}));
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::size_t> vectors;  // none: fails with `message`
        std::string message;
    };
    // The expected length is 8 + count * width * 4, so two vectors need 3080 bytes and 3081 is
    // refused. The file with width 768 has the right length for that width (2 * 768 * 4 = 6144),
    // which leaves the width as its one fault. The largest count gives 4294967295 * 1536 + 8 =
    // 6597069765128, a product that has to be worked out in 64 bits or it would wrap.
    const std::vector<Case> cases = {
        {"8 bytes, none", bin(0, 384, 0), 0, ""},
        {"7 bytes", bin(0, 384, 0).substr(0, 7), std::nullopt, "decode: embeddings.bin too short"},
        {"empty", "", std::nullopt, "decode: embeddings.bin too short"},
        {"two vectors", bin(2, 384, 3072), 2, ""},
        {"one byte over", bin(2, 384, 3073), std::nullopt, "decode: embeddings.bin len 3081 != expected 3080"},
        {"another width", bin(2, 768, 6144), std::nullopt, "decode: embeddings.bin dim 768 != 384"},
        {"a count past what the file holds", bin(4294967295u, 384, 0), std::nullopt,
         "decode: embeddings.bin len 8 != expected 6597069765128"},
    };
    for (const auto& c : cases) {
        dir.write("embeddings.bin", c.bytes);
        auto loaded = embeddings::load_session_index(dir.path());
        if (c.vectors) {
            // The assertions end the test at the first failure, since the lines after them read
            // the value or the error.
            ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().message();
            ASSERT_TRUE(*loaded) << c.name;
            EXPECT_EQ((*loaded)->vector_count(), *c.vectors) << c.name;
        } else {
            ASSERT_FALSE(loaded) << c.name;
            EXPECT_EQ(loaded.error().message(), c.message) << c.name;
        }
    }
}

// Files no rebuild writes are refused from their size, before their contents are read or made.
TEST_F(IndexFiles, FilesPastWhatAnIndexMayTakeAreRefusedFromTheirSize) {
    ASSERT_TRUE(embeddings::save_session_index(dir.path(), index_of({{"a passage", std::nullopt}}), {unit(0)}));
    // One more than the limit of 32768.
    const std::uint32_t count = embeddings::MAX_INDEXED_CHUNKS + 1;
    dir.write("embeddings.bin", bin(count, 384, 0));
    // Grows the file to the length its header announces, 8 + 32769 * 1536 bytes, with zeros and
    // without building them in memory. Header and length agree, so the count limit is the one rule
    // broken.
    fs::resize_file(vectors, 8 + std::uint64_t{count} * 1536);
    auto loaded = embeddings::load_session_index(dir.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "decode: embeddings.bin holds 32769 vectors, over the 32768 an index may take");

    // Saving again restores a valid embeddings.bin, so the refusal below can come from chunks.json
    // alone.
    ASSERT_TRUE(embeddings::save_session_index(dir.path(), index_of({{"a passage", std::nullopt}}), {unit(0)}));
    // The added bytes are zeros, which are not JSON. Getting the size message and not a parse
    // error shows that the size is looked at first.
    fs::resize_file(chunks, embeddings::MAX_CHUNKS_JSON_BYTES + 1);
    loaded = embeddings::load_session_index(dir.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "decode: chunks.json is 67108865 bytes, over the 67108864 an index may take");
}

TEST_F(IndexFiles, AMissingFileIsNoIndexAndAMalformedChunksJsonIsADecodeError) {
    // An empty folder is a success without an index, not an error, so a caller can tell "not built
    // yet" from "damaged".
    auto none = embeddings::load_session_index(dir.path());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    ASSERT_TRUE(embeddings::save_session_index(dir.path(), index_of({{"a passage", 1000}}), {unit(0)}));
    const auto whole = testing_support::read_file(chunks);
    fs::remove(vectors);
    EXPECT_FALSE(*embeddings::load_session_index(dir.path())) << "chunks.json alone is no index";
    fs::create_directory(vectors);
    EXPECT_FALSE(*embeddings::load_session_index(dir.path())) << "a folder is not the file";
    fs::remove(vectors);
    // Removing the folder left no embeddings.bin. Without a valid one every case below would end
    // as "no index" before chunks.json was judged.
    ASSERT_TRUE(embeddings::save_session_index(dir.path(), index_of({{"a passage", 1000}}), {unit(0)}));

    struct Case {
        std::string name;
        std::string text;
        std::string message;  // empty: loads
    };
    // Edits the first place where FROM occurs in the saved file. FROM has to match the saved form
    // exactly: if it is not found, replace throws std::out_of_range.
    auto replaced = [&](const std::string& from, const std::string& to) {
        auto t = whole;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const std::vector<Case> cases = {
        {"cut in the middle", whole.substr(0, whole.size() / 2), "decode: chunks.json: EOF while parsing a string at line 6 column 27"},
        {"a key twice", replaced("\"session_id\": \"S1\",", "\"session_id\": \"S1\", \"session_id\": \"S2\","),
         "decode: chunks.json: duplicate field `session_id` at line 3 column 34"},
        {"a key missing", replaced("  \"model_id\": \"bge-small-en-v1.5\",\n", ""), "decode: chunks.json: missing field `model_id` at line 13 column 1"},
        {"a number out of range", replaced("\"schema_version\": 2", "\"schema_version\": -2"),
         "decode: chunks.json: invalid value: integer `-2`, expected u32 at line 2 column 22"},
        {"a start past 32 bits", replaced("\"start_ms\": 1000", "\"start_ms\": 4294967296"),
         "decode: chunks.json: invalid value: integer `4294967296`, expected u32 at line 10 column 28"},
        {"a chunk without text", replaced("\"text\": \"a passage\",", ""), "decode: chunks.json: missing field `text` at line 11 column 5"},
        {"keys in another order and one unknown",
         "{\"chunks\":[{\"start_ms\":null,\"text\":\"x\"},{\"text\":\"y\"}],\"extra\":1,\"transcript_hash\":\"h\","
         "\"generated_at_unix_seconds\":-5,\"model_id\":\"m\",\"session_id\":\"s\",\"schema_version\":1}",
         ""},
    };
    for (const auto& c : cases) {
        dir.write("chunks.json", c.text);
        auto loaded = embeddings::load_session_index(dir.path());
        if (c.message.empty()) {
            ASSERT_TRUE(loaded && *loaded) << c.name;
            EXPECT_EQ((*loaded)->index.chunks, (std::vector<Chunk>{{"x", std::nullopt}, {"y", std::nullopt}}));
            EXPECT_EQ((*loaded)->index.generated_at_unix_seconds, -5);
        } else {
            ASSERT_FALSE(loaded) << c.name;
            EXPECT_EQ(loaded.error().message(), c.message) << c.name;
        }
    }
}

TEST_F(IndexFiles, TheCurrentIndexRule) {
    const std::string text = "[00:00:01] the budget review starts now";
    const auto hash = embeddings::transcript_hash(text);
    struct Case {
        std::string name;
        // Edits the index and the vectors before they are saved. Since the vectors' hash is worked
        // out at saving, it still matches after a vector is added or dropped, so those cases rest
        // on the count of vectors against chunks.
        std::function<void(SessionIndex&, std::vector<Vector>&)> change;
        bool current;
    };
    // "no passages" empties both lists, so the counts agree at zero and the index is still not
    // current.
    const std::vector<Case> cases = {
        {"as built", [](auto&, auto&) {}, true},
        {"another text", [](SessionIndex& i, auto&) { i.transcript_hash = embeddings::transcript_hash("other"); }, false},
        {"no passages", [](SessionIndex& i, std::vector<Vector>& v) { i.chunks.clear(); v.clear(); }, false},
        {"version 1", [](SessionIndex& i, auto&) { i.schema_version = 1; }, false},
        {"another model", [](SessionIndex& i, auto&) { i.model_id = "all-MiniLM-L6-v2"; }, false},
        {"a vector short (a torn pair)", [](auto&, std::vector<Vector>& v) { v.pop_back(); }, false},
        {"a vector over", [](auto&, std::vector<Vector>& v) { v.push_back(unit(9)); }, false},
    };
    for (const auto& c : cases) {
        auto index = index_of({{text, 1000}, {"second passage", std::nullopt}}, hash);
        std::vector<Vector> vectors{unit(0), unit(1)};
        c.change(index, vectors);
        ASSERT_TRUE(embeddings::save_session_index(dir.path(), index, vectors)) << c.name;
        EXPECT_EQ(embeddings::index_is_current(dir.path(), text), c.current) << c.name;
    }
    // Five bytes are fewer than the eight of the header, so loading fails; the answer is a plain
    // false.
    dir.write("embeddings.bin", "short");
    EXPECT_FALSE(embeddings::index_is_current(dir.path(), text)) << "a load error";
    fs::remove(chunks);
    EXPECT_FALSE(embeddings::index_is_current(dir.path(), text)) << "no index";
}

TEST_F(IndexFiles, AFailedWriteIsIoAndAFailedFirstWriteLeavesTheOtherFileAlone) {
    const std::string text = "the budget review starts now";
    auto index = index_of({{text, std::nullopt}}, embeddings::transcript_hash(text));
    ASSERT_TRUE(embeddings::save_session_index(dir.path(), index, {unit(0)}));
    const auto old_vectors = testing_support::read_file(vectors);
    // chunks.json is written before embeddings.bin. The first round therefore stops before the
    // vectors are reached; the second stops with the new chunks.json already in place.
    for (const char* failing : {"chunks.json.tmp", "embeddings.bin.tmp"}) {
        // The hook is asked before each step: 0 lets it go on, an errno value makes it fail with
        // that error. It matches the .tmp name because each file is written under that name first,
        // which is why a failed write leaves the old file whole. It lasts for one round of the
        // loop.
        syncsafe::seam::Scoped fault([&](syncsafe::seam::Step step, const fs::path& p) {
            return step == syncsafe::seam::Step::Write && p.filename() == failing ? ENOSPC : 0;
        });
        auto r = embeddings::save_session_index(dir.path(), index_of({{"new", std::nullopt}, {"two", std::nullopt}}), {unit(5), unit(6)});
        ASSERT_FALSE(r) << failing;
        EXPECT_EQ(r.error().message(), "io: No space left on device");
        EXPECT_EQ(testing_support::read_file(vectors), old_vectors) << failing;
    }
    // Two new chunks now lie beside one old vector, and the saved transcript hash is not that of
    // this text either.
    EXPECT_FALSE(embeddings::index_is_current(dir.path(), text)) << "new chunks beside old vectors";
}

TEST_F(IndexFiles, APairTornBetweenItsWritesIsNotCurrent) {
    const std::string old_text = "the budget review starts now", new_text = "the budget review ends later";
    // Old and new index both have two passages, so the counts agree across a torn pair and cannot
    // give it away.
    auto two = [](const std::string& text) { return index_of({{text, std::nullopt}, {"second passage", std::nullopt}}, embeddings::transcript_hash(text)); };
    ASSERT_TRUE(embeddings::save_session_index(dir.path(), two(old_text), {unit(0), unit(1)}));
    {
        // The process dies after chunks.json: as many old vectors as new passages lie beside it.
        syncsafe::seam::Scoped killed([](syncsafe::seam::Step step, const fs::path& p) {
            return step == syncsafe::seam::Step::Write && p.filename() == "embeddings.bin.tmp" ? EIO : 0;
        });
        ASSERT_FALSE(embeddings::save_session_index(dir.path(), two(new_text), {unit(2), unit(3)}));
    }
    // For the new text the transcript hash, version, model and count all fit; the hash of the
    // vectors is what shows that they belong to the old index.
    EXPECT_FALSE(embeddings::index_is_current(dir.path(), new_text));
    // The old text fails earlier, because chunks.json already holds the new transcript's hash.
    EXPECT_FALSE(embeddings::index_is_current(dir.path(), old_text));
    // An index written before the vectors' hash was kept loads, and is rebuilt as not current.
    const std::string json = testing_support::read_file(chunks);
    // vectors_hash is the last key, so cutting from the comma before it and closing the object
    // again gives valid JSON without it.
    const auto at = json.find(",\n  \"vectors_hash\"");
    ASSERT_NE(at, std::string::npos);
    // Completes the pair first, so the vectors are the right ones for the chunks.json put back
    // below and the absent hash is the sole reason left for not being current.
    ASSERT_TRUE(embeddings::save_session_index(dir.path(), two(new_text), {unit(2), unit(3)}));
    dir.write("chunks.json", json.substr(0, at) + "\n}");
    auto loaded = embeddings::load_session_index(dir.path());
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->index.vectors_hash, std::nullopt);
    EXPECT_FALSE(embeddings::index_is_current(dir.path(), new_text));
}

}  // namespace
