// Transcript polish against a loopback provider through the real chat client: batches per chunk
// with speech, masked results, what is sent, the files written, the pool's bound of five requests
// in flight, and the answers that keep a chunk's text.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "app_core/commands/pipeline/polish.hpp"
#include "app_core/commands/common/registry.hpp"
#include "records/transcript.hpp"
#include "support/provider_session.hpp"
#include "testing/log_lines.hpp"

namespace {

namespace pl = app_core::commands::pipeline;
namespace fs = std::filesystem;
using records::ProviderConfig;
using records::ProviderKind;
using Json = nlohmann::json;

// The end time of 500 and speaker 3 are fixed so that a test can check that polishing replaces the
// text and leaves the segment's other values alone.
records::Segment seg(std::string text) { return {0, 500, std::move(text), 0.5f, 3u}; }

// CHUNKS chunks of one mic segment each; the positions in EMPTY hold no segments.
records::SessionTranscript transcript(std::size_t chunks, std::vector<std::size_t> empty = {}) {
    records::SessionTranscript t;
    t.schema_version = 1;
    t.session_id = "s1";
    for (std::size_t c = 0; c < chunks; ++c) {
        records::ChunkTranscript ct;
        // Indexes start at 1, but the texts and the log lines use the position from 0: the chunk
        // at position 1 has index 2 and says "um hello chunk 1".
        ct.chunk_index = static_cast<std::uint32_t>(c + 1);
        const bool silent = std::ranges::find(empty, c) != empty.end();
        // A silent chunk keeps its mic track with an empty segment list, so the chunks after it
        // keep their positions.
        ct.tracks.push_back({records::TrackKind::mic, "chunks/mic.wav", silent ? std::vector<records::Segment>{} : std::vector{seg("um hello chunk " + std::to_string(c))}});
        ct.tracks.push_back({records::TrackKind::system, "chunks/system.wav", {}});
        t.chunks.push_back(std::move(ct));
    }
    return t;
}

// Sets up session "s1" with a stored provider that points at the fake server, and a transcript as
// the polish's input. run() goes through the real polish_transcript, and stored() parses the file
// again, so the tests compare what reached the disk and not a copy in memory.
struct Polish : app_core_test::ProviderSession {
    // The old heading lets a test tell a rewritten transcript.md from one that was left alone.
    Polish(const records::SessionTranscript& t) : ProviderSession("# old\n") {
        store(ProviderKind::ollama, ProviderConfig{std::nullopt, "stored-model", fake.base_url()});
        write("transcript.dedup.json", *t.to_json_pretty());
    }
    std::expected<pl::PolishStats, app_core::error::AppError> run(std::optional<ProviderKind> kind = ProviderKind::ollama) {
        return pl::polish_transcript(app, vault, {"s1", kind, std::nullopt});
    }
    records::SessionTranscript stored() const { return *records::SessionTranscript::deserialize(read("transcript.dedup.json")); }
};

// The texts are JSON inside JSON: the object is dumped to a string, which becomes the content of
// the chat reply. For {"Fine."} that content is {"cleaned":["Fine."]}.
testing_support::FakeReply cleaned(const Json& texts) { return testing_support::openai_chat_reply(Json{{"cleaned", texts}}.dump()); }

TEST(PolishTranscript, MiddleChunkWithoutSpeechGivesTwoBatchesAndMaskedTexts) {
    auto t = transcript(3, {1});
    t.chunks[2].tracks[1].segments.push_back(seg("they said hi"));
    Polish s(t);
    // Both batches get this same reply. Chunk 0 has one segment and uses only the first text;
    // chunk 2 has a mic and a system segment and uses both. That makes 1 + 2 = 3 polished, and the
    // spare text does not fail the first batch.
    s.fake.on("POST", "/v1/chat/completions", {cleaned({"Well, shit.", "Well, shit."})});
    auto stats = s.run();
    ASSERT_TRUE(stats) << stats.error().message();
    EXPECT_EQ(pl::polish_stats_json(*stats), R"({"batches":2,"segments_polished":3,"segments_unchanged":0,"failed_batches":0})");
    const auto sent = s.fake.requests();
    ASSERT_EQ(sent.size(), 2u);
    std::string prompts;
    // The prompts are joined before searching, so the checks do not depend on which batch reached
    // the server first.
    for (const auto& r : sent) prompts += Json::parse(r.body)["messages"][1]["content"].get<std::string>();
    EXPECT_NE(prompts.find("um hello chunk 0"), std::string::npos);
    EXPECT_NE(prompts.find("they said hi"), std::string::npos);
    EXPECT_EQ(prompts.find("chunk 1"), std::string::npos);

    const auto after = s.stored();
    EXPECT_EQ(after.chunks[0].tracks[0].segments[0].text, "Well, s***.");
    EXPECT_EQ(after.chunks[2].tracks[1].segments[0].text, "Well, s***.");
    EXPECT_EQ(after.chunks[2].tracks[1].segments[0].speaker_id, 3u);
    EXPECT_EQ(after.chunks[2].tracks[1].segments[0].end_ms, 500u);
    // The Markdown is searched for a capital S while the stored JSON has "s***", so the two files
    // do not carry the text letter for letter alike.
    EXPECT_NE(s.read("transcript.md").find("S***."), std::string::npos) << s.read("transcript.md");
    EXPECT_EQ(s.read("transcript.md").find("# old"), std::string::npos);
    EXPECT_FALSE(fs::exists(s.folder / "transcript.dedup.json.tmp"));

    // A second run finds nothing left to change.
    auto again = s.run();
    ASSERT_TRUE(again);
    // The provider answers with the unmasked word again, yet all three count as unchanged: the
    // comparison is with the masked text, which is already stored.
    EXPECT_EQ(pl::polish_stats_json(*again), R"({"batches":2,"segments_polished":0,"segments_unchanged":3,"failed_batches":0})");
}

TEST(PolishTranscript, FailedRequestAndShortAnswerKeepTheirText) {
    Polish s(transcript(1));
    testing_support::LogLines log;
    s.fake.on("POST", "/v1/chat/completions", {testing_support::status_reply(500, "boom")});
    auto failed = s.run();
    ASSERT_TRUE(failed) << failed.error().message();
    // A failed request does not fail the run. Its batch counts in both batches and failed_batches,
    // but its segments count neither as polished nor as unchanged.
    EXPECT_EQ(pl::polish_stats_json(*failed), R"({"batches":1,"segments_polished":0,"segments_unchanged":0,"failed_batches":1})");
    EXPECT_EQ(log.matching("polish chunk-pos 0: ").size(), 1u);
    EXPECT_EQ(s.stored().chunks[0].tracks[0].segments[0].text, "um hello chunk 0");

    // The polisher answers one text per segment, filling an entry the provider left out with the
    // segment's own text, so a short answer keeps that segment unchanged.
    s.fake.on("POST", "/v1/chat/completions", {cleaned(Json::array())});
    auto short_answer = s.run();
    ASSERT_TRUE(short_answer);
    EXPECT_EQ(pl::polish_stats_json(*short_answer), R"({"batches":1,"segments_polished":0,"segments_unchanged":1,"failed_batches":0})");
}

TEST(PolishTranscript, LengthMismatchFromThePolisherKeepsTheChunk) {
    Polish s(transcript(2));
    testing_support::LogLines log;
    auto services = std::make_shared<pl::Services>(pl::production_services());
    // The real polisher fills up short answers, so a wrong length can only be produced by
    // replacing it. Each batch here is one chunk with one segment: the text ending in "1" gets no
    // answer for its one item, the other gets exactly one.
    services->polish_segments = [](summarize::chat::ChatBackend&, const std::vector<pl::PolishItem>& items)
        -> std::expected<std::vector<std::string>, std::string> {
        if (items[0].text.ends_with("1")) return std::vector<std::string>{};
        return std::vector<std::string>{"Hello."};
    };
    app_core::commands::pipeline::set_services(s.app, services);
    auto stats = s.run();
    ASSERT_TRUE(stats);
    EXPECT_EQ(pl::polish_stats_json(*stats), R"({"batches":2,"segments_polished":1,"segments_unchanged":0,"failed_batches":1})");
    EXPECT_TRUE(log.contains("WARN app_core::commands::pipeline polish chunk-pos 1: length mismatch — keeping raw"));
    EXPECT_EQ(s.stored().chunks[1].tracks[0].segments[0].text, "um hello chunk 1");
}

TEST(PolishTranscript, AtMostFiveRequestsInFlight) {
    Polish s(transcript(7));
    testing_support::FakeReply stalled = cleaned({"Fine."});
    // Replies are held back until release_stalls(), so requests pile up until the pool is full.
    stalled.stall = testing_support::FakeReply::Stall::BeforeHeaders;
    s.fake.on("POST", "/v1/chat/completions", {stalled});
    std::atomic<int> in_flight{0}, most{0};
    auto services = std::make_shared<pl::Services>(pl::production_services());
    // real copies the production function before the assignment replaces it; calling
    // services->polish_segments from inside would call this wrapper again.
    services->polish_segments = [&, real = services->polish_segments](summarize::chat::ChatBackend& backend, const std::vector<pl::PolishItem>& items) {
        const int now = ++in_flight;
        // Raises most to now unless it is already as high. With most at 3 and now at 5, if another
        // thread stores 4 first, the exchange fails, seen becomes 4 and the next round stores 5.
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        auto out = real(backend, items);
        --in_flight;
        return out;
    };
    app_core::commands::pipeline::set_services(s.app, services);
    std::promise<std::expected<pl::PolishStats, app_core::error::AppError>> done;
    // The run blocks on the held replies, so it needs its own thread while this one waits, checks
    // and releases them.
    s.helper = std::jthread([&] { done.set_value(s.run()); });
    ASSERT_TRUE(s.fake.wait_for_requests(5));
    // The counter goes up before a request is sent, so five requests at the server mean five calls
    // inside the wrapper, with two of the seven batches still to come.
    EXPECT_EQ(in_flight.load(), 5);
    s.fake.release_stalls();
    auto stats = done.get_future().get();
    ASSERT_TRUE(stats) << stats.error().message();
    EXPECT_EQ(stats->batches, 7u);
    EXPECT_EQ(stats->segments_polished, 7u);
    // Read after the run has ended, so it also covers the last two batches: a sixth call
    // overlapping at any moment would have left 6 here.
    EXPECT_EQ(most.load(), 5);
    EXPECT_EQ(s.fake.request_count(), 7u);
}

TEST(PolishTranscript, SkipsAndRefusals) {
    Polish s(transcript(1));
    const std::string before = s.read("transcript.dedup.json");
    // Without a provider the polish is skipped, which is a success with zero counts and leaves the
    // file byte for byte as it was.
    auto skipped = s.run(std::nullopt);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(pl::polish_stats_json(*skipped), R"({"batches":0,"segments_polished":0,"segments_unchanged":0,"failed_batches":0})");
    EXPECT_EQ(s.read("transcript.dedup.json"), before);

    fs::remove(s.folder / "transcript.dedup.json");
    // The same content under transcript.json shows that this file is not read in place of the
    // missing one.
    s.write("transcript.json", before);
    auto missing = s.run();
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("config: read transcript.dedup.json: ")) << missing.error().message();

