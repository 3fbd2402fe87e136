// The recording commands through the dispatcher on a private sound server: start with the meeting's
// metadata, pause and resume into segments, stop, cancel, concurrent starts, the mic switch, mute, a
// stale mic id, the stale-device retry, the rotation task, and the exit and close handlers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "app_core/commands/recording/recording.hpp"
#include "app_core/commands/settings/settings.hpp"
#include "app_core/perf.hpp"
#include "platform_linux/pulse_backend.hpp"
#include "records/manifest_store.hpp"
#include "syncsafe/seam.hpp"
#include "support/running_bridge.hpp"
#include "support/shell_app.hpp"
#include "tamsu_app/dispatcher.hpp"
#include "tamsu_app/mic_meter.hpp"
#include "tamsu_app/tray.hpp"
#include "tamsu_app/recording_exit.hpp"
#include "tamsu_app/recording_tasks.hpp"
#include "testing/log_lines.hpp"
#include "testing/pulse_harness.hpp"

namespace {

namespace fs = std::filesystem;
namespace rec = app_core::commands::recording;
using namespace std::chrono_literals;
using nlohmann::json;
using tamsu_app::test::ShellApp;
using SteadyClock = std::chrono::steady_clock;

std::string message_of(const std::string& answer) {
    if (!answer.starts_with("error: ")) return "<not an error: " + answer + ">";
    const json e = json::parse(answer.substr(7));
    return e.is_string() ? e.get<std::string>() : e["message"].get<std::string>();
}

// A capture back end that hands everything to the real one; the test back ends below change the openings.
class Forwarding : public audio_engine::CaptureBackend {
public:
    explicit Forwarding(std::shared_ptr<audio_engine::CaptureBackend> real) : real_(std::move(real)) {}
    audio_engine::EngineResult<std::vector<audio_engine::SourceInfo>> list_sources() override { return real_->list_sources(); }
    audio_engine::EngineResult<audio_engine::OutputClass> default_output_class() override { return real_->default_output_class(); }
    std::optional<audio_engine::DeviceKey> default_input() override { return real_->default_input(); }
    audio_engine::EngineResult<float> read_mic_volume(std::uint32_t id) override { return real_->read_mic_volume(id); }
    audio_engine::EngineResult<void> write_mic_volume(std::uint32_t id, float level) override {
        return real_->write_mic_volume(id, level);
    }
    audio_engine::EngineResult<std::unique_ptr<audio_engine::TopologyWatcher>> spawn_topology_watcher(
        audio_engine::DeviceEventSender to_hub) override {
        return real_->spawn_topology_watcher(std::move(to_hub));
    }
    audio_engine::EngineResult<std::unique_ptr<audio_engine::CaptureStream>> open_capture_stream(const audio_engine::SourceInfo& source) override {
        return real_->open_capture_stream(source);
    }

protected:
    std::shared_ptr<audio_engine::CaptureBackend> real_;
};

// A capture back end that fails the first `failures` stream openings with the platform's stale-handle text.
class StaleOnce final : public Forwarding {
public:
    StaleOnce(std::shared_ptr<audio_engine::CaptureBackend> real, int failures) : Forwarding(std::move(real)), failures_(failures) {}
    audio_engine::EngineResult<std::unique_ptr<audio_engine::CaptureStream>> open_capture_stream(const audio_engine::SourceInfo& source) override {
        ++opened;
        if (failures_-- > 0) return std::unexpected(audio_engine::AudioEngineError::wasapi("AUDCLNT_E_DEVICE_INVALIDATED"));
        return real_->open_capture_stream(source);
    }
    std::atomic<int> opened{0};

private:
    std::atomic<int> failures_;
};

// A capture back end that notes, at each stream opening, how many of its streams are still open.
class CountingStreams final : public Forwarding {
public:
    explicit CountingStreams(std::shared_ptr<audio_engine::CaptureBackend> real) : Forwarding(std::move(real)) {}
    audio_engine::EngineResult<std::unique_ptr<audio_engine::CaptureStream>> open_capture_stream(const audio_engine::SourceInfo& source) override {
        {
            std::lock_guard lock(mutex_);
            open_at_each_opening_.push_back(open_->load());
        }
        auto stream = real_->open_capture_stream(source);
        if (!stream) return stream;
        return std::make_unique<Counted>(std::move(*stream), open_);
    }
    std::vector<int> open_at_each_opening() const {
        std::lock_guard lock(mutex_);
        return open_at_each_opening_;
    }

private:
    class Counted final : public audio_engine::CaptureStream {
    public:
        Counted(std::unique_ptr<audio_engine::CaptureStream> inner, std::shared_ptr<std::atomic<int>> open)
            : inner_(std::move(inner)), open_(std::move(open)) {
            ++*open_;
        }
        ~Counted() override {
            inner_.reset();
            --*open_;
        }
        std::uint32_t sample_rate() const override { return inner_->sample_rate(); }
        std::uint16_t channels() const override { return inner_->channels(); }
        audio_engine::EngineResult<std::size_t> read(std::chrono::milliseconds max_wait, const audio_engine::PacketHandler& on_packet) override {
            return inner_->read(max_wait, on_packet);
        }

