// Capture against the running sound server: a timed session through the capture control thread, with chunk
// rotation and a pause, and a single-source clip.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "audio_engine/capture_control.hpp"
#include "audio_engine/wav_info.hpp"
#include "recording/audio_args.hpp"
#include "shared/areas.hpp"

namespace tamsu_dev {
namespace {

using nlohmann::ordered_json;
using SteadyClock = std::chrono::steady_clock;
namespace cmd = audio_engine::capture_command;

// A file whose header cannot be read counts as 0.0 seconds, so one bad chunk does not stop the
// whole report.
double file_seconds(const std::filesystem::path& path) {
    auto info = audio_engine::read_wav_info(path);
    return info ? info->duration_seconds() : 0.0;
}

// One step of the session, with its time in seconds from the start. Rotate closes the open chunk
// and opens the next, while Pause and Stop only close it.
struct Action {
    double at;
    enum Kind { Rotate, Pause, Stop } kind;
};

// The session's timetable: chunk 1 at 0, a rotation every `rotate_every` (none while paused), the pause and
// the resume (a rotation into the next chunk), and the stop.
std::vector<Action> timetable(double seconds, std::optional<double> rotate_every, std::optional<double> pause_at,
                              std::optional<double> resume_at) {
    std::vector<Action> out{{0.0, Action::Rotate}};
    // The resume itself opens a chunk, so a periodic rotation at that moment is not another one.
    auto paused = [&](double t) { return pause_at && t >= *pause_at && (!resume_at || t <= *resume_at); };
    // The test for a positive interval is needed because a step of 0 would never end the loop.
    // With 10 seconds, rotation every 3, pause at 4 and resume at 7, the result is rotations at 0
    // and 3, the pause at 4, rotations at 7 and 9, and the stop at 10; the one at 6 falls in the
    // pause.
    if (rotate_every && *rotate_every > 0)
        for (double t = *rotate_every; t < seconds; t += *rotate_every)
            if (!paused(t)) out.push_back({t, Action::Rotate});
    // A pause or resume at or after the end is dropped. With a pause but no resume, periodic
    // rotations also stay off from the pause onwards.
    if (pause_at && *pause_at < seconds) out.push_back({*pause_at, Action::Pause});
    if (pause_at && resume_at && *resume_at < seconds) out.push_back({*resume_at, Action::Rotate});
    // Stability matters for equal times: when pause and resume coincide, the pause was added first
    // and so still comes before the rotation that resumes.
    std::stable_sort(out.begin(), out.end(), [](const Action& a, const Action& b) { return a.at < b.at; });
    // The stop is added after sorting, so it stays last even for a session of 0 seconds, where the
    // first rotation has the same time.
    out.push_back({seconds, Action::Stop});
    return out;
}

// What the recorder stores for a chunk when it closes it.
ordered_json chunk_json(std::uint32_t index, const std::filesystem::path& folder, const audio_engine::ChunkCounterValues& mic,
                        const audio_engine::ChunkCounterValues& system) {
    // A host time of 0 is written as null, so a reader does not take it for a real timestamp.
    auto host = [](std::uint64_t ns) { return ns == 0 ? ordered_json(nullptr) : ordered_json(ns); };
    return {{"index", index},
            {"mic_path", (folder / "mic.wav").string()},
            {"system_path", (folder / "system.wav").string()},
            {"mic_host_ns", host(mic.first_host_ns)},
            {"mic_samples", mic.file_samples},
            {"mic_zero_samples", mic.zero_samples},
            {"mic_longest_zero_run", mic.longest_zero_run},
            {"system_host_ns", host(system.first_host_ns)},
            {"system_samples", system.file_samples}};
}

int capture(const Args& args) {
    const auto mic_id = id_option(args, "--mic");
    const auto seconds = seconds_option(args, "--seconds");
    const auto* dir = option(args, "--dir");
    const bool loopback = has_flag(args, "--system");
    // --system wins over --system-id when both are given, and the id then comes from the engine's
    // loopback source.
    const auto system_id = loopback ? std::optional(audio_engine::loopback_source().id) : id_option(args, "--system-id");
    const auto rotate_every = seconds_option(args, "--rotate-every");
    const auto pause_at = seconds_option(args, "--pause-at");
    const auto resume_at = seconds_option(args, "--resume-at");
    // A resume needs a pause and may not come before it, though the same moment is allowed.
    if (!mic_id || !seconds || !dir || !system_id || (resume_at && !pause_at) || (pause_at && resume_at && *resume_at < *pause_at))
        return fail("usage: capture --mic ID (--system | --system-id ID) --seconds N [--rotate-every S] "
                    "[--pause-at S --resume-at S] --dir DIR");

    auto [event_tx, event_rx] = audio_engine::channel<audio_engine::DeviceEvent>();
    audio_engine::CaptureStartParams params;
    params.backend = capture_backend(args);
    params.event_tx = std::move(event_tx);
    params.mic_counters = std::make_shared<audio_engine::ChunkCounters>();
    params.system_counters = std::make_shared<audio_engine::ChunkCounters>();
    params.mic_source_id = *mic_id;
    params.system_source_id = *system_id;
    // These copies are taken before params is moved into start. They share ownership of the
    // counters, which is how the figures stay readable here while capture runs.
    auto mic_counters = params.mic_counters;
    auto system_counters = params.system_counters;
    auto control = audio_engine::CaptureControl::start(std::move(params));
    if (!control) return fail(control.error().display());

    ordered_json chunks = ordered_json::array();
    std::uint32_t open_chunk = 0;  // chunk numbers start at 1
    std::filesystem::path open_folder;
    // Records the open chunk and marks none as open. Because 0 means none, a stop after a pause
    // does not list the same chunk twice, and the first rotation closes nothing.
    auto close_chunk = [&] {
        if (open_chunk != 0) chunks.push_back(chunk_json(open_chunk, open_folder, mic_counters->load(), system_counters->load()));
        open_chunk = 0;
    };
    const auto begun = SteadyClock::now();
    std::uint32_t next_index = 1;
    for (const auto& action : timetable(*seconds, rotate_every, pause_at, resume_at)) {
        // Each wait aims at a time counted from begun and not from the previous step, so the time
        // spent creating folders and sending commands does not add up over the session.
        std::this_thread::sleep_until(begun + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(action.at)));
        // Closing comes before the next rotate command because both counters serve every chunk;
        // read afterwards, they could already describe the new one.
        close_chunk();
        if (action.kind == Action::Rotate) {
            // The number is padded to four digits, so chunk 1 goes into 0001 and the folders sort
            // by name in recording order.
            open_folder = std::filesystem::path(*dir) / fmt::format("{:04}", next_index);
            std::error_code ec;
            std::filesystem::create_directories(open_folder, ec);
            if (ec) return fail(fmt::format("create {}: {}", open_folder.string(), ec.message()));
            if (auto sent = audio_engine::send_rotate_chunk((*control)->commands(), next_index, open_folder / "mic.wav",
                                                            open_folder / "system.wav");
                !sent)
                return fail(sent.error().display());
            // The chunk counts as open only once the rotate command has been sent, so a failed
            // send never adds an entry.
            open_chunk = next_index++;
        } else if (action.kind == Action::Pause) {
            (void)(*control)->send(cmd::Pause{});
        }
    }
    const bool voice_processed = (*control)->voice_processed();
    // The result is kept and not returned at once, so that a capture error still leaves the chunks
    // and events in the report, where it appears as capture_error.
    auto stopped = (*control)->stop();

