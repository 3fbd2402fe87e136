// Session folders: create, chunk open/close/rotate over a scripted capture control thread, heartbeat,
// probe and the finalize stamp. Every manifest-changing verb prints the resulting manifest.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <iostream>
#include <memory>

#include "app_core/paths.hpp"
#include "logging/log.hpp"
#include "recording/recorder/finalize_stamp.hpp"
#include "recording/recorder/heartbeat.hpp"
#include "recording/recorder/manifest_at_stop.hpp"
#include "recording/recorder/recorder.hpp"
#include "records/manifest_store.hpp"
#include "shared/areas.hpp"

namespace {

namespace fs = std::filesystem;
namespace rec = recording::recorder;
using tamsu_dev::Args;
using tamsu_dev::fail;
using tamsu_dev::print;

// Applies one step of a session folder's life per call, with a scripted capture control in place
// of real audio and a clock that --now can fix. session_cmd takes a verb and a folder and hands
// them to that verb's function. Most verbs load the manifest from disk, change it through the
// recorder's functions and print it, so the folder is the only state carried from one call to the
// next. The usual order is create, open-chunk, close-chunk, stop, mark-finalized; fill runs that
// whole sequence in one process for many sessions.
constexpr std::string_view kUsage =
    "session create DIR [--id ID] [--aec always|disabled] [--mic-id N --mic-node S --mic-desc S] "
    "[--system-id N --system-node S --system-desc S] | open-chunk DIR [--voice-processed] [--fail-send] | "
    "close-chunk DIR [COUNTERS] | rotate DIR --interval SECS [COUNTERS] | stop DIR | heartbeat DIR [--write] | "
    "probe DIR [--wavs] | mark-finalized DIR [--interrupted] | fill PROFILE_DIR --count N [--seconds S]  (every verb "
    "takes --now UNIX_SECS; COUNTERS: --mic-samples --mic-zero --mic-run --mic-host-ns --system-samples --system-host-ns; "
    "fill: N finalized one-chunk recordings \"Meeting 0001\" (oldest) to \"Meeting N\", an hour apart, the last ending "
    "at --now)";

// Options that are followed by a value. positionals needs the list to tell such a value from the
// verb and the folder, so a new valued option must be added here or its value would count as a
// positional. Plain flags such as --write stay out.
const std::vector<std::string_view> kValued = {"--id",          "--aec",        "--mic-id",      "--mic-node",
                                               "--mic-desc",    "--system-id",  "--system-node", "--system-desc",
                                               "--now",         "--interval",   "--mic-samples", "--mic-zero",
                                               "--mic-run",     "--mic-host-ns", "--system-samples", "--system-host-ns",
                                               "--count",       "--seconds"};

// Thrown by number and caught in session_cmd, which spares the verbs a check after each numeric
// option.
struct BadNumber {
    std::string key;
};

// The fallback is for an absent option only. One that is present but does not parse throws, so a
// typing error never turns into a default.
template <typename T>
T number(const Args& args, std::string_view key, T fallback) {
    const std::string* text = tamsu_dev::option(args, key);
    if (!text) return fallback;
    T value{};
    if (!tamsu_dev::parse_number(*text, value)) throw BadNumber{std::string(key)};
    return value;
}

std::string text_option(const Args& args, std::string_view key, std::string fallback) {
    const std::string* text = tamsu_dev::option(args, key);
    return text ? *text : fallback;
}

// Without --now the result is an empty Clock, left to the callee to interpret. With it, each
// reading gives the same second, which makes the printed manifests repeatable.
rec::Clock clock_of(const Args& args) {
    if (!tamsu_dev::option(args, "--now")) return {};
    const auto now = number<std::int64_t>(args, "--now", 0);
    return [now] { return now; };
}

int print_manifest(const rec::SessionFolder& folder) {
    auto text = folder.manifest.to_json_pretty();
    return text ? print(*text) : fail(text.error());
}

std::shared_ptr<rec::ScriptedCaptureControl> control_of(const Args& args) {
    auto control = std::make_shared<rec::ScriptedCaptureControl>();
    control->voice_processed = tamsu_dev::has_flag(args, "--voice-processed");
    // Sets the error that the scripted control reports for a send, to try the failure path of a
    // verb.
    if (tamsu_dev::has_flag(args, "--fail-send"))
        control->send_error = audio_engine::AudioEngineError::pipewire("control channel closed");
    // Filled by position: host time, samples, zero samples, run. The order differs from that of
    // the options in the usage text, so --mic-samples 48000 lands in the second field.
    control->mic = {number<std::uint64_t>(args, "--mic-host-ns", 0), number<std::uint64_t>(args, "--mic-samples", 0),
                    number<std::uint64_t>(args, "--mic-zero", 0), number<std::uint64_t>(args, "--mic-run", 0)};
    // There are no options for the system side's last two counters, so they are 0.
    control->system = {number<std::uint64_t>(args, "--system-host-ns", 0),
                       number<std::uint64_t>(args, "--system-samples", 0), 0, 0};
    return control;
}

// The chunk a crashed or separate recorder left open: the last entry without an end.
std::optional<rec::OpenChunk> open_chunk_in(const rec::SessionFolder& folder) {
    const auto& chunks = folder.manifest.chunks;
    // Only the last entry counts. An empty list, or a last chunk with an end time, means that
    // nothing is open.
    if (chunks.empty() || chunks.back().ended_at_unix_seconds) return std::nullopt;
    const auto& c = chunks.back();
    return rec::OpenChunk{c.index, c.started_at_unix_seconds, c.mic_voice_processed};
}

// Shows the recorder's log lines (the rotation line is Info) on standard error.
void log_to_stderr() {
    // The lambda captures nothing, so it can stay installed until the process ends. Standard error
    // keeps the log apart from the JSON on standard output.
    logging::set_sink([](logging::Level level, std::string_view target, std::string_view message) {
        std::cerr << logging::level_name(level) << " " << target << " " << message << "\n";
    });
}

int create(const fs::path& dir, const Args& args) {
    rec::SessionStart start;
    // The id defaults to the folder's own name: sessions/s1 gives s1.
    start.session_id = text_option(args, "--id", dir.filename().string());
    start.created_at_unix_seconds = rec::unix_seconds_from(clock_of(args));
    start.mic_source_id = number<std::uint32_t>(args, "--mic-id", 0);
    start.mic_source_node_name = text_option(args, "--mic-node", "");
    start.mic_source_description = text_option(args, "--mic-desc", "");
    start.system_source_id = number<std::uint32_t>(args, "--system-id", 0);
    start.system_source_node_name = text_option(args, "--system-node", "");
    start.system_source_description = text_option(args, "--system-desc", "");
    const std::string aec = text_option(args, "--aec", "always");
    // Checked before the conversion, so only these two names reach aec_mode_from_name.
    if (aec != "always" && aec != "disabled") return fail("--aec takes always or disabled");
    start.aec_mode = records::aec_mode_from_name(aec);
    auto folder = rec::create_session(dir, rec::first_manifest(start));
    if (!folder) return fail(folder.error().message());
    // Written after create_session, because the file goes into the session folder.
    if (auto beat = rec::write_heartbeat(dir / "heartbeat", clock_of(args)); !beat) return fail(beat.error().message());
    return print_manifest(*folder);
}

int chunk_verb(const std::string& verb, const fs::path& dir, const Args& args) {
    auto folder = rec::folder_of(dir, records::load_manifest(dir));
    if (!folder) return fail(folder.error().message());
    // Read before the folder is moved into the recorder on the next line. The recorder is new in
    // each call and does not know of a chunk opened by an earlier one, so the manifest has to
    // supply it.
    const auto open = open_chunk_in(*folder);
    rec::Recorder recorder(std::move(*folder), control_of(args), clock_of(args));
    if (verb == "open-chunk") {
        if (auto r = recorder.open_chunk(); !r) return fail(r.error().message());
        return print_manifest(recorder.folder());
    }
    if (verb == "close-chunk") {
        // Closing needs a chunk to close, so its absence is an error here, while rotate goes on
        // without one.
        if (!open) return fail("no open chunk in " + (dir / "manifest.json").string());
        if (auto r = recorder.close_chunk(*open); !r) return fail(r.error().message());
        return print_manifest(recorder.folder());
    }
    // Required explicitly, so the fallback of 0 further down is never what decides a rotation.
    if (!tamsu_dev::option(args, "--interval")) return fail("usage: tamsu-dev session rotate DIR --interval SECS");
    // Hands the earlier call's chunk to the recorder as its own; otherwise rotate_chunk would
    // start from a recorder with nothing open.
    if (open) recorder.adopt_open_chunk(*open);
    log_to_stderr();
    auto rotated = recorder.rotate_chunk(number<std::uint64_t>(args, "--interval", 0));
    if (!rotated) return fail(rotated.error().message());
    auto text = recorder.folder().manifest.to_json_pretty();
    if (!text) return fail(text.error());
    // The manifest text is parsed again so that it nests as an object beside the rotated flag, not
    // as an escaped string.
    return print(nlohmann::ordered_json{{"rotated", *rotated}, {"manifest", nlohmann::ordered_json::parse(*text)}}.dump());
}

int heartbeat(const fs::path& dir, const Args& args) {
    const fs::path path = dir / "heartbeat";
    // Writing comes first, so the output below shows the heartbeat just written. Without --write
    // the file is only read, and a failed read ends the command.
    if (tamsu_dev::has_flag(args, "--write"))
        if (auto w = rec::write_heartbeat(path, clock_of(args)); !w) return fail(w.error().message());
    auto beat = rec::read_heartbeat(path);
    if (!beat) return fail(beat.error().message());
    // Whether it is live is judged against the same clock, so a later --now shows how an old
    // heartbeat is seen without waiting.
    return print(nlohmann::ordered_json{{"pid", beat->pid},
                                        {"written_at", beat->written_at},
                                        {"live", rec::heartbeat_is_live(beat->written_at, rec::unix_seconds_from(clock_of(args)))}}
                     .dump());
}

int probe(const fs::path& dir, const Args& args) {
    if (!tamsu_dev::has_flag(args, "--wavs")) {
        const auto p = rec::read_probe(dir);
        // Both optional keys start as null and so stay in the output when the probe does not know
        // them.
        nlohmann::ordered_json out{{"mic_source_description", nullptr},
                                   {"single_local_speaker", p.single_local_speaker},
                                   {"mic_voice_processed", nullptr}};
        if (p.mic_source_description) out["mic_source_description"] = *p.mic_source_description;
        if (p.mic_voice_processed) out["mic_voice_processed"] = *p.mic_voice_processed;
        return print(out.dump());
    }
    auto folder = rec::folder_of(dir, records::load_manifest(dir));
    if (!folder) return fail(folder.error().message());
    // This form works on the chunks' WAV files through the loaded folder and prints the manifest,
    // not the short summary above.
    if (auto r = rec::probe_chunk_wavs(*folder); !r) return fail(r.error().message());
    return print_manifest(*folder);
}

// What a Stop writes once its last chunk is closed: the open segment ends there.
int stop(const fs::path& dir, const Args& args) {
    auto folder = rec::folder_of(dir, records::load_manifest(dir));
    if (!folder) return fail(folder.error().message());
    // The end time is the clock's reading, so --now decides where the open segment ends.
    if (auto r = recording::finalize_manifest_at_stop(*folder, rec::unix_seconds_from(clock_of(args)), false); !r)
        return fail(r.error().message());
    return print_manifest(*folder);
}

int mark_finalized(const fs::path& dir, const Args& args) {
    auto folder = rec::folder_of(dir, records::load_manifest(dir));
    if (!folder) return fail(folder.error().message());
    // --interrupted is passed on as the flag for a recording that did not end in the normal way.
    if (auto r = rec::mark_finalized(*folder, tamsu_dev::has_flag(args, "--interrupted"), clock_of(args)); !r)
        return fail(r.error().message());
    return print_manifest(*folder);
}

// A library for the list's flows and benchmarks in one process: each session goes through the same
// steps as create, open-chunk, close-chunk and mark-finalized, without audio files.
int fill(const fs::path& profile, const Args& args) {
    const auto count = number<std::uint32_t>(args, "--count", 0);
    const auto seconds = number<std::uint32_t>(args, "--seconds", 60);
    // A missing --count falls back to 0, so it gets the same answer as an explicit 0.
    if (count == 0) return fail("usage: tamsu-dev session fill PROFILE_DIR --count N [--seconds S] [--now UNIX_SECS]");
    const std::int64_t end = rec::unix_seconds_from(clock_of(args));
    for (std::uint32_t i = 1; i <= count; ++i) {
        // The start of session i. With count 3, seconds 60 and end 1000000, the first starts at
        // 1000000 - 7200 - 60 = 992740 and the third at 999940, so the third ends exactly at end.
        std::int64_t now = end - static_cast<std::int64_t>(count - i) * 3600 - seconds;
        // Captured by reference on purpose: moving now forward below also moves the recorder's
        // clock. A copy would close each chunk at the second it was opened.
        const rec::Clock clock = [&now] { return now; };
        rec::SessionStart start;
        // Padded to four digits, so 7 gives meeting-0007; from 10000 on the number simply grows
        // wider.
        start.session_id = fmt::format("meeting-{:04}", i);
        start.created_at_unix_seconds = now;
        start.aec_mode = records::AecMode::disabled;
        auto manifest = rec::first_manifest(start);
        manifest.title = fmt::format("Meeting {:04}", i);
        auto folder = rec::create_session(app_core::paths::session_dir(profile, start.session_id), std::move(manifest));
        // A failure ends the whole run, and the sessions already made stay on disk.
        if (!folder) return fail(folder.error().message());
        auto control = std::make_shared<rec::ScriptedCaptureControl>();
        // Counts 16000 samples a second, so 60 s gives 960000. Widening first keeps the product
        // from wrapping in 32 bits, which would happen above 268435 seconds.
        control->mic.samples = control->system.samples = std::uint64_t{seconds} * 16000;
        control->mic.file_samples = control->system.file_samples = control->mic.samples;
        rec::Recorder recorder(std::move(*folder), control, clock);
        if (auto r = recorder.open_chunk(); !r) return fail(r.error().message());
        // Lets the recording's length pass between opening and closing, so the chunk's end is
        // seconds after its start.
        now += seconds;
        const auto open = recorder.take_open_chunk();
        if (!open) return fail("no open chunk");
        if (auto r = recorder.close_chunk(*open); !r) return fail(r.error().message());
        // Taken after the close, so that the two final steps work on a manifest whose chunk has
        // its end.
        rec::SessionFolder done = recorder.folder();
        // The end time and the clock used on the next line both read the advanced now, so they
        // agree.
        if (auto r = recording::finalize_manifest_at_stop(done, now, false); !r) return fail(r.error().message());
        if (auto r = rec::mark_finalized(done, false, clock); !r) return fail(r.error().message());
    }
    return print(nlohmann::json{{"sessions", count}}.dump());
}

int session_cmd(const Args& args) {
    const auto pos = tamsu_dev::positionals(args, kValued);
    // Exactly a verb and a folder; for fill the second is the profile folder, under which the
    // sessions are created.
    if (pos.size() != 2) return fail("usage: tamsu-dev " + std::string(kUsage));
    const std::string& verb = pos[0];
    const fs::path dir = pos[1];
    // Covers each verb, so a bad number met anywhere below becomes a message that names the
    // option.
    try {
        if (verb == "create") return create(dir, args);
        if (verb == "open-chunk" || verb == "close-chunk" || verb == "rotate") return chunk_verb(verb, dir, args);
        if (verb == "heartbeat") return heartbeat(dir, args);
        if (verb == "probe") return probe(dir, args);
        if (verb == "stop") return stop(dir, args);
        if (verb == "mark-finalized") return mark_finalized(dir, args);
        if (verb == "fill") return fill(dir, args);
    } catch (const BadNumber& bad) {
        return fail(bad.key + " takes a whole number");
    }
    // Reached only by an unknown verb, since each known one returns above.
    return fail("usage: tamsu-dev " + std::string(kUsage));
}

}  // namespace

// The same text serves as the help entry and as the usage error.
void tamsu_dev::register_session(Registry& r) {
    r.add("session", std::string(kUsage), session_cmd);
}