    private:
        std::unique_ptr<audio_engine::CaptureStream> inner_;
        std::shared_ptr<std::atomic<int>> open_;
    };
    std::shared_ptr<std::atomic<int>> open_ = std::make_shared<std::atomic<int>>(0);
    mutable std::mutex mutex_;
    std::vector<int> open_at_each_opening_;
};

// A profile on a private sound server with two virtual microphones playing a tone and a null output.
struct Recording {
    Recording() {
        auto started = testing_support::PulseHarness::start();
        if (!started) {
            error = started.error();
            return;
        }
        harness = std::move(*started);
        auto tone = harness->make_tone_wav("tone.wav", 440.0, 60.0);
        auto speakers = harness->load_null_sink("speakers", "Speakers");
        auto def = harness->set_default_sink("speakers");
        auto desk = harness->load_virtual_mic("desk_mic", "Desk Mic", tone.value_or(""));
        auto head = harness->load_virtual_mic("head_mic", "Headset Mic", tone.value_or(""));
        if (!tone || !speakers || !def || !desk || !head) {
            error = "sound server set-up failed";
            return;
        }
        desk_id = audio_engine::source_id_hash(desk->source_name);
        head_id = audio_engine::source_id_hash(head->source_name);
        desk_name = desk->source_name;
        platform_linux::PulseOptions options;
        options.server = harness->server();
        real = platform_linux::make_pulse_backend(options);
        s.app.manage(real);
        s.app.manage(handle);
        s.app.manage(std::make_shared<tamsu_app::RecordingTaskTiming>(tamsu_app::RecordingTaskTiming{100ms, 60s, 300}));
    }
    ~Recording() {
        // Whatever a test leaves running stops here, and the tasks end before the handle goes.
        tamsu_app::on_exit(s.app, {tamsu_app::RunEventKind::Exit, "", 0});
        EXPECT_TRUE(tamsu_app::wait_recording_tasks(10s));
        app_core::commands::settings::clear_mic_id_cache();
    }
    std::string start_args(std::uint32_t mic, std::string session) const {
        return json{{"req", {{"mic_source_id", mic}, {"session_id", session}}}}.dump();
    }
    fs::path session(const std::string& id) const { return s.profile() / "sessions" / id; }