    // Draining after the stop also picks up events sent while capture was shutting down. try_recv
    // ends the loop when nothing is queued instead of waiting.
    ordered_json events = ordered_json::array();
    while (auto e = event_rx.try_recv()) events.push_back(audio_engine::debug_string(*e));
    // Durations are read only now because the headers of files still being written could be
    // incomplete. The paths come back out of the JSON entries made by chunk_json.
    for (auto& c : chunks) {
        c["mic_seconds"] = file_seconds(c["mic_path"].get<std::string>());
        c["system_seconds"] = file_seconds(c["system_path"].get<std::string>());
    }
    ordered_json out{{"voice_processed", voice_processed}, {"chunks", chunks}, {"events", events}};
    if (!stopped) out["capture_error"] = stopped.error().display();
    return print(out.dump());
}

int clip(const Args& args) {
    const auto mic_id = id_option(args, "--mic");
    const auto seconds = seconds_option(args, "--seconds");
    const auto* out = option(args, "--out");
    if (!mic_id || !seconds || !out) return fail("usage: clip --mic ID --seconds N --out FILE");
    auto backend = capture_backend(args);
    auto sources = backend->list_sources();
    if (!sources) return fail("list sources: " + sources.error().display());
    // The id is looked up in a fresh list of sources, so an unknown one fails with a clear message
    // before capture begins.
    auto source = audio_engine::resolve_source(*sources, *mic_id);
    if (!source) return fail(fmt::format("mic source {} not found", *mic_id));
    // The cast drops fractions of a millisecond: 1.2345 seconds becomes 1234 ms.
    auto duration = std::chrono::milliseconds(static_cast<std::int64_t>(*seconds * 1000.0));
    auto flag = audio_engine::capture_clip(backend, *source, duration, *out);
    if (!flag) return fail("calibration capture: " + flag.error().display());
    // The seconds reported are measured from the written file and not copied from the request, so
    // a short capture shows up as a smaller number.
    return print(ordered_json{{"path", *out}, {"voice_processed", *flag}, {"seconds", file_seconds(*out)}}.dump());
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_capture(Registry& r) {
    r.add("capture",
        "capture --mic ID (--system | --system-id ID) --seconds N [--rotate-every S] [--pause-at S "
        "--resume-at S] --dir DIR [--server ADDR]  (chunk folders with mic.wav and system.wav)",
        capture);
    r.add("clip", "clip --mic ID --seconds N --out FILE [--server ADDR]  (one source into one WAV file)", clip);
}
