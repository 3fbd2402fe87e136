// The edges of speech: the end (quiet after speech, at least the hangover long, once per stretch of
// speech) and the start (speech after quiet of the hangover, whose first words are due once it has gone
// on for the first-words span without a pass).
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

// Cases: {ms, level} stretches, a pass after the listed stretch index (-1: none), and whether the first
// words are due at the end.
TEST(SpeechEnd, FirstWordsAreDueOnceSpeechAfterQuietHasGoneOnForTheirSpan) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, float>> audio;
        int pass_after;
        bool due;
    };
    const std::vector<Case> cases{
        {"quiet only", {{3000, 0.0f}}, -1, false},
        {"speech from the first sample", {{3000, 0.1f}}, -1, false},
        {"after 500 ms of quiet, 699 ms of speech", {{500, 0.0f}, {699, 0.1f}}, -1, false},
        {"after 500 ms of quiet, 700 ms of speech", {{500, 0.0f}, {700, 0.1f}}, -1, true},
        {"after 499 ms of quiet", {{499, 0.0f}, {2000, 0.1f}}, -1, false},
        {"a pause shorter than the hangover", {{1000, 0.1f}, {400, 0.0f}, {2000, 0.1f}}, -1, false},
        {"a pause of the hangover", {{1000, 0.1f}, {500, 0.0f}, {700, 0.1f}}, -1, true},
        {"the speech's span counts its quiet gaps", {{600, 0.0f}, {300, 0.1f}, {300, 0.0f}, {100, 0.1f}}, -1, true},
        {"a pass takes them", {{600, 0.0f}, {800, 0.1f}}, 1, false},
        {"a pass before the span takes them", {{600, 0.0f}, {300, 0.1f}, {2000, 0.1f}}, 1, false},
        {"a pass, then speech after quiet again", {{600, 0.0f}, {800, 0.1f}, {600, 0.0f}, {700, 0.1f}}, 1, true},
    };
    for (const auto& c : cases) {
        SpeechEnd speech;
        for (std::size_t i = 0; i < c.audio.size(); ++i) {
            speech.observe(ms_of(c.audio[i].first, c.audio[i].second));
            if (static_cast<int>(i) == c.pass_after) speech.passed();
        }
        EXPECT_EQ(speech.first_words_due(), c.due) << c.name;
    }
}

// Within one chunk: the quiet before the loud sample and the span after it are counted to the sample.
TEST(SpeechEnd, TheStartIsFoundInsideAChunk) {
    SpeechEnd speech;
    speech.observe(ms_of(400, 0.0f));
    auto chunk = ms_of(200, 0.0f);
    for (std::size_t i = 100 * 16; i < chunk.size(); ++i) chunk[i] = 0.1f;  // loud after 400 + 100 ms of quiet
    speech.observe(chunk);
    speech.observe(ms_of(599, 0.1f));
    EXPECT_FALSE(speech.first_words_due());  // 100 + 599 ms of speech
    speech.observe(std::vector<float>(16, 0.1f));
    EXPECT_TRUE(speech.first_words_due());
}

}  // namespace