    std::string error;
    std::unique_ptr<testing_support::PulseHarness> harness;
    ShellApp s;
    std::shared_ptr<audio_engine::CaptureBackend> real;
    std::shared_ptr<rec::ActiveRecordingHandle> handle = std::make_shared<rec::ActiveRecordingHandle>();
    std::uint32_t desk_id = 0, head_id = 0;
    std::string desk_name;
};

// How many of two start answers started a recording and how many were refused as already recording.
std::pair<int, int> started_and_refused(const std::string (&answers)[2]) {
    std::pair<int, int> out{0, 0};
    for (const auto& answer : answers) {
        if (message_of(answer) == "already recording") ++out.second;
        else if (json::parse(answer)["state"] == "recording") ++out.first;
    }
    return out;
}

std::vector<std::string> names_of(const ShellApp& s) {
    std::vector<std::string> out;
    for (const auto& [e, p] : s.events())
        if (e == "recording:state" || e == "recording:snapshot" || e == "library:changed" || e == "audio-sources-changed")
            out.push_back(e + " " + p);
    return out;
}

TEST(RecordingCommands, AMeetingStartsPausesResumesAndStopsIntoTwoSegments) {
    Recording r;
    ASSERT_TRUE(r.error.empty()) << r.error;
    auto& s = r.s;
    const json req = {{"mic_source_id", r.desk_id},
                      {"session_id", "s-1"},
                      {"title", "Roadmap"},
                      {"tag_ids", {"t-1"}},
                      {"notes_md", "# Agenda\n"},
                      {"attendees", {{{"display_name", "Ana Lima"}, {"role", "other"}}}},
                      {"calendar_link",
                       {{"provider", "ics"}, {"event_id", "e-9"}, {"recurrence_id", nullptr}, {"planned_start_unix_seconds", 10},
                        {"planned_end_unix_seconds", 20}}},
                      {"single_local_speaker", false}};
    const auto begin = SteadyClock::now();
    const auto status = nlohmann::ordered_json::parse(s.run("start_recording", json{{"req", req}}.dump()));
    EXPECT_EQ(status["state"], "recording");
    EXPECT_EQ(status["session_id"], "s-1");
    EXPECT_EQ(status["session_root"], r.session("s-1").string());
    EXPECT_EQ(status["live_mode_label"], "off");
    const auto first_events = names_of(s);
    ASSERT_EQ(first_events.size(), 3u);
    EXPECT_EQ(first_events[0], "recording:state \"recording\"");
    EXPECT_EQ(first_events[1], "recording:snapshot " + status.dump());
    EXPECT_EQ(first_events[2], R"(library:changed {"kind":"added","session_id":"s-1"})");
    EXPECT_EQ(s.run("current_recording"), "\"recording\"");
    EXPECT_EQ(s.run("recording_snapshot"), status.dump());

    std::this_thread::sleep_until(begin + 3s);
    EXPECT_EQ(s.run("pause_recording"), "\"paused\"");
    EXPECT_EQ(json::parse(s.run("recording_snapshot"))["state"], "paused");
    EXPECT_TRUE(message_of(s.run("pause_recording")).starts_with("recording: ")) << "a second pause is the recorder's error";
    std::this_thread::sleep_until(begin + 5s);
    EXPECT_EQ(s.run("resume_recording"), "\"recording\"");
    std::this_thread::sleep_until(begin + 7s);
    EXPECT_EQ(s.run("stop_recording"), json(r.session("s-1").string()).dump());
    EXPECT_EQ(message_of(s.run("stop_recording")), "not recording");
    EXPECT_EQ(s.run("current_recording"), "null");

    const auto events = names_of(s);
    const std::vector<std::string> tail(events.begin() + 3, events.end());
    ASSERT_EQ(tail.size(), 6u);
    EXPECT_EQ(tail[0], "recording:state \"paused\"");
    EXPECT_TRUE(tail[1].starts_with("recording:snapshot {\"state\":\"paused\""));
    EXPECT_EQ(tail[2], "recording:state \"recording\"");
    EXPECT_EQ(tail[4], "recording:state \"stopped\"");
    EXPECT_EQ(tail[5], "recording:snapshot null");

    const auto m = records::load_manifest(r.session("s-1"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->title, "Roadmap");
    EXPECT_EQ(m->tag_ids, std::vector<std::string>{"t-1"});
    ASSERT_EQ(m->attendees.size(), 1u);
    ASSERT_TRUE(m->calendar);
    EXPECT_EQ(m->calendar->event_id, "e-9");
    EXPECT_FALSE(m->single_local_speaker);
    EXPECT_EQ(m->created_at_unix_seconds, status["started_at_unix_seconds"].get<std::int64_t>());
    ASSERT_EQ(m->chunks.size(), 2u);
    ASSERT_EQ(m->recording_segments.size(), 2u);
    EXPECT_EQ(m->recording_segments[0].first_chunk_index, 1u);
    EXPECT_EQ(m->recording_segments[0].last_chunk_index, 1u);
    EXPECT_EQ(m->recording_segments[1].first_chunk_index, m->chunks[1].index);
    EXPECT_TRUE(m->recording_segments[1].stopped_at_unix_seconds);
    EXPECT_EQ(testing_support::read_file(r.session("s-1") / "notes.md"), "# Agenda\n");
    EXPECT_NE(testing_support::read_file(s.profile() / "contacts.json").find("Ana Lima"), std::string::npos);
}

// An id that climbs out of the sessions folder records into the folder of its last part, and that
// folder's name is the id stored in the manifest and reported to the pages.
TEST(RecordingCommands, ASessionIdIsStoredAsTheNameOfItsFolder) {
    Recording r;
    ASSERT_TRUE(r.error.empty()) << r.error;
    const auto status = json::parse(r.s.run("start_recording", r.start_args(r.desk_id, "../../c5")));
    EXPECT_EQ(status["session_id"], "c5");
    EXPECT_EQ(status["session_root"], r.session("c5").string());
    EXPECT_EQ(r.s.run("stop_recording"), json(r.session("c5").string()).dump());
    const auto m = records::load_manifest(r.session("c5"));
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->session_id, "c5");
    EXPECT_FALSE(fs::exists(r.s.profile().parent_path() / "c5"));
    for (const auto& line : names_of(r.s)) EXPECT_EQ(line.find(".."), std::string::npos) << line;
}

// A tag picked in the record form counts the meeting as one assigned afterwards does, and a meeting
// deleted, or a recording cancelled, no longer counts.
TEST(RecordingCommands, ATagPickedInTheRecordFormCountsTheMeetingUntilItGoes) {
    Recording r;
    ASSERT_TRUE(r.error.empty()) << r.error;
    const auto tag = json::parse(r.s.run("create_tag", R"({"req":{"name":"Sales","color_hex":"#123456"}})"));
    const std::string id = tag["id"];
    auto count = [&] { return json::parse(r.s.run("list_tags")).at(0)["use_count"].get<int>(); };
    for (const bool cancelled : {false, true}) {
        const std::string session = cancelled ? "s-cancelled" : "s-deleted";
        SCOPED_TRACE(session);
        const json req = {{"req", {{"mic_source_id", r.desk_id}, {"session_id", session}, {"tag_ids", {id}}}}};
        ASSERT_EQ(json::parse(r.s.run("start_recording", req.dump()))["state"], "recording");
        EXPECT_EQ(count(), 1);
        if (cancelled) {
            EXPECT_EQ(r.s.run("cancel_recording"), "null");
        } else {
            ASSERT_EQ(r.s.run("stop_recording"), json(r.session(session).string()).dump());
            EXPECT_EQ(count(), 1);
            EXPECT_EQ(r.s.run("delete_session", json{{"sessionId", session}}.dump()), "null");
        }
        EXPECT_FALSE(fs::exists(r.session(session)));
        EXPECT_EQ(count(), 0);
        EXPECT_TRUE(fs::is_empty(r.s.profile() / "sessions/.trash"));
    }
}

TEST(RecordingCommands, ConcurrentStartsMicSwitchMuteAndCancel) {
    Recording r;
    ASSERT_TRUE(r.error.empty()) << r.error;
    auto& s = r.s;
    auto a = s.start("start_recording", r.start_args(r.desk_id, "s-a"));
    auto b = s.start("start_recording", r.start_args(r.desk_id, "s-b"));
    const std::string answers[] = {a.wait(), b.wait()};
    EXPECT_EQ(started_and_refused(answers), (std::pair{1, 1}));
    const std::string id = json::parse(s.run("recording_snapshot"))["session_id"];

    EXPECT_EQ(s.run("switch_recording_mic", json{{"sourceId", r.head_id}}.dump()), "null");
    EXPECT_EQ(message_of(s.run("switch_recording_mic", R"({"sourceId":1})")), "recording: mic source 1 not found");
    EXPECT_EQ(s.run("set_mic_muted", R"({"muted":true})"), "null");
    EXPECT_EQ(s.run("set_mic_muted", R"({"muted":false})"), "null");
    EXPECT_EQ(s.run("maybe_rotate_chunk", R"({"intervalSecs":0})"), "true");
    EXPECT_FALSE(message_of(s.run("maybe_rotate_chunk", R"({"intervalSecs":-1})")).empty());

    ASSERT_TRUE(fs::is_directory(r.session(id)));
    EXPECT_EQ(s.run("cancel_recording"), "null");
    EXPECT_FALSE(fs::exists(r.session(id)));
    EXPECT_EQ(message_of(s.run("cancel_recording")), "not recording");
    EXPECT_EQ(s.run("maybe_rotate_chunk", R"({"intervalSecs":0})"), "false");
    EXPECT_EQ(s.payloads_of("library:changed").size(), 1u) << "a cancelled session is not announced as removed";
}

// Sent without waiting, as a script sends them: the cancel and the stop end the recording before
// the starts sent after them look at the recorder, so exactly one of each pair of starts runs.
TEST(RecordingCommands, StartsSentRightAfterACancelOrAStopFindTheRecorderFree) {
    Recording r;
    ASSERT_TRUE(r.error.empty()) << r.error;
    auto& s = r.s;
    ASSERT_EQ(json::parse(s.run("start_recording", r.start_args(r.desk_id, "gone")))["state"], "recording");
    for (const std::string ender : {"cancel_recording", "stop_recording"}) {
        SCOPED_TRACE(ender);
        auto ended = s.start(ender);
        auto a = s.start("start_recording", r.start_args(r.desk_id, ender + "-a"));
        auto b = s.start("start_recording", r.start_args(r.desk_id, ender + "-b"));
        const std::string end_answer = ended.wait();
        EXPECT_TRUE(end_answer == "null" || end_answer.starts_with("\"")) << end_answer;
        const std::string answers[] = {a.wait(), b.wait()};
        EXPECT_EQ(started_and_refused(answers), (std::pair{1, 1}));
    }
    EXPECT_EQ(s.run("stop_recording").front(), '"');
}

TEST(RecordingCommands, DeletingTheRecordedSessionStopsItFirstThenRemovesItsFolder) {
    Recording r;
    ASSERT_TRUE(r.error.empty()) << r.error;
    auto& s = r.s;
    ASSERT_EQ(json::parse(s.run("start_recording", r.start_args(r.desk_id, "s-del")))["state"], "recording");
    ASSERT_TRUE(fs::is_directory(r.session("s-del")));
    const auto before = s.events().size();

    EXPECT_EQ(s.run("delete_session", R"({"sessionId":"s-del"})"), "null");
    EXPECT_FALSE(fs::exists(r.session("s-del")));
    std::vector<std::string> after;
    const auto events = s.events();
    for (std::size_t i = before; i < events.size(); ++i)
        if (events[i].first == "recording:state" || events[i].first == "recording:snapshot" || events[i].first == "library:changed")
            after.push_back(events[i].first + " " + events[i].second);
    EXPECT_EQ(after, (std::vector<std::string>{R"(recording:state "stopped")", "recording:snapshot null",
                                               R"(library:changed {"kind":"deleted","session_id":"s-del"})"}));
    EXPECT_EQ(message_of(s.run("stop_recording")), "not recording");
}

TEST(RecordingCommands, AStaleMicIdCachedForTheDefaultKeyResolvesToTheCurrentSource) {
    Recording r;
    ASSERT_TRUE(r.error.empty()) << r.error;
    auto& s = r.s;
    auto incoming = json::parse(s.run("machine_settings"))["settings"];
    incoming["default_mic_source_id"] = r.desk_id;
    ASSERT_EQ(json::parse(s.run("update_machine_settings", json{{"settings", incoming}}.dump()))["settings"]["default_mic_key"], r.desk_name);
    app_core::commands::settings::remember_mic_id(r.desk_name, 4242);
    testing_support::LogLines log(logging::Level::Info);
    const auto status = json::parse(s.run("start_recording", r.start_args(4242, "s-stale")));
    EXPECT_EQ(status["state"], "recording");
    EXPECT_EQ(log.matching(fmt::format("recording: requested mic id 4242 is stale — resolved stored key '{}' to id {} instead", r.desk_name,
                                       r.desk_id))
                  .size(),
              1u);
    ASSERT_TRUE(s.run("stop_recording").starts_with("\""));
    app_core::commands::settings::clear_mic_id_cache();
    EXPECT_EQ(message_of(s.run("start_recording", r.start_args(4242, "s-gone"))), "recording: mic source 4242 not found");
    EXPECT_FALSE(fs::exists(r.session("s-gone")));
}

TEST(RecordingCommands, AStaleDeviceOnTheFirstTryIsRetriedOnceAfterTellingThePages) {
    Recording r;
    ASSERT_TRUE(r.error.empty()) << r.error;
    auto& s = r.s;
    auto stale = std::make_shared<StaleOnce>(r.real, 1);
    s.app.manage(std::shared_ptr<audio_engine::CaptureBackend>(stale));
    const auto status = json::parse(s.run("start_recording", r.start_args(r.desk_id, "s-retry")));
    EXPECT_EQ(status["state"], "recording");
    EXPECT_EQ(s.payloads_of("audio-sources-changed").size(), 1u);
    const auto events = names_of(s);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], "audio-sources-changed null");
    EXPECT_EQ(s.run("stop_recording"), json(r.session("s-retry").string()).dump());

    // Two stale answers in a row: the second is the command's error, after exactly two tries.
    auto twice = std::make_shared<StaleOnce>(r.real, 2);
    s.app.manage(std::shared_ptr<audio_engine::CaptureBackend>(twice));
    EXPECT_NE(message_of(s.run("start_recording", r.start_args(r.desk_id, "s-fail"))).find("AUDCLNT_E_DEVICE_INVALIDATED"), std::string::npos);
    EXPECT_EQ(twice->opened.load(), 2);
    EXPECT_FALSE(fs::exists(r.session("s-fail"))) << "a failed start removes the folder it created";
}

TEST(RecordingCommands, AStartFailingAfterTheRecorderStartedLeavesNoRecordingFlagSet) {
    Recording r;
    ASSERT_TRUE(r.error.empty()) << r.error;
    auto& s = r.s;
    // The recorder records elsewhere, so the session's notes cannot be written where the start expects.
    const fs::path elsewhere = s.profile() / "elsewhere";
    s.app.manage(std::make_shared<tamsu_app::RecorderTuning>(
        tamsu_app::RecorderTuning{[&](recording::recorder::RecorderConfig& c) { c.session_dir = elsewhere; }}));
    const std::string req = json{{"req", {{"mic_source_id", r.desk_id}, {"session_id", "s-notes"}, {"notes_md", "x"}}}}.dump();
    EXPECT_TRUE(message_of(s.run("start_recording", req)).starts_with("config: write notes.md: "));
    EXPECT_FALSE(app_core::perf::recording());
    EXPECT_EQ(s.run("current_recording"), "null");
    EXPECT_TRUE(fs::is_directory(elsewhere)) << "a start that failed after the recorder started keeps its folder";
    EXPECT_TRUE(s.payloads_of("recording:state").empty());
}

TEST(RecordingCommands, AStartStopsARunningPreviewMeterWhoseStreamClosesBeforeTheCaptureOpens) {
    Recording r;
    ASSERT_TRUE(r.error.empty()) << r.error;
    auto& s = r.s;
    auto counting = std::make_shared<CountingStreams>(r.real);
    s.app.manage(std::shared_ptr<audio_engine::CaptureBackend>(counting));
    ASSERT_EQ(s.run("start_mic_meter", json{{"requestId", "preview"}, {"sourceId", r.desk_id}}.dump()), "null");
    for (auto end = SteadyClock::now() + 30s; SteadyClock::now() < end && s.payloads_of("mic-level:preview").empty();)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(s.payloads_of("mic-level:preview").empty()) << "the meter never metered";

    testing_support::LogLines log(logging::Level::Info);
    ASSERT_EQ(json::parse(s.run("start_recording", r.start_args(r.desk_id, "s-meter")))["state"], "recording");
    EXPECT_TRUE(tamsu_app::MicMeterRegistry::instance().lock().entries().empty());
    EXPECT_EQ(log.matching("mic meter: stopping 1 preview meter(s) before capture opens").size(), 1u);
    EXPECT_EQ(log.matching("mic meter: preview meters released").size(), 1u);
    // The meter's own opening saw nothing open; the capture's first opening saw the meter's stream closed.
    const auto opened = counting->open_at_each_opening();
    ASSERT_GE(opened.size(), 2u);
    EXPECT_EQ(opened[0], 0);
    EXPECT_EQ(opened[1], 0) << testing::PrintToString(opened);
    EXPECT_TRUE(s.payloads_of("mic-meter-error:preview").empty());
    EXPECT_TRUE(s.run("stop_recording").starts_with("\""));
}

TEST(RecordingCommands, TheRotationTaskTurnsChunksOverWithoutAPage) {
    Recording r;
    ASSERT_TRUE(r.error.empty()) << r.error;
    auto& s = r.s;
    s.app.manage(std::make_shared<tamsu_app::RecordingTaskTiming>(tamsu_app::RecordingTaskTiming{100ms, 1s, 1}));
    ASSERT_EQ(json::parse(s.run("start_recording", r.start_args(r.desk_id, "s-rot")))["state"], "recording");
    std::size_t chunks = 0;
    for (auto end = SteadyClock::now() + 20s; SteadyClock::now() < end && chunks < 3; std::this_thread::sleep_for(100ms))
        if (auto m = records::load_manifest(r.session("s-rot"))) chunks = m->chunks.size();
    EXPECT_GE(chunks, 3u);
    testing_support::LogLines log(logging::Level::Info);
    ASSERT_TRUE(s.run("stop_recording").starts_with("\""));
    EXPECT_TRUE(tamsu_app::wait_recording_tasks(5s));
    EXPECT_EQ(log.matching("chunk rotation: exited").size(), 1u);
    EXPECT_EQ(log.matching("notice drain: exited").size(), 1u);
}

// A disk that fills up during the meeting: the rotation that cannot list its chunk ends the recording
// as a stop does, and the pages are told it stopped and why.
TEST(RecordingCommands, AFullDiskAtARotationEndsTheRecordingAsAStopDoes) {
    Recording r;
    ASSERT_TRUE(r.error.empty()) << r.error;
    auto& s = r.s;
    ASSERT_EQ(json::parse(s.run("start_recording", r.start_args(r.desk_id, "s-full")))["state"], "recording");
    const fs::path dir = r.session("s-full");
    {
        syncsafe::seam::Scoped full([&](syncsafe::seam::Step step, const fs::path& p) {
            return step == syncsafe::seam::Step::Write && p == dir / "manifest.json.tmp" ? ENOSPC : 0;
        });
        EXPECT_EQ(s.run("maybe_rotate_chunk", R"({"intervalSecs":0})"), "false");
    }
    EXPECT_EQ(s.run("current_recording"), "null");
    EXPECT_FALSE(fs::exists(dir / "heartbeat"));
    const auto m = records::load_manifest(dir);
    ASSERT_TRUE(m) << m.error().message;
    ASSERT_EQ(m->chunks.size(), 1u);
    EXPECT_TRUE(fs::is_directory(dir / "chunks/0001"));
    const auto events = names_of(s);
    EXPECT_NE(std::find(events.begin(), events.end(), "recording:state \"stopped\""), events.end());
    EXPECT_EQ(s.payloads_of("audio-warning"), std::vector<std::string>{R"({"kind":"disk-full"})"});
}

// With denoising on in the settings, the chunks that close are denoised while the meeting goes on,
// their files stamped for the pass after stop.
TEST(RecordingCommands, WithDenoisingOnClosedChunksAreDenoisedDuringTheRecording) {
    Recording r;
    ASSERT_TRUE(r.error.empty()) << r.error;
    auto& s = r.s;
    auto incoming = json::parse(s.run("machine_settings"))["settings"];
    incoming["denoise_enabled"] = true;
    ASSERT_EQ(json::parse(s.run("update_machine_settings", json{{"settings", incoming}}.dump()))["settings"]["denoise_enabled"], true);
    s.app.manage(std::make_shared<tamsu_app::RecordingTaskTiming>(tamsu_app::RecordingTaskTiming{100ms, 1s, 2}));
    ASSERT_EQ(json::parse(s.run("start_recording", r.start_args(r.desk_id, "s-dn")))["state"], "recording");
    // The first chunk of a start on a busy machine may close before its first sample (nothing to
    // denoise), so any closed chunk will do. The worker waits for a chunk's files to be left alone
    // 2 s, and runs only on an idle processor.
    auto denoised = [&] {
        std::error_code ec;
        for (const auto& chunk : fs::directory_iterator(r.session("s-dn") / "chunks", ec))
            if (fs::exists(chunk.path() / "mic_dn.wav.ahead")) return chunk.path();
        return fs::path();
    };
    for (auto end = SteadyClock::now() + 180s; SteadyClock::now() < end && denoised().empty(); std::this_thread::sleep_for(100ms)) {
    }
    const fs::path chunk = denoised();
    ASSERT_FALSE(chunk.empty());
    EXPECT_TRUE(fs::exists(chunk / "mic_dn.wav"));
    ASSERT_TRUE(s.run("stop_recording").starts_with("\""));
}

TEST(RecordingExit, ClosingTheMainWindowStopsTheRecordingOnceAndExits) {
    Recording r;
    ASSERT_TRUE(r.error.empty()) << r.error;
    auto& s = r.s;
    ASSERT_EQ(json::parse(s.run("start_recording", r.start_args(r.desk_id, "s-close")))["state"], "recording");
    testing_support::LogLines log(logging::Level::Info);
    EXPECT_FALSE(tamsu_app::on_close_requested(s.app, "main"));
    tamsu_app::on_exit(s.app, {tamsu_app::RunEventKind::Exit, "", 0});
    EXPECT_EQ(log.matching("app close: flushing active recording before exit").size(), 1u);
    EXPECT_EQ(log.matching("app exit:").size(), 0u);
    EXPECT_EQ(log.matching("recording: stopped after").size(), 1u);
    EXPECT_EQ(s.run("current_recording"), "null");
    EXPECT_TRUE(records::load_manifest(r.session("s-close"))->recording_segments.back().stopped_at_unix_seconds);

    ASSERT_EQ(json::parse(s.run("start_recording", r.start_args(r.desk_id, "s-quit")))["state"], "recording");
    tamsu_app::on_exit(s.app, {tamsu_app::RunEventKind::ExitRequested, "", 0});
    EXPECT_EQ(s.run("current_recording"), "\"recording\"") << "only the exit event stops";
    tamsu_app::on_exit(s.app, {tamsu_app::RunEventKind::Exit, "", 0});
    EXPECT_EQ(log.matching("app exit: flushing active recording").size(), 1u);
    EXPECT_EQ(log.matching("app close:").size(), 1u);
    EXPECT_EQ(s.run("current_recording"), "null");
}

// The program's own run over the loopback bridge: its run events go to on_exit and its close requests to
// on_close_requested, as the start-up wires them.
struct BridgeRun {
    explicit BridgeRun(Recording& r) : context(*tamsu_app::build_context_on_thread(tamsu_app::embedded_assets())), bridge(context), app(&bridge) {
        app.manage(r.s.state);
        app.manage(r.s.vault);
        app.manage(r.real);
        app.manage(std::make_shared<rec::ActiveRecordingHandle>());
        app.manage(std::make_shared<tamsu_app::RecordingTaskTiming>(tamsu_app::RecordingTaskTiming{100ms, 60s, 300}));
        bridge.set_dispatcher(tamsu_app::make_dispatcher(app));
        std::promise<void> ready;
        auto up = ready.get_future();
        loop = std::thread([&] {
            code = bridge.run(
                [&](tamsu_app::DesktopShell& shell) {
                    shell.set_close_handler([this](const std::string& label) { return tamsu_app::on_close_requested(app, label); });
                    (void)tamsu_app::install_tray(app);
                    ready.set_value();
                },
                [this](const tamsu_app::RunEvent& e) { tamsu_app::on_exit(app, e); });
        });
        EXPECT_EQ(up.wait_for(30s), std::future_status::ready);
    }
    ~BridgeRun() {
        if (loop.joinable()) {
            bridge.exit(0);
            loop.join();
        }
        EXPECT_TRUE(tamsu_app::wait_recording_tasks(10s));
    }
    httplib::Result post(const std::string& path, const std::string& body = "{}") {
        httplib::Client c("127.0.0.1", bridge.port());
        c.set_read_timeout(60, 0);
        const httplib::Headers auth{{"Authorization", "Bearer " + bridge.token()}, {"X-Tamsu-Window", "main"}};
        return c.Post(path.c_str(), auth, body, "application/json");
    }
    int ended() {
        loop.join();
        return code;
    }

