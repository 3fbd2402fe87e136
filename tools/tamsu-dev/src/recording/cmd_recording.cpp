// The recording commands' parts that can be tried alone: a mic's speech-level targets, the
// "transcript:segment" payload of a live event, and the live event forwarder and notice drain over
// events read from standard input (a recorder around a temporary folder stands in for the recording).
#include <nlohmann/json.hpp>

#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>

#include "app_core/commands/recording/recording.hpp"
#include "app_core/state.hpp"
#include "live_asr/channel.hpp"
#include "logging/log.hpp"
#include "shared/areas.hpp"
#include "shared/vault_access.hpp"
#include "tamsu_app/app_handle.hpp"
#include "tamsu_app/headless_shell.hpp"
#include "tamsu_app/recording_tasks.hpp"
#include "testing/temp_dir.hpp"

namespace tamsu_dev {
namespace {

namespace rec = app_core::commands::recording;
using nlohmann::json;
using nlohmann::ordered_json;

// Runs single pieces of the recording commands on given input and prints what they produce as
// JSON. mic_targets_cmd and segment_payload_cmd each compute one result and print it, with null
// for what is absent. live_forward_cmd and notice_drain_cmd parse all their input first, so a bad
// line fails before anything is forwarded, and then build a TaskApp. Its shell and log sink share
// one Printer, which puts events and log lines into a single stream.
int mic_targets_cmd(const Args& args) {
    const auto pos = positionals(args, {"--profile"});
    if (pos.size() != 1) return fail("usage: mic-targets DEVICE [--voice-processed] --profile DIR");
    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    const auto t = rec::mic_level_targets(recording::speech_levels::load(*profile), pos[0], has_flag(args, "--voice-processed"));
    ordered_json out;
    out["speech_env_min_seed"] = t.speech_env_min_seed ? json(static_cast<double>(*t.speech_env_min_seed)) : json(nullptr);
    out["silence_threshold"] = t.silence_threshold ? json(*t.silence_threshold) : json(nullptr);
    return print(out.dump());
}

int segment_payload_cmd(const Args& args) {
    if (!args.empty()) return fail("usage: segment-payload  (a live event as JSON on standard input)");
    // With exceptions switched off, bad input comes back as a discarded value, tested on the next
    // line, instead of a throw.
    const json value = json::parse(read_stdin(), nullptr, false);
    if (value.is_discarded()) return fail("standard input is not JSON");
    auto event = rec::parse_live_event(value);
    if (!event) return fail(event.error());
    auto payload = rec::live_segment_payload(*event);
    // An event that has no payload is a valid outcome: it prints null and the command succeeds.
    return print(payload ? rec::segment_payload_json(*payload) : std::string("null"));
}

// Prints events and log lines as JSON lines, one writer at a time.
struct Printer {
    std::mutex mutex;
    // The dump stays on one line, and invalid UTF-8 is replaced rather than thrown on, so odd text
    // in a log message cannot end the run.
    void line(const ordered_json& v) {
        std::lock_guard lock(mutex);
        (void)print(v.dump(-1, ' ', false, json::error_handler_t::replace));
    }
};

// The application of the two task subcommands: a headless shell whose events are printed, with the
// log going to the same output.
struct TaskApp {
    explicit TaskApp(const std::filesystem::path& profile) : state(std::make_shared<app_core::state::AppState>(profile)) {
        app.manage(state);
        app.manage(handle);
        logging::set_max_level(logging::Level::Info);
        // The sink captures this, so the object has to stay in place while it is installed. The
        // sink it replaces is kept for the destructor.
        previous = logging::set_sink([this](logging::Level l, std::string_view target, std::string_view message) {
            printer.line({{"log", std::string(logging::level_name(l)) + " " + std::string(target) + " " + std::string(message)}});
        });
    }
    // Puts the former sink back before the members go, since the installed one writes to printer.
    ~TaskApp() { logging::set_sink(previous); }

