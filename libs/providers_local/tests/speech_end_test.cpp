// The end of speech: quiet after speech, at least the hangover long, once per stretch of speech.
#include <gtest/gtest.h>

#include <vector>

#include "providers_local/streaming/speech_end.hpp"
#include "providers_local/streaming/transcriber.hpp"

namespace {

using providers_local::streaming::speech_end::SpeechEnd;
constexpr float kGate = providers_local::streaming::transcriber::GATE_PEAK;

std::vector<float> ms_of(std::int64_t ms, float value) { return std::vector<float>(static_cast<std::size_t>(ms * 16), value); }

TEST(SpeechEnd, QuietOfTheHangoverAfterSpeechIsDueOnce) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, float>> audio;  // {ms, level}
        bool due;
    };
    const std::vector<Case> cases{
        {"quiet only", {{2000, 0.0f}}, false},
        {"speech then 499 ms", {{1000, 0.1f}, {499, 0.0f}}, false},
        {"speech then 500 ms", {{1000, 0.1f}, {500, 0.0f}}, true},
        {"at the gate is speech", {{1000, 0.1f}, {500, kGate}}, false},
        {"just below the gate is quiet", {{1000, 0.1f}, {500, kGate * 0.99f}}, true},
        {"a pause, then speech again", {{1000, 0.1f}, {400, 0.0f}, {100, -0.1f}, {400, 0.0f}}, false},
    };
    for (const auto& c : cases) {
        SpeechEnd end;
        for (const auto& [ms, level] : c.audio) end.observe(ms_of(ms, level));
        EXPECT_EQ(end.due(), c.due) << c.name;
    }
}

TEST(SpeechEnd, AfterAFlushTheNextEndNeedsSpeechAgain) {
    SpeechEnd end;
    end.observe(ms_of(1000, 0.1f));
    end.observe(ms_of(600, 0.0f));
    ASSERT_TRUE(end.due());
    end.flushed();
    end.observe(ms_of(3000, 0.0f));
    EXPECT_FALSE(end.due());
    // The quiet is counted from the last loud sample, wherever a chunk ends.
    auto chunk = ms_of(100, 0.0f);
    chunk.front() = 0.1f;
    end.observe(chunk);
    end.observe(ms_of(400, 0.0f));
    EXPECT_FALSE(end.due());  // 499 ms after the loud sample
    end.observe(std::vector<float>(16, 0.0f));
    EXPECT_TRUE(end.due());
}

}  // namespace