    tamsu_app::AppContext context;
    tamsu_app::LoopbackBridge bridge;
    tamsu_app::AppHandle app;
    std::thread loop;
    int code = -1;
};

TEST(RecordingExit, ThroughTheBridgeACloseStopsOnceAndTrayQuitStopsAtTheExitEvent) {
    Recording r;
    ASSERT_TRUE(r.error.empty()) << r.error;
    testing_support::LogLines log(logging::Level::Info);
    {
        BridgeRun run(r);
        auto started = run.post("/ipc/start_recording", r.start_args(r.desk_id, "s-b1"));
        ASSERT_TRUE(started && started->status == 200) << (started ? started->body : "no answer");
        auto closed = run.post("/shell/close?window=main");
        ASSERT_TRUE(closed);
        EXPECT_EQ(run.ended(), 0);
    }
    EXPECT_EQ(log.matching("app close: flushing active recording before exit").size(), 1u);
    EXPECT_EQ(log.matching("app exit:").size(), 0u);
    EXPECT_EQ(log.matching("recording: stopped after").size(), 1u);
    {
        BridgeRun run(r);
        auto started = run.post("/ipc/start_recording", r.start_args(r.desk_id, "s-b2"));
        ASSERT_TRUE(started && started->status == 200) << (started ? started->body : "no answer");
        auto quit = run.post("/shell/tray?item=" + std::string(tamsu_app::TRAY_QUIT));
        ASSERT_TRUE(quit);
        EXPECT_EQ(run.ended(), 0);
    }
    EXPECT_EQ(log.matching("app exit: flushing active recording").size(), 1u);
    EXPECT_EQ(log.matching("app close:").size(), 1u);
    EXPECT_EQ(log.matching("recording: stopped after").size(), 2u);
    EXPECT_TRUE(records::load_manifest(r.session("s-b2"))->recording_segments.back().stopped_at_unix_seconds);
}

}  // namespace
