/*
 * Runs the real-time transcription task on an io_context pumped by hand, with a scripted engine
 * and a clock the test sets. A test builds the engine from a script, passes it to TaskRig, pushes
 * one-second chunks and then calls finish(), which closes the audio and returns the published
 * updates as JSON. Those updates show what the frontend would get, while the captured log shows
 * which decision the supervisor took after a failure. The engine's counters tell how many runs
 * were started and how much audio reached them.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "recording/live/realtime_task.hpp"
#include "testing/log_lines.hpp"

namespace {

using audio_engine::CaptureTrack;
using live_asr::LiveEvent;
using namespace recording::live_pipeline;
using namespace std::chrono_literals;

// The engine's reaction to one chunk. The text is the transcript for Final and the error message
// for Fail; Nothing, the default, consumes the chunk without sending an event.
struct Step {
    enum Kind { Nothing, Final, Behind, Fail, Succeed } kind = Nothing;
    std::string text;
};
// What run `run` does on its chunk `chunk`.
using Script = std::function<Step(int run, int chunk)>;

// Reads chunks and acts on each as the script says; finishes with one segment per final once its audio ends.
class ScriptedEngine final : public live_asr::LiveAsrEngine {
public:
    ScriptedEngine(std::string model, Script script) : model_(std::move(model)), script_(std::move(script)) {}
    std::string_view id() const override { return "scripted"; }
    std::string_view model() const override { return model_; }
    asio::awaitable<live_asr::RunResult> run(std::uint32_t, live_asr::AudioReceiver audio, live_asr::EventSender events) const override {
        // Numbered from 0, so a script can make a restarted run behave differently from the first.
        const int run = runs++;
        std::vector<records::Segment> finals;
        // The chunk index restarts at 0 in every run, whereas chunks_seen keeps adding up across
        // runs.
        for (int chunk = 0;; ++chunk) {
            auto next = audio.receive();
            std::optional<live_asr::AudioChunk> got = co_await std::move(next);
            // An empty result means the audio was closed, which is the normal way for a run to
            // end.
            if (!got) break;
            ++chunks_seen;
            const Step step = script_(run, chunk);
            // A failed run returns just the error; finals it collected are dropped here, though
            // their events have already been sent.
            if (step.kind == Step::Fail) co_return std::unexpected(step.text);
            // Returns success while audio may still be coming, which is how a test plays an engine
            // that ends early.
            if (step.kind == Step::Succeed) co_return finals;
            LiveEvent event;
            if (step.kind == Step::Final) {
                // The times are relative to the run and the same for each final, so any other
                // start time in a published update was added by the task.
                finals.push_back({0, 500, step.text, std::nullopt, std::nullopt});
                event.value = LiveEvent::Final{finals.back()};
            } else if (step.kind == Step::Behind) {
                event.value = LiveEvent::FallingBehind{};
            } else {
                continue;
            }
            auto sent = events.send(std::move(event));
            co_await std::move(sent);
        }
        co_return finals;
    }
    // Mutable because run() is const in the engine interface, yet has to count its calls.
    mutable int runs = 0;
    mutable int chunks_seen = 0;

private:
    std::string model_;
    Script script_;
};

struct TaskRig {
    asio::io_context ctx;
    // The task reads its clock through a lambda that captures this rig, so changing the field
    // moves the task's time, and the rig must stay in place while the task lives.
    std::chrono::steady_clock::time_point now{};
    live_asr::AudioSender input;
    LiveUpdateReceiver updates;

    TaskRig(EngineRef primary, std::vector<EngineRef> fallbacks) {
        // Unbounded, so that try_send in chunk() can't be turned down for lack of room.
        auto [itx, irx] = live_asr::make_channel<live_asr::AudioChunk>(ctx.get_executor(), live_asr::kUnbounded);
        input = std::move(itx);
        auto [utx, urx] = live_asr::make_channel<LiveUpdate>(ctx.get_executor(), kLiveUpdateCapacity);
        updates = std::move(urx);
        RealtimeInputs in{CaptureTrack::Mic, 16000, std::move(primary), std::move(fallbacks), std::move(irx), nullptr, std::move(utx),
                          nullptr, nullptr, nullptr, nullptr, [this] { return now; }, [] { return 0; }};
        asio::co_spawn(ctx, run_realtime_task(std::move(in)), asio::detached);
        // Lets the task start before the first chunk is pushed.
        ctx.poll();
    }
    void chunk() {
        // The samples are all zero: the script decides by run and chunk index, not by sound. At
        // 16000 Hz, 16000 samples make one second.
        input.try_send(live_asr::AudioChunk(16000, 0));  // one second
        ctx.poll();
    }
    // Dropping the sender ends the audio, which lets the task finish. run_for returns as soon as
    // no work is left, so the 60 s only bound a task that hangs. Updates are taken out after that,
    // in the order they were published.
    std::vector<std::string> finish() {
        input.reset();
        ctx.run_for(60s);
        std::vector<std::string> out;
        while (auto u = updates.try_take()) out.push_back(to_json(*u));
        return out;
    }
};

// Segments from the script last 500 ms, so a start of 2000 gives an end of 2500. The text goes in
// unescaped and must not contain quotes or backslashes.
std::string final_json(std::uint32_t start, const std::string& text) {
    return fmt::format(R"({{"track":"mic","kind":{{"type":"final","start_ms":{},"end_ms":{},"text":"{}","confidence":null}}}})", start,
                       start + 500, text);
}
std::string error_json(std::string_view message) {
    return fmt::format(R"({{"track":"mic","kind":{{"type":"error","message":"{}"}}}})", message);
}
std::string label_json(std::string_view model) {
    return fmt::format(R"({{"track":"mic","kind":{{"type":"engine_switched","model":"{}"}}}})", model);
}

// The primary is the real SpeechAnalyzer engine, which fails here because it needs macOS; the test
// therefore expects another platform.
TEST(LiveSupervisor, FailingPrimarySwitchesToTheFallback) {
    testing_support::LogLines log;
    auto fallback = std::make_shared<ScriptedEngine>("Fallback Model", [](int, int) { return Step{}; });
    TaskRig rig(std::make_shared<live_asr::SpeechAnalyzerEngine>(), {fallback});
    rig.chunk();
    rig.chunk();
    EXPECT_EQ(rig.finish(), (std::vector<std::string>{error_json("Apple SpeechAnalyzer failed to transcribe \xe2\x80\x94 switching to Fallback Model."),
                                                     label_json("Fallback Model")}));
    EXPECT_TRUE(log.contains(
        "WARN recording::live_pipeline live supervisor (Mic): backend speechanalyzer failed (SpeechAnalyzer is macOS-only) \xe2\x86\x92 TryNext"));
    EXPECT_EQ(fallback->runs, 1);
    // Both chunks reach the fallback, so the failed primary cost the track no audio.
    EXPECT_EQ(fallback->chunks_seen, 2);
    EXPECT_TRUE(log.contains("INFO recording::live_pipeline live pipeline: client.run() for Mic returned Ok(0 segments)"));
}

// Run 0 takes chunks 0 and 1, two seconds, before it fails. Run 1 then reports its final at 0 to
// 500 ms, and the task shifts it to 2000 to 2500 ms on the track. The first failure appears in the
// log alone; the second one publishes the error and the "off" label.
TEST(LiveSupervisor, EngineThatProducedRunsOnceMoreSilentlyAndKeepsTheTrackTimeline) {
    testing_support::LogLines log;
    auto engine = std::make_shared<ScriptedEngine>("Only Model", [](int run, int chunk) {
        if (chunk == 0) return Step{Step::Final, run == 0 ? "first words here" : "second words here"};
        return Step{Step::Fail, "decoder lost"};
    });
    TaskRig rig(engine, {});
    rig.chunk();
    rig.chunk();  // run 0 fails after two seconds of audio
    rig.chunk();
    rig.chunk();  // run 1 fails too
    rig.chunk();
    EXPECT_EQ(rig.finish(), (std::vector<std::string>{final_json(0, "first words here"), final_json(2000, "second words here"),
                                                     error_json(kRecordOnlyMessage), label_json("off")}));
    EXPECT_TRUE(log.contains("WARN recording::live_pipeline live supervisor (Mic): backend scripted failed (decoder lost) \xe2\x86\x92 RestartSame"));
    EXPECT_TRUE(log.contains("WARN recording::live_pipeline live supervisor (Mic): backend scripted failed (decoder lost) \xe2\x86\x92 RecordOnly"));
    EXPECT_EQ(engine->runs, 2);
    // Two chunks per run; the fifth finds no engine running and is not transcribed.
    EXPECT_EQ(engine->chunks_seen, 4);
}

// The engine reports falling behind on each chunk, first at 0 s. Chunks at 0, 30, 60, 90, 120 and
// 150 s make six that are still tolerated; the one at 180 s completes the limit.
TEST(LiveSupervisor, SustainedFallingBehindClosesTheAudioAfter180Seconds) {
    testing_support::LogLines log;
    auto engine = std::make_shared<ScriptedEngine>("Slow Model", [](int, int) { return Step{Step::Behind, {}}; });
    TaskRig rig(engine, {});
    for (int s = 0; s <= 150; s += 30) {
        rig.now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(s);
        rig.chunk();
    }
    EXPECT_EQ(engine->chunks_seen, 6);
    rig.now = std::chrono::steady_clock::time_point{} + 180s;
    rig.chunk();  // the first chunk at 180 s closes the engine's audio
    rig.now += 30s;
    rig.chunk();
    // The chunk at 180 s was still delivered, the one at 210 s was not: 6 + 1 = 7.
    EXPECT_EQ(engine->chunks_seen, 7);
    EXPECT_EQ(rig.finish(), (std::vector<std::string>{error_json(kPausedMessage), label_json("off")}));
    EXPECT_TRUE(log.contains("WARN recording::live_pipeline live supervisor (Mic): demoting to record-only \xe2\x80\x94 sustained falling-behind"));
}

// The engine succeeds on its first chunk while audio is still coming. That is no failure, so the
// user sees the "off" label without an error, and the second chunk never reaches the engine.
TEST(LiveSupervisor, EarlyEndTurnsTheTrackOffWithoutAnError) {
    testing_support::LogLines log;
    auto engine = std::make_shared<ScriptedEngine>("Brief Model", [](int, int) { return Step{Step::Succeed, {}}; });
    TaskRig rig(engine, {});
    rig.chunk();
    rig.chunk();
    EXPECT_EQ(rig.finish(), (std::vector<std::string>{label_json("off")}));
    EXPECT_TRUE(log.contains("WARN recording::live_pipeline live supervisor (Mic): backend ended early; record-only remainder"));
    EXPECT_EQ(engine->chunks_seen, 1);
}

TEST(LiveSupervisor, NormalStopLogsTheSegmentsOfTheLastRun) {
    testing_support::LogLines log;
    auto engine = std::make_shared<ScriptedEngine>("Good Model", [](int, int chunk) {
        // The third chunk yields no event, so the logged count of 2 comes from the segments
        // returned, not from the chunks read.
        return chunk < 2 ? Step{Step::Final, chunk == 0 ? "one two three" : "four five six"} : Step{};
    });
    TaskRig rig(engine, {});
    rig.chunk();
    rig.chunk();
    rig.chunk();
    const auto updates = rig.finish();
    // Just the two finals: a normal stop publishes neither an error nor an "off" label.
    EXPECT_EQ(updates.size(), 2u);
    EXPECT_TRUE(log.contains("INFO recording::live_pipeline live pipeline: client.run() for Mic returned Ok(2 segments)"));
}

}  // namespace
