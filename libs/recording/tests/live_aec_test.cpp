/*
 * Drives the live echo canceller without audio devices or real time, from its parts up to the
 * whole. AecAlignment and Starvation are first checked alone, as plain state fed with numbers. The
 * LiveAec tests then push 20 ms frames of a system and a mic stream through a Fixture, whose
 * hand-moved clock the canceller reads, and look at the returned samples, the counters, the
 * notices and the log. Within a step the system frame goes in before the mic frame, because mic
 * samples wait for their reference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "recording/live/live_aec.hpp"
#include "testing/log_lines.hpp"

namespace {

using namespace std::chrono_literals;
using recording::live_pipeline::AecAlignment;
using recording::live_pipeline::LiveAec;
using recording::live_pipeline::Starvation;
using Instant = std::chrono::steady_clock::time_point;

constexpr std::uint64_t kT0 = 5'000'000'000;  // host clock at stream position 0 of both tracks

// One call of offer_estimate and what must follow: how many estimates are then held as accepted,
// and whether the offset in use moved.
struct Estimate {
    std::int64_t offset;
    float ratio;
    std::size_t accepted_after;
    bool applied;
};

struct EstimateCase {
    const char* name;
    std::vector<Estimate> steps;
    std::int64_t acoustic_after;
};

// Each case starts from a fresh alignment at offset 0, and its steps build on each other. A
// refused estimate still counts as the last raw one: 500 at ratio 4.9 is turned down, yet it lets
// 820 at ratio 5 through. In the last case the fourth estimate pushes out the 100, leaving 900,
// 200 and 300. Their median of 300 is only 100 away from the 200 in use, so nothing moves.
TEST(AecAlignment, EstimateAcceptanceAndMedian) {
    const float nan = std::nanf("");
    const std::vector<EstimateCase> cases = {
        {"ratio 10 accepted alone; the first never moves", {{500, 10.0f, 1, false}, {500, 10.0f, 2, true}}, 500},
        {"ratio 5 within 320 of the last raw estimate", {{500, 4.9f, 0, false}, {820, 5.0f, 1, false}, {820, 5.0f, 2, true}}, 820},
        {"ratio 5 at 321 refused", {{500, 4.9f, 0, false}, {821, 5.0f, 0, false}}, 0},
        {"ratio 5 without an earlier estimate refused", {{500, 5.0f, 0, false}}, 0},
        {"NaN below both thresholds", {{500, nan, 0, false}, {500, nan, 0, false}}, 0},
        {"median exactly 160 away keeps the offset", {{160, 10.0f, 1, false}, {160, 10.0f, 2, false}}, 0},
        {"median 161 away moves it", {{161, 10.0f, 1, false}, {161, 10.0f, 2, true}}, 161},
        {"median of three, oldest dropped beyond three",
         {{100, 10.0f, 1, false}, {900, 10.0f, 2, true}, {200, 10.0f, 3, true}, {300, 10.0f, 3, false}},
         200},
    };
    for (const auto& c : cases) {
        AecAlignment a;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& s = c.steps[i];
            EXPECT_EQ(a.offer_estimate(s.offset, s.ratio), s.applied) << c.name << " step " << i;
            EXPECT_EQ(a.accepted.size(), s.accepted_after) << c.name << " step " << i;
        }
        EXPECT_EQ(a.acoustic_offset, c.acoustic_after) << c.name;
    }
}

TEST(AecAlignment, ReanchorsOnTheTwentyFifthMisalignedFrame) {
    testing_support::LogLines log;
    AecAlignment a;
    a.acoustic_offset = -500;
    const std::uint64_t end = 100000;
    // With the offset of -500 the 160-sample window starts at 100100 and ends at 100260, past the
    // end at 100000.
    const std::uint64_t misaligned = end + 600;  // aligned window lies past the ring's end
    const std::uint64_t aligned = end - 2000 + 500;
    for (int i = 0; i < 24; ++i) a.check_reference(misaligned, end);
    EXPECT_EQ(a.out_of_window, 24u);
    // A single frame that fits clears the count, so the 25 misaligned frames have to come in a
    // row. The 24 after it still get the old offset.
    EXPECT_EQ(a.check_reference(aligned, end), aligned - 500);
    EXPECT_EQ(a.out_of_window, 0u);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(a.check_reference(misaligned, end), misaligned - 500);
    EXPECT_TRUE(log.matching("re-anchored").empty());
    // The 25th: the window now ends 1600 samples before the newest reference sample.
    const std::uint64_t a25 = a.check_reference(misaligned, end);
    // The window starts at 100000 - 1600 - 160 = 98240, which is 2360 before the frame's own
    // position. The acoustic part stays at -500, so the clock part takes up the other -1860.
    EXPECT_EQ(a25 + 160, end - 1600);
    EXPECT_EQ(a.total(), static_cast<std::int64_t>(a25) - static_cast<std::int64_t>(misaligned));
    EXPECT_EQ(a.acoustic_offset, -500);
    EXPECT_EQ(a.out_of_window, 0u);
    EXPECT_EQ(log.matching("live AEC: reference clock re-anchored (offset -500 \xe2\x86\x92 -2360 samples)").size(), 1u);
    // More than 2 s behind the newest sample counts as misaligned too.
    AecAlignment b;
    // At offset 0 this window ends 32001 samples before the newest one, a sample over 2 s at 16
    // kHz. The next call sits exactly on the limit, counts as aligned and clears the count.
    b.check_reference(end - 160 - 32001, end);
    EXPECT_EQ(b.out_of_window, 1u);
    b.check_reference(end - 160 - 32000, end);
    EXPECT_EQ(b.out_of_window, 0u);
}

TEST(AecAlignment, ClockMappingWithinOneSecond) {
    AecAlignment a;
    // Mic at position 16000 stamped 1 s; system at position 48000 stamped 1.5 s: the system stream holds
    // what the mic heard at 1 s at 48000 - 8000.
    a.map_clock(16000, {1'000'000'000, 16000}, recording::live_pipeline::StreamAnchor{1'500'000'000, 48000});
    // The system stamp is 0.5 s later than the mic's, which is 8000 samples to step back.
    EXPECT_EQ(a.divergence, -8000);
    EXPECT_EQ(a.base_offset, 48000 - 16000 - 8000);
    // These stamps are 1 s and 1 ns apart, just over the limit, so the mapping from the call
    // before stays.
    a.map_clock(16000, {1'000'000'000, 16000}, recording::live_pipeline::StreamAnchor{2'000'000'001, 48000});
    EXPECT_EQ(a.base_offset, 24000);  // more than 1 s apart: unchanged
    EXPECT_EQ(a.aligned(3), 24003u);
    a.base_offset = -10;
    // -10 + 3 would be negative, and an unsigned position must not wrap round to a huge one.
    EXPECT_EQ(a.aligned(3), 0u);  // saturates at 0
}

// Underruns every 10 ms over the given spans (ms); a span marked `found` has reference frames instead.
struct Span {
    // The end is exclusive: a span from 0 to 10000 has its last underrun at 9990.
    std::int64_t from, to;
    bool found = false;
};

// One Starvation lives through all the spans, so what one leaves behind carries into the next. An
// entry is added only when a call answers true, which is when a notice is due.
std::vector<std::pair<std::int64_t, bool>> starve(const std::vector<Span>& spans) {
    Starvation s;
    std::vector<std::pair<std::int64_t, bool>> notices;  // (ms, lost)
    for (const auto& span : spans)
        for (std::int64_t t = span.from; t < span.to; t += 10) {
            if (span.found ? s.reference_found() : s.underrun(Instant{} + std::chrono::milliseconds(t)))
                notices.emplace_back(t, !span.found);
        }
    return notices;
}

TEST(Starvation, LostAfterThirtySecondsAndAPauseRestartsTheCount) {
    using N = std::vector<std::pair<std::int64_t, bool>>;
    // The span runs on to 40000, yet the loss is reported once, 30 s after the first underrun.
    EXPECT_EQ(starve({{0, 40000}}), (N{{30000, true}}));
    // A 6 s pause restarts the count; a pause of exactly 5 s does not.
    EXPECT_EQ(starve({{0, 10000}, {15990, 50000}}), (N{{45990, true}}));
    // From 9990 to 14990 is exactly 5000 ms, so the count still runs from 0. In the case above the
    // gap is 6000 ms, and 15990 + 30000 gives 45990.
    EXPECT_EQ(starve({{0, 10000}, {14990, 40000}}), (N{{30000, true}}));
    // Reference frames reset the start; recovered only follows lost.
    EXPECT_EQ(starve({{0, 20000}, {20000, 20100, true}, {20100, 60000}, {60000, 60100, true}}),
              (N{{50100, true}, {60000, false}}));
    // The 20 s without reference are too short to be reported as lost, so there is nothing to
    // recover from.
    EXPECT_EQ(starve({{0, 20000}, {20000, 20100, true}}), N{});
}

// The AEC task's state fed by hand on a virtual clock.
struct Fixture {
    std::shared_ptr<std::atomic<bool>> routing = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> voice_processed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<recording::SpeechSeed> floor = std::make_shared<recording::SpeechSeed>();
    std::shared_ptr<recording::live_pipeline::LevelHistory> levels = std::make_shared<recording::live_pipeline::LevelHistory>();
    std::shared_ptr<recording::live_pipeline::MicClockAnchor> anchor = std::make_shared<recording::live_pipeline::MicClockAnchor>();
    recording::NoticeReceiver notices_rx;
    // The canceller reads this through a lambda that holds the fixture's address, so a fixture
    // must stay where it was built. Tests move time by adding to it.
    Instant now{};
    std::unique_ptr<LiveAec> aec;

    explicit Fixture(float env_floor = 2.0f) {  // a floor above full scale keeps the leveller out of the way
        floor->store(env_floor);
        auto [tx, rx] = audio_engine::channel<recording::RecorderNotice>();
        notices_rx = std::move(rx);
        aec = std::make_unique<LiveAec>(recording::live_pipeline::LiveAecInputs{
            tx, routing, voice_processed, levels, floor, nullptr, anchor, [this] { return now; }});
    }
    // A sample lasts 62500 ns at 16 kHz, so position 16000 is stamped one second after kT0. Both
    // streams use the same rule and therefore agree on the clock. An unstamped frame carries host
    // time 0.
    static audio_engine::TapFrame frame(std::uint64_t pos, const std::int16_t* samples, bool stamped = true) {
        audio_engine::TapFrame f;
        f.stream_pos = pos;
        f.host_ns = stamped ? kT0 + pos * 62500 : 0;
        if (samples) std::copy_n(samples, 320, f.samples.begin());
        return f;
    }
    // Takes out what is waiting without blocking, so each call shows only the notices since the
    // last one.
    std::vector<std::string> drain_notices() {
        std::vector<std::string> out;
        while (auto n = notices_rx.try_recv()) out.emplace_back(recording::notice_kind(*n));
        return out;
    }
};

// Speech-like far end: filtered noise in syllable bursts with short pauses.
std::vector<float> far_end(std::size_t n) {
    // The fixed seed gives the same signal on every run, which keeps the measured offset and echo
    // reduction repeatable.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> out(n);
    float y1 = 0, y2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float x = noise(rng);
        const float y = x + 1.3f * y1 - 0.6f * y2;  // a broad resonance in the speech band
        y2 = y1;
        y1 = y;
        const std::size_t syllable = (i / 3200) % 5;  // 200 ms units, one in five is a pause
        // Within a unit the level rises from 0.5 to 1 and falls back. The fifth unit of each
        // second is silent.
        const float envelope = syllable == 4 ? 0.0f : 0.5f + 0.5f * std::sin(3.14159f * static_cast<float>(i % 3200) / 3200.0f);
        out[i] = 0.05f * y * envelope;
    }
    return out;
}

std::vector<std::int16_t> to_pcm(const std::vector<float>& x) {
    std::vector<std::int16_t> out(x.size());
    // The clamp has to come before the cast: a sample of 1.0 scales to 32768, one more than 16
    // bits can hold.
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = static_cast<std::int16_t>(std::clamp(x[i] * 32768.0f, -32768.0f, 32767.0f));
    return out;
}

// The far end as the mic hears it: 120 ms later, through a short room response.
std::vector<std::int16_t> echo_of(const std::vector<float>& far) {
    // Delay in samples and gain of each path, on top of the common 1920 samples. mic[1960], for
    // example, is 0.6 of far[40] plus 0.25 of far[0], and everything before 1920 is silence.
    const std::vector<std::pair<std::size_t, float>> room = {{0, 0.6f}, {40, 0.25f}, {95, -0.15f}, {170, 0.08f}};
    std::vector<float> mic(far.size(), 0.0f);
    for (std::size_t i = 0; i < far.size(); ++i)
        for (auto [d, g] : room)
            if (i >= 1920 + d) mic[i] += g * far[i - 1920 - d];
    return to_pcm(mic);
}

double energy(const std::vector<std::int16_t>& x, std::size_t from, std::size_t to) {
    double e = 0;
    for (std::size_t i = from; i < to; ++i) e += static_cast<double>(x[i]) * x[i];
    return e;
}

// Feeds both tracks in step and joins whatever comes out. The output of push_system is kept too,
// since a system frame can release mic samples that were waiting for it. system must be at least
// as long as mic, and a tail shorter than 320 samples is not sent.
std::vector<std::int16_t> run_fixture(Fixture& fx, const std::vector<std::int16_t>& system, const std::vector<std::int16_t>& mic) {
    std::vector<std::int16_t> out;
    for (std::size_t k = 0; k + 320 <= mic.size(); k += 320) {
        for (auto* batch : {&system, &mic}) {
            const auto f = Fixture::frame(k, batch->data() + k);
            auto got = batch == &system ? fx.aec->push_system(f) : fx.aec->push_mic(f);
            out.insert(out.end(), got.begin(), got.end());
        }
        fx.now += 20ms;
    }
    return out;
}

TEST(LiveAec, FindsTheAcousticOffsetAndCancelsTheEcho) {
    testing_support::LogLines log;
    Fixture fx;
    const std::size_t n = 16000 * 20;
    const auto far = far_end(n);
    const auto system = to_pcm(far);
    const auto mic = echo_of(far);
    const auto out = run_fixture(fx, system, mic);
    // As many samples come out as went in, so none are still held back after the last frame.
    ASSERT_EQ(out.size(), n);
    EXPECT_EQ(log.matching("live AEC: engaged (routing detected speakers)").size(), 1u);
    const auto moved = log.matching("live AEC: acoustic offset 0 \xe2\x86\x92 ");
    ASSERT_EQ(moved.size(), 1u) << "no offset line";
    // The arrow takes three bytes in UTF-8 and the space one, so the number starts 4 bytes on.
    // stoll stops at the text behind it.
    const std::int64_t found = std::stoll(moved[0].substr(moved[0].find("\xe2\x86\x92 ") + 4));
    // What the mic hears at position p was played at p - 1920, so the offset is negative. With the
    // 160 samples of lead it should be near -1760.
    EXPECT_NEAR(static_cast<double>(found), -1920.0 + 160.0, 8.0) << moved[0];  // the far end kept 10 ms ahead
    EXPECT_EQ(fx.aec->alignment().base_offset, 0);
    // Only the second half is measured, which leaves the first 10 s for finding the offset and
    // adapting. The floor of 1.0 keeps a fully silent output from dividing by zero.
    const double reduction_db = 10.0 * std::log10(energy(mic, n / 2, n) / std::max(energy(out, n / 2, n), 1.0));
    EXPECT_GE(reduction_db, 15.0);
    EXPECT_EQ(fx.aec->underruns(), 0u);
    // The anchor holds the host time of stream position 0, not that of the latest frame.
    EXPECT_EQ(fx.anchor->get(), kT0);
}

TEST(LiveAec, VoiceProcessedMicIsNotCancelled) {
    Fixture fx;
    fx.voice_processed->store(true);
    const std::size_t n = 16000 * 6;
    const auto far = far_end(n);
    const auto mic = echo_of(far);
    const auto out = run_fixture(fx, to_pcm(far), mic);
    // The routing flag still says speakers here, so the voice-processed flag must win over it. The
    // mic has to come back bit for bit.
    EXPECT_EQ(out, mic);
    EXPECT_FALSE(fx.aec->engaged());
}

TEST(LiveAec, WithoutSystemFramesEveryMicFramePassesAtOnce) {
    testing_support::LogLines log;
    Fixture fx;
    std::vector<std::int16_t> samples(320, 1000);
    for (std::uint64_t k = 0; k < 100; ++k) {
        const auto got = fx.aec->push_mic(Fixture::frame(k * 320, samples.data()));
        ASSERT_EQ(got, samples) << "frame " << k;
        fx.now += 20ms;
    }
    // While no system frame has ever arrived, a missing reference does not count as an underrun
    // and the mic is not held back.
    EXPECT_EQ(fx.aec->underruns(), 0u);
    EXPECT_TRUE(log.matching("underrun").empty());
    EXPECT_TRUE(fx.drain_notices().empty());
    EXPECT_EQ(fx.aec->elapsed_ms(), 2000u);
    EXPECT_FALSE(fx.levels->entries.empty());
}

// Jumps matter while mic samples wait for their reference: one frame is held here.
struct HeldFrame : Fixture {
    std::vector<std::int16_t> samples = std::vector<std::int16_t>(320, 1000);
    // One system frame covers the first mic frame only. The second finds no reference and stays
    // inside, which leaves 640 as the next expected mic position.
    HeldFrame() {
        aec->push_system(frame(0, samples.data(), false));
        EXPECT_EQ(aec->push_mic(frame(0, samples.data(), false)).size(), 320u);
        EXPECT_TRUE(aec->push_mic(frame(320, samples.data(), false)).empty());
    }
};

TEST(LiveAec, MicJumpsAreZeroFilledUpToTwoSecondsThenResynchronised) {
    testing_support::LogLines log;
    HeldFrame filled;
    const auto out = filled.aec->push_mic(Fixture::frame(640 + 32000, filled.samples.data(), false));
    // Everything beyond 90 ms of waiting goes on: the held frame, then the silence.
    ASSERT_EQ(out.size(), 320u + 32000u + 320u - 1440u);
    EXPECT_EQ(out[319], 1000);
    EXPECT_EQ(out[320], 0);
    EXPECT_TRUE(log.matching("jumped").empty());

    HeldFrame resynced;
    // One sample more than 2 s is no longer filled: nothing is returned, and a warning gives the
    // size of the jump.
    EXPECT_TRUE(resynced.aec->push_mic(Fixture::frame(640 + 32001, resynced.samples.data(), false)).empty());
    EXPECT_EQ(log.matching("WARN recording::live_pipeline live AEC: mic stream jumped 32001 samples \xe2\x80\x94 resynced").size(), 1u);
}

TEST(LiveAec, LostSystemAudioIsNoticedAfterThirtySecondsAndRecovered) {
    testing_support::LogLines log;
    Fixture fx;
    std::vector<std::int16_t> quiet(320, 50);
    std::uint64_t k = 0;
    // k advances with or without a system frame, so when the system stream returns its position
    // has jumped by the whole outage.
    auto step = [&](bool with_system) {
        if (with_system) fx.aec->push_system(Fixture::frame(k, quiet.data()));
        fx.aec->push_mic(Fixture::frame(k, quiet.data()));
        k += 320;
        fx.now += 20ms;
    };
    for (int i = 0; i < 50; ++i) step(true);
    EXPECT_EQ(fx.aec->underruns(), 0u);
    const Instant stopped = fx.now;
    std::optional<Instant> lost;
    // 2000 steps of 20 ms are 40 s, long enough to show that the notice comes after 30 s and is
    // not repeated in the 10 s that follow.
    for (int i = 0; i < 50 * 40; ++i) {
        step(false);
        const auto got = fx.drain_notices();
        if (!got.empty()) {
            ASSERT_EQ(got, std::vector<std::string>{"system-audio-lost"});
            ASSERT_FALSE(lost);
            lost = fx.now;
        }
    }
    ASSERT_TRUE(lost);
    EXPECT_GE(*lost - stopped, 30s);
    // The slack leaves room for mic samples that wait before they count as underruns, and for the
    // clock step taken before the time is noted.
    EXPECT_LE(*lost - stopped, 30s + 200ms);
    EXPECT_EQ(log.matching("live AEC: reference underrun x1 \xe2\x80\x94 adaptation frozen").size(), 1u);
    EXPECT_EQ(log.matching("live AEC: reference underrun x500 \xe2\x80\x94 adaptation frozen").size(), 1u);
    for (int i = 0; i < 10; ++i) step(true);
    EXPECT_EQ(fx.drain_notices(), std::vector<std::string>{"system-audio-recovered"});
}

TEST(LiveAec, DisengagedPathTrimsTheReferenceAndCountsMissingFrames) {
    // The samples of 3000 are about 0.09 of full scale and lie above this floor, unlike with the
    // default one. So the loop below checks only the length of what comes back, not its values.
    Fixture fx(0.02f);
    fx.routing->store(false);
    std::vector<std::int16_t> s(320, 3000);
    for (std::uint64_t k = 0; k < 20; ++k) {
        fx.aec->push_system(Fixture::frame(k * 320, s.data()));
        const auto got = fx.aec->push_mic(Fixture::frame(k * 320, s.data()));
        ASSERT_EQ(got.size(), 320u);
    }
    EXPECT_FALSE(fx.aec->engaged());
    EXPECT_EQ(fx.aec->underruns(), 0u);
    // Twenty system frames went in, so at most one may be left: the reference is used up even
    // though nothing is being cancelled.
    EXPECT_LE(fx.aec->render_held(), 320u);  // the reference keeps pace with the mic
    // Opened only now, so the log holds just the lines from the part without system frames.
    testing_support::LogLines log;
    for (std::uint64_t k = 20; k < 30; ++k) fx.aec->push_mic(Fixture::frame(k * 320, s.data()));
    EXPECT_GT(fx.aec->underruns(), 0u);
    EXPECT_EQ(log.matching("WARN recording::live_pipeline live path: system reference underrun x1 \xe2\x80\x94 far end not arriving").size(), 1u);
}

}  // namespace