    auto no_session = pl::polish_transcript(s.app, s.vault, {"nope", ProviderKind::ollama, std::nullopt});
    ASSERT_FALSE(no_session);
    EXPECT_EQ(no_session.error().kind(), app_core::error::ErrorKind::SessionNotFound);

    // Comes last because the vault stays locked afterwards. The deduplicated transcript is still
    // missing here, so the answer VaultLocked also shows that the lock is checked before the file
    // is read.
    s.vault.clear_keys();
    auto locked = s.run();
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().kind(), app_core::error::ErrorKind::VaultLocked);
}

TEST(PolishTranscript, TheCommandAnswersTheCounts) {
    Polish s(transcript(1));
    s.fake.on("POST", "/v1/chat/completions", {cleaned({"Hello there."})});
    app_core::events::EventBus bus;
    app_core::commands::Context ctx{s.app, s.vault, bus, nullptr, {}};
    auto answer = app_core::commands::run_command("polish", ctx, {{"req", {{"session_id", "s1"}, {"provider", "ollama"}, {"model", "ignored"}}}});
    ASSERT_TRUE(answer) << answer.error().dump();
    EXPECT_EQ(app_core::commands::answer_value(*answer).dump(),
              R"({"batches":1,"segments_polished":1,"segments_unchanged":0,"failed_batches":0})");
    // The model named in the request is not used; the one stored with the provider is sent.
    EXPECT_EQ(Json::parse(s.fake.requests()[0].body)["model"], "stored-model");
}

}  // namespace
