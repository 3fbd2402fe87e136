// The live pipeline's audio stages over files and scripts on a virtual clock: live echo cancelling of a
// mic recording against a system recording, and the capture-health evaluation of scripted frames.
#include <nlohmann/json.hpp>

#include <charconv>
#include <filesystem>
#include <sstream>

#include "recording/live/live_aec.hpp"
#include "recording/supervision/capture_health.hpp"
#include "shared/areas.hpp"
#include "wav/wav_io.hpp"

namespace tamsu_dev {
namespace {

using json = nlohmann::ordered_json;
using Instant = std::chrono::steady_clock::time_point;
namespace lp = recording::live_pipeline;

constexpr std::string_view kLiveAecUsage =
    "usage: live-aec MIC.wav SYSTEM.wav OUT.wav [--routing speakers|headphones] [--voice-processed] "
    "[--system-delay-ms N] [--metrics DIR]";
// Both recordings start at this host time, so sample 0 of the mic and sample 0 of the system carry
// the same non-zero stamp.
constexpr std::uint64_t kStartNs = 1'000'000'000;

// Turns the output-parameter form of parse_number into an optional, so a valid 0 stays distinct
// from text that is not a number.
template <typename T>
std::optional<T> parse(std::string_view text) {
    T v{};
    if (!tamsu_dev::parse_number(text, v)) return std::nullopt;
    return v;
}

std::expected<std::vector<std::int16_t>, std::string> read_16k(const std::string& path) {
    auto wav = wav::read_wav_i16(path);
    if (!wav) return std::unexpected(wav.error().message());
    // The stages below count in 16 kHz samples, so another rate is refused with the path and the
    // rate found, which tells the caller which of the two files is at fault.
    if (wav->sample_rate != 16000) return std::unexpected(path + ": not 16 kHz (" + std::to_string(wav->sample_rate) + " Hz)");
    return std::move(wav->samples);
}

// Cuts the frame that starts at sample `pos`. Near the end of the file the copy stops early and
// the rest of the frame keeps its initial values, so a partial last frame still has full length.
audio_engine::TapFrame tap_frame(const std::vector<std::int16_t>& samples, std::uint64_t pos) {
    audio_engine::TapFrame f;
    f.stream_pos = pos;
    // One sample at 16 kHz lasts 62,500 ns. Position 320 is therefore stamped 20,000,000 ns after
    // the start, at 1,020,000,000.
    f.host_ns = kStartNs + pos * 62500;
    for (std::size_t i = 0; i < f.samples.size() && pos + i < samples.size(); ++i) f.samples[i] = samples[pos + i];
    return f;
}

// Both files as 20 ms tap frames stamped on one host clock, the system frames delivered `--system-delay-ms`
// late; one mic frame per 20 ms of virtual time.
int live_aec(const Args& args) {
    // --voice-processed is not listed because it is a bare flag; naming it here would make the
    // argument after it count as its value.
    const auto pos = positionals(args, {"--routing", "--system-delay-ms", "--metrics"});
    const auto* routing = option(args, "--routing");
    const auto* delay_text = option(args, "--system-delay-ms");
    // A missing option gives 0, while unreadable text gives an empty optional, which the check
    // below turns into the usage message.
    const auto delay_ms = delay_text ? parse<std::uint64_t>(*delay_text) : std::optional<std::uint64_t>(0);
    if (pos.size() != 3 || (routing && *routing != "speakers" && *routing != "headphones") || !delay_ms)
        return fail(kLiveAecUsage);
    auto mic = read_16k(pos[0]);
    if (!mic) return fail(mic.error());
    auto system = read_16k(pos[1]);
    if (!system) return fail(system.error());

    const auto* metrics = option(args, "--metrics");
    if (metrics) std::filesystem::create_directories(*metrics);
    // Recording is enabled only when --metrics was given; otherwise the empty path just fills the
    // parameter.
    auto flight = recording::flight_recorder::FlightRecorder::open(metrics != nullptr, metrics ? *metrics : "");
    auto [notices_tx, notices_rx] = audio_engine::channel<recording::RecorderNotice>();
    // The virtual clock. The canceller reads it through a lambda that holds a reference, so it
    // must be declared before `aec` and advanced in place by the loop.
    Instant now{};
    // No --routing counts as speakers. Routing and voice processing are shared atomics, but this
    // command sets them once and leaves them for the whole run.
    lp::LiveAec aec({notices_tx, std::make_shared<std::atomic<bool>>(!routing || *routing == "speakers"),
                     std::make_shared<std::atomic<bool>>(has_flag(args, "--voice-processed")),
                     std::make_shared<lp::LevelHistory>(), std::make_shared<recording::SpeechSeed>(), flight,
                     std::make_shared<lp::MicClockAnchor>(), [&now] { return now; }});
    std::vector<std::int16_t> out;
    // The delay becomes samples (16 per ms) and is rounded down to full 320-sample frames. 50 ms
    // gives 800, then 2 frames, then 640 samples, so 40 ms in effect; anything under 20 ms gives
    // no lag.
    const std::uint64_t lag = *delay_ms * 16 / 320 * 320;  // whole frames
    std::uint64_t system_sent = 0;
    std::uint64_t mic_frames = 0;
    // The clock moves on after the body, so the first mic frame is handled at time zero. The mic
    // length sets the length of the run: system audio not yet due when the mic ends is not pushed.
    for (std::uint64_t p = 0; p < mic->size(); p += 320, now += std::chrono::milliseconds(20), ++mic_frames) {
        // Releases the system frames that are due before the mic frame of the same step. With a
        // lag of 640, system frame 0 goes in at mic position 640 and frame 320 at 960. Their
        // stamps still say when they were played, so only the delivery is late.
        for (; system_sent < system->size() && system_sent + lag <= p; system_sent += 320) {
            // Either push may hand back finished samples, in any amount, so both results are
            // appended in call order to keep the output continuous.
            auto got = aec.push_system(tap_frame(*system, system_sent));
            out.insert(out.end(), got.begin(), got.end());
        }
        auto got = aec.push_mic(tap_frame(*mic, p));
        out.insert(out.end(), got.begin(), got.end());
    }
    if (auto w = wav::write_wav_i16(pos[2], out, 16000); !w) return fail(w.error().message());
    json notices = json::array();
    while (auto n = notices_rx.try_recv()) notices.push_back(recording::notice_kind(*n));
    // A reference into `aec`, which stays alive until the answer is printed.
    const auto& a = aec.alignment();
    flight.reset();  // the metrics are in the file before the answer
    return print(json{{"mic_frames", mic_frames},
                      {"samples_out", out.size()},
                      {"elapsed_ms", aec.elapsed_ms()},
                      {"engaged", aec.engaged()},
                      {"canceller", aec.has_canceller()},
                      {"underruns", aec.underruns()},
                      {"base_offset", a.base_offset},
                      {"acoustic_offset", a.acoustic_offset},
                      {"accepted_offsets", json(std::vector<std::int64_t>(a.accepted.begin(), a.accepted.end()))},
                      {"notices", notices}}
                     .dump());
}

std::string track_name(audio_engine::CaptureTrack t) { return t == audio_engine::CaptureTrack::Mic ? "mic" : "system"; }

// Lines on standard input: "frame mic|system PEAK T_MS", "tick T_MS [paused]", "floor N T_MS". Each tick's events
// and updates are printed as they come, so a bad line still leaves what came before it.
int capture_health(const Args& args) {
    if (!args.empty()) return fail("usage: capture-health  (script on standard input)");
    // The same stamps are held here and by the health object: script lines write to them, and each
    // tick evaluates what has been written so far.
    auto mic = std::make_shared<lp::CaptureHealthStamps>();
    auto system = std::make_shared<lp::CaptureHealthStamps>();
    lp::CaptureHealth health(mic, system);
    audio_engine::DeviceEventSender events;  // nobody listens
    std::istringstream in(read_stdin());
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        // Counted before blank lines are skipped, so the number in an error message matches the
        // line in the script.
        ++number;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        const auto bad = [&] { return fail("capture-health line " + std::to_string(number) + ": cannot read \"" + line + "\""); };
        if (w[0] == "frame" && w.size() == 4 && (w[1] == "mic" || w[1] == "system")) {
            const auto peak = parse<std::int16_t>(w[2]);
            const auto t = parse<std::uint64_t>(w[3]);
            // The peak must lie between 0 and 32767: parsing into int16 bounds the top and this
            // check refuses negatives.
            if (!peak || !t || *peak < 0) return bad();
            // A frame of silence with one sample at the wanted peak. "frame mic 1200 40" stamps
            // 320 samples, the first 1200 and the rest 0, at 40 ms.
            std::vector<std::int16_t> frame(320, 0);
            frame[0] = *peak;
            (w[1] == "mic" ? mic : system)->stamp(frame, *t);
        } else if (w[0] == "floor" && w.size() == 3) {
            const auto floor = parse<std::int16_t>(w[1]);
            const auto t = parse<std::uint64_t>(w[2]);
            if (!floor || !t) return bad();
            // Goes round stamp() and sets the mic's threshold and last loud time directly, so a
            // script can start from a given noise floor without frames that lead up to it. The
            // system track is not affected.
            mic->loud_threshold.store(*floor);
            // Time 0 is stored as 1, so a floor line never leaves this mark at zero.
            mic->last_loud_ms.store(std::max<std::uint64_t>(*t, 1));
        } else if (w[0] == "tick" && (w.size() == 2 || (w.size() == 3 && w[2] == "paused"))) {
            const auto t = parse<std::uint64_t>(w[1]);
            if (!t) return bad();
            // A third word can only be "paused" by this point, so the word count alone carries the
            // flag.
            const auto tick = lp::health_tick(health, *t, w.size() == 3, events);
            for (const auto& e : tick.events) {
                std::string track;
                std::visit([&](const auto& v) {
                    // Not each event type has a track; for those without one the branch is
                    // compiled out and "track" is printed as an empty string.
                    if constexpr (requires { v.track; }) track = track_name(v.track);
                }, e);
                print(json{{"t_ms", *t}, {"event", audio_engine::variant_name(e)}, {"track", track},
                           {"debug", audio_engine::debug_string(e)}}.dump());
            }
            // mic_silent is a count, so a tick prints that many identical updates, after its
            // events and with the tick's own time.
            for (std::size_t i = 0; i < tick.mic_silent; ++i)
                print(json{{"t_ms", *t},
                           {"update", json::parse(recording::live_pipeline::to_json(
                                          {audio_engine::CaptureTrack::Mic, {lp::update::MicSilent{*t}}}))}}
                          .dump());
        } else {
            return bad();
        }
    }
    return 0;
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_live_stages(Registry& r) {
    r.add("live-aec",
        "live-aec MIC.wav SYSTEM.wav OUT.wav [--routing speakers|headphones] [--voice-processed] "
        "[--system-delay-ms N] [--metrics DIR]  (the live echo canceller over two 16 kHz files; writes the mic feed)",
        live_aec);
    r.add("capture-health",
        "capture-health  (stdin lines: frame mic|system PEAK T_MS, tick T_MS [paused], floor N T_MS; "
        "prints each tick's events and live updates)",
        capture_health);
}
