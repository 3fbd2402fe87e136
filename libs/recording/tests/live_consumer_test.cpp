/*
 * Drives the live transcript consumers with hand-made events and checks what reaches the update
 * channel, the transcript file, the shared line pool and the behind tracker. The consumer tests
 * build a rig with a mic and a system consumer, feed it events one at a time, then call finish(),
 * which closes the event channels and collects the updates. Feeding order matters, since system
 * lines must be pooled before the mic line that repeats them. The last test drives the tracker
 * alone with a clock moved by hand.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "recording/live/live_consumer.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"

namespace {

using audio_engine::CaptureTrack;
using live_asr::LiveEvent;
using namespace recording::live_pipeline;

LiveEvent final_event(std::uint32_t start, std::uint32_t end, std::string text) {
    return LiveEvent{LiveEvent::Final{records::Segment{start, end, std::move(text), std::nullopt, std::nullopt}}};
}

// Words that differ in their first four letters, so the echo measure pairs only equal ones.
std::string words(int from, int count) {
    // The index is spelled in base 26: 0 gives "aaorn", 27 gives "bborn". Indexes must stay below
    // 676, or the first character leaves the alphabet.
    std::string out;
    for (int i = from; i < from + count; ++i) {
        if (!out.empty()) out += ' ';
        out += {static_cast<char>('a' + i / 26), static_cast<char>('a' + i % 26), 'o', 'r', 'n'};
    }
    return out;
}

// Both consumers of a session over one single-threaded context, sharing the pool and the writer.
struct ConsumerRig {
    asio::io_context ctx;
    testing_support::TempDir dir;
    std::shared_ptr<SystemLinePool> pool = std::make_shared<SystemLinePool>();
    std::shared_ptr<SharedTranscriptWriter> writer = std::make_shared<SharedTranscriptWriter>();
    std::shared_ptr<LevelHistory> mic_levels = std::make_shared<LevelHistory>();
    std::shared_ptr<TrackOffset> system_offset = std::make_shared<TrackOffset>(0);
    std::chrono::steady_clock::time_point now{};
    // Reads now on each call, so a test moves the tracker's time by assigning to now.
    std::shared_ptr<BehindTracker> tracker = std::make_shared<BehindTracker>([this] { return now; });
    LiveUpdateReceiver updates;
    live_asr::EventSender mic, system;

    ConsumerRig() {
        writer->writer = *recording::live_transcript::open_writer(dir / "live_transcript.jsonl");
        // The local utx ends with the constructor, which leaves the update channel's senders with
        // the two consumers.
        auto [utx, urx] = live_asr::make_channel<LiveUpdate>(ctx.get_executor(), kLiveUpdateCapacity);
        updates = std::move(urx);
        // The mic gets the levels that tests can fill and a private offset of zero. The system
        // track gets an empty history of its own and the offset that tests can change.
        mic = spawn(CaptureTrack::Mic, utx, mic_levels, std::make_shared<TrackOffset>(0));
        system = spawn(CaptureTrack::System, utx, std::make_shared<LevelHistory>(), system_offset);
    }
    live_asr::EventSender spawn(CaptureTrack track, const LiveUpdateSender& utx, std::shared_ptr<LevelHistory> levels,
                                std::shared_ptr<TrackOffset> offset) {
        auto [tx, rx] = live_asr::make_channel<LiveEvent>(ctx.get_executor(), live_asr::kEventCapacity);
        // The last input is a fixed clock, which is why the lines read back from the file carry 42
        // as their received time.
        ConsumerInputs in{track, std::move(rx), tracker, std::move(levels), pool, writer, utx, std::move(offset), {}, [] { return 42; }};
        asio::co_spawn(ctx, run_consumer(std::move(in)), asio::detached);
        return tx;
    }
    // Returns void because ASSERT_TRUE needs that. A failed send therefore ends this call but not
    // the calling test.
    void feed(live_asr::EventSender& to, LiveEvent event) {
        ASSERT_TRUE(to.try_send(std::move(event)));
        // Runs whatever is ready without blocking, so the consumer has handled this event before
        // the next one is fed. Tests rely on that to change the clock or look at shared state
        // between events.
        ctx.poll();
    }
    // Call it once, after the last feed: it gives up both senders, so nothing can be fed
    // afterwards.
    std::vector<LiveUpdate> finish() {
        // Both senders must go before run(), which returns only when no work is left. A consumer
        // still waiting for events would keep it from returning.
        mic.reset();
        system.reset();
        ctx.run();
        std::vector<LiveUpdate> out;
        while (auto u = updates.try_take()) out.push_back(std::move(*u));
        return out;
    }
    std::vector<recording::live_transcript::LiveTranscriptLine> file() {
        return *recording::live_transcript::read_lines(dir / "live_transcript.jsonl");
    }
};

TEST(LiveConsumer, QuietSpansSuppressFinalsByVoicedWindowCount) {
    struct Case {
        int voiced;
        std::uint32_t start;
        bool passes;
    };
    // With levels from 500 to 2400 ms, the voiced entries start at 1100. Two of them (1100, 1200)
    // do not save a final at 1000 to 1800, but a third at 1300 does. The last case has no voiced
    // entry and still passes: it starts at 200, before the first level at 500.
    for (const Case c : {Case{2, 1000, false}, Case{3, 1000, true}, Case{0, 200, true}}) {
        ConsumerRig rig;
        // Has to exist before the feed, since the suppression line is logged while the event is
        // handled.
        testing_support::LogLines log;
        for (int i = 0; i < 20; ++i) rig.mic_levels->entries.emplace_back(500 + 100 * i, i >= 6 && i < 6 + c.voiced ? 0.0125f : 0.01f);
        rig.feed(rig.mic, final_event(c.start, 1800, "we ship on friday"));
        const auto updates = rig.finish();
        // A suppressed final must be missing from both outputs, the update channel and the file.
        EXPECT_EQ(updates.size(), c.passes ? 1u : 0u) << c.voiced << " voiced, start " << c.start;
        EXPECT_EQ(rig.file().size(), c.passes ? 1u : 0u);
        if (!c.passes) {
            EXPECT_TRUE(log.contains("DEBUG recording::live_pipeline live: suppressed hallucination @1000ms: we ship on friday"));
        }
    }
}

TEST(LiveConsumer, MicFinalRepeatingPooledSystemLinesIsDroppedAtThreeQuarters) {
    struct Case {
        std::string system_text, mic_text;
        bool kept;
    };
    // 3 of 4 words heard on the system track: 0.75; 37 of 50: 0.74.
    for (const Case& c : {Case{words(0, 3), words(0, 4), false}, Case{words(0, 37), words(0, 50), true}}) {
        ConsumerRig rig;
        rig.feed(rig.system, final_event(1000, 3000, c.system_text));
        rig.feed(rig.mic, final_event(6000, 8000, c.mic_text));
        const auto updates = rig.finish();
        // Fatal on a wrong count, because the indexing below needs these elements.
        ASSERT_EQ(updates.size(), c.kept ? 2u : 1u);
        EXPECT_EQ(updates[0].track, CaptureTrack::System);
        if (c.kept) {
            EXPECT_EQ(updates[1].track, CaptureTrack::Mic);
        }
    }
}

TEST(LiveConsumer, PoolKeepsLinesUpTo40000MsOlder) {
    // Start and end both move by the same amount, so the distance is 40000 or 40001 ms whichever
    // of them is measured. The limit itself is still kept; one millisecond more drops the first
    // line.
    for (const std::uint32_t later : {40000u, 40001u}) {
        ConsumerRig rig;
        rig.feed(rig.system, final_event(1000, 2000, "first line here"));
        rig.feed(rig.system, final_event(1000 + later, 2000 + later, "second line here"));
        rig.finish();
        // The pool is shared between consumers, so its lines are read under its mutex even though
        // the context has finished.
        std::lock_guard lock(rig.pool->mutex);
        ASSERT_EQ(rig.pool->lines.size(), later == 40000 ? 2u : 1u);
        EXPECT_EQ(rig.pool->lines.back().second, "second line here");
    }
}

TEST(LiveConsumer, SystemOffsetMovesTimesInFileAndUpdate) {
    ConsumerRig rig;
    // Stored after the consumers were spawned, so it takes effect only if the offset is read when
    // an event arrives and not at start.
    rig.system_offset->store(12500);
    rig.feed(rig.system, final_event(1000, 2000, "Quarterly numbers are in."));
    rig.feed(rig.mic, LiveEvent{LiveEvent::PossibleMissedSpeech{3000, 4200}});
    const auto updates = rig.finish();
    ASSERT_EQ(updates.size(), 2u);
    const auto& f = std::get<LiveUpdateKind::Final>(updates[0].kind.value);
    // 1000 + 12500 = 13500 and 2000 + 12500 = 14500.
    EXPECT_EQ(std::pair(f.start_ms, f.end_ms), std::pair(13500u, 14500u));
    // The mic has its own zero offset, so its marker stays at 3000 to 4200.
    EXPECT_EQ(to_json(updates[1]), R"({"track":"mic","kind":{"type":"possible_missed_speech","start_ms":3000,"end_ms":4200}})");
    const auto lines = rig.file();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (recording::live_transcript::LiveTranscriptLine{CaptureTrack::System, 13500, 14500, "Quarterly numbers are in.",
                                                                        true, 42, recording::live_transcript::LiveLineKind::Final}));
    // A marker is written too, with empty text and final set to false, so a reader can tell it
    // from speech.
    EXPECT_EQ(lines[1], (recording::live_transcript::LiveTranscriptLine{CaptureTrack::Mic, 3000, 4200, "", false, 42,
                                                                        recording::live_transcript::LiveLineKind::PossibleMissedSpeech}));
}

TEST(LiveConsumer, InterimsAreSentButNeverWrittenAndErrorsAreShown) {
    ConsumerRig rig;
    rig.feed(rig.mic, LiveEvent{LiveEvent::Interim{records::Segment{10, 20, "Maybe", 0.5f, std::nullopt}}});
    rig.feed(rig.mic, LiveEvent{LiveEvent::Error{"decoder hiccup"}});
    // Checked before finish(), so the flag comes from handling the events and not from closing the
    // channels.
    EXPECT_TRUE(rig.tracker->produced);
    const auto updates = rig.finish();
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(to_json(updates[0]), R"({"track":"mic","kind":{"type":"interim","start_ms":10,"end_ms":20,"text":"Maybe","confidence":0.5}})");
    EXPECT_EQ(to_json(updates[1]), R"({"track":"mic","kind":{"type":"error","message":"decoder hiccup"}})");
    EXPECT_TRUE(rig.file().empty());
}

TEST(LiveConsumer, FallingBehindKeepsTheFirstInstantOfTheEpisode) {
    ConsumerRig rig;
    const auto t0 = rig.now;
    rig.feed(rig.mic, LiveEvent{LiveEvent::FallingBehind{}});
    // Moves the tracker's clock between the two events; a tracker that kept the latest instant
    // would report t0 + 10 s.
    rig.now += std::chrono::seconds(10);
    rig.feed(rig.mic, LiveEvent{LiveEvent::FallingBehind{}});
    EXPECT_EQ(rig.tracker->first_behind(), t0);
    // Falling behind is not output: it leaves produced unset and sends no update, whereas the
    // interim and the error in the test above set the flag.
    EXPECT_FALSE(rig.tracker->produced);
    EXPECT_TRUE(rig.finish().empty());
}

TEST(BehindTracker, SustainedAfter180WholeSecondsUnlessAGapOf60Ends) {
    std::chrono::steady_clock::time_point now{};
    BehindTracker tracker([&] { return now; });
    EXPECT_FALSE(tracker.is_sustained());
    // Records at 0, 30, up to 180 s. The 30 s gaps stay under the 60 s that end an episode, so it
    // still dates from 0.
    for (int s = 0; s <= 180; s += 30) {
        now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(s);
        tracker.record_behind();
    }
    // At 179.999 s only 179 whole seconds have passed, so the episode is not yet sustained; the
    // millisecond added back makes it 180.
    now -= std::chrono::milliseconds(1);
    EXPECT_FALSE(tracker.is_sustained());
    now += std::chrono::milliseconds(1);
    EXPECT_TRUE(tracker.is_sustained());
    // The last record was at 180 s and the clock now reads 240 s. A gap of exactly 60 s ends the
    // episode and clears its first instant.
    now += std::chrono::seconds(60);
    EXPECT_FALSE(tracker.is_sustained());
    EXPECT_FALSE(tracker.first_behind());
}

}  // namespace