    // Declared first so that it is destroyed last: the shell's callback writes to it, and app in
    // turn holds the shell's address.
    Printer printer;
    tamsu_app::HeadlessShell shell{[this](std::string_view e, std::string_view p) {
        // The payload arrives as JSON text and is parsed so that it nests as a value in the line
        // instead of appearing as a quoted string.
        ordered_json line{{"event", std::string(e)}, {"payload", ordered_json::parse(p, nullptr, false)}};
        printer.line(line);
    }};
    tamsu_app::AppHandle app{&shell};
    std::shared_ptr<app_core::state::AppState> state;
    std::shared_ptr<rec::ActiveRecordingHandle> handle = std::make_shared<rec::ActiveRecordingHandle>();
    logging::Sink previous;
};

// Returns one value for each line that is not blank. The first bad line sets error and discards
// the rest, so callers must test error: an empty result alone may just mean empty input.
std::vector<json> json_lines(std::string& error) {
    std::vector<json> out;
    std::istringstream in(read_stdin());
    std::string line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        json v = json::parse(line, nullptr, false);
        if (v.is_discarded()) {
            error = "not JSON: " + line;
            return {};
        }
        out.push_back(std::move(v));
    }
    return out;
}

int live_forward_cmd(const Args& args) {
    if (!args.empty()) return fail("usage: live-forward  (live events as JSON lines on standard input)");
    std::string error;
    const auto lines = json_lines(error);
    if (!error.empty()) return fail(error);
    std::vector<rec::LiveUpdate> events;
    for (const auto& l : lines) {
        auto e = rec::parse_live_event(l);
        if (!e) return fail(e.error());
        events.push_back(std::move(*e));
    }
    // The stand-in recording's profile is a private folder of this run, removed when it ends: runs side by
    // side never share one, and nobody else can have placed anything in it.
    std::optional<testing_support::TempDir> profile;
    try {
        // The optional lets construction happen inside the try while the folder lives on until the
        // command returns.
        profile.emplace();
    } catch (const std::exception& e) {
        return fail(std::string("live-forward: temporary folder: ") + e.what());
    }
    const auto root = profile->path() / "session";  // never created: nothing is written there
    // Declared after profile, so the app is gone before its folder is removed.
    TaskApp t(profile->path());
    {
        // The inner scope releases the lock before the forwarder is started and the snapshot is
        // taken from the same handle.
        auto lock = t.handle->lock();
        // The recorder gets an empty manifest and a null capture control; it only fills the slot
        // of an active recording.
        t.handle->slot(lock) = rec::ActiveRecording{std::make_unique<rec::Recorder>(recording::recorder::SessionFolder{{}, root}, nullptr), "off", 0};
    }
    // Unbounded, because every event is queued before there is a reader to make room.
    auto [tx, rx] = live_asr::make_standalone_channel<rec::LiveUpdate>(live_asr::kUnbounded);
    for (auto& e : events) (void)tx.try_send(std::move(e));
    // Dropping the sender closes the channel, which is how the forwarder learns that no more
    // events will come. Without it the wait below could last forever.
    tx.reset();
    std::promise<void> ended;
    tamsu_app::spawn_live_event_forwarder(t.app, std::move(rx), [&] { ended.set_value(); });
    // Keeps t alive until the forwarder's end callback has run.
    ended.get_future().wait();
    // Taken after the forwarder has ended, so it shows the state in which the events left the
    // recording.
    if (auto status = rec::recording_snapshot(*t.handle)) t.printer.line({{"recording_snapshot", ordered_json::parse(status->serialize())}});
    (void)t.handle->take();
    return 0;
}

int notice_drain_cmd(const Args& args) {
    if (!positionals(args, {"--profile"}).empty()) return fail("usage: notice-drain --profile DIR  (notices as JSON lines on standard input)");
    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    const auto lines = json_lines(error);
    if (!error.empty()) return fail(error);
    std::vector<recording::RecorderNotice> notices;
    for (const auto& l : lines) {
        auto n = tamsu_app::parse_notice(l);
        if (!n) return fail(n.error());
        notices.push_back(std::move(*n));
    }
    // Unlike live-forward, this works on the profile named by the caller and puts no active
    // recording into the handle.
    TaskApp t(*profile);
    tamsu_app::forward_notices(t.app, notices);
    return 0;
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_recording(Registry& r) {
    r.add("mic-targets", "mic-targets DEVICE [--voice-processed] --profile DIR  (speech-envelope seed and silence threshold)",
        mic_targets_cmd);
    r.add("segment-payload", "segment-payload  (the \"transcript:segment\" payload of a live event on standard input)",
        segment_payload_cmd);
    r.add("live-forward", "live-forward  (live events as JSON lines: the forwarder's events and log lines)", live_forward_cmd);
    r.add("notice-drain", "notice-drain --profile DIR  (notices as JSON lines: the drain's events and log lines)",
        notice_drain_cmd);
}
