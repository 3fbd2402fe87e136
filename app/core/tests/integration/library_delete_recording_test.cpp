// Deleting sessions while the recorder writes one through a private sound server: another session's
// deletion leaves that recording running; deleting the recorded session stops it first, announces the
// stop before the deletion, removes the folder and hands the snapshot over once, after the folder is gone.
#include <gtest/gtest.h>

#include <mutex>

#include "app_core/commands/library/delete_session.hpp"
#include "recording/recorder/recorder.hpp"
#include "recording_test/pulse_recorder_config.hpp"
#include "support/pulse_fixture.hpp"
#include "support/recording_sink.hpp"
#include "support/scoped_wiring.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace pl = app_core::commands::pipeline;
namespace rec = app_core::commands::recording;
using recording::recorder::Recorder;

// Deletes sessions while a Recorder held in `active` writes into the same profile, and watches the
// effect in three places: the files on disk, the events collected by `pages` and the hand-offs
// collected by the wiring hook. SetUp finds the microphone that record() needs, and run() passes
// the command the same `active` handle, through which a running recording can be found and
// stopped. A test that leaves its recording running has to take and stop it itself.
class DeleteWhileRecording : public platform_linux::testing::PulseFixture {
protected:
    void SetUp() override {
        // The base set-up comes first because the harness and backend used below belong to it.
        PulseFixture::SetUp();
        load_sink("speakers", "speakers", "device.form_factor=speaker");
        ASSERT_TRUE(harness->set_default_sink("speakers"));
        const auto mic = load_mic("desk", "Desk mic");
        for (const auto& s : backend->list_sources().value_or(std::vector<audio_engine::SourceInfo>{}))
            if (s.key.value == mic.source_name) desk = s;
        ASSERT_FALSE(desk.key.value.empty()) << "the virtual mic is not listed";
        bus.set_page_sink(pages);
    }

    // A failed start ends just this helper, not the calling test; the test then fails when it
    // waits for sound data. The slot holds one recording, so call this once per test.
    void record(const std::string& id) {
        auto started = Recorder::start(recording_test::recorder_config(profile.path(), desk, backend, id));
        ASSERT_TRUE(started) << started.error().message();
        auto lock = active.lock();
        active.slot(lock) = rec::ActiveRecording{std::move(*started), "off", 0};
    }
    fs::path session(const std::string& id) const { return profile / "sessions" / id; }
    std::uintmax_t mic_bytes(const std::string& id) const {
        std::error_code ec;
        const auto n = fs::file_size(session(id) / "chunks/0001/mic.wav", ec);
        // On failure file_size returns the largest uintmax_t, which would pass a "> 44" test at
        // once. Turning errors into 0 lets the tests poll before the file exists.
        return ec ? 0 : n;
    }
    // Folds the result into one string, so that a failed comparison prints the command's own error
    // text.
    std::string run(const std::string& id) {
        auto r = app_core::commands::library::delete_session_command(app, bus, active, services, id);
        return r ? "ok" : r.error().message();
    }
    std::vector<std::string> event_names() const {
        std::vector<std::string> out;
        // Name and payload are joined by a space, as in `recording:snapshot null`, so one vector
        // comparison checks names, payloads and order together.
        for (const auto& [name, payload] : pages->events()) out.push_back(name + " " + payload);
        return out;
    }

    testing_support::TempDir profile;
    audio_engine::SourceInfo desk;
    app_core::state::AppState app{profile.path()};
    app_core::events::EventBus bus;
    std::shared_ptr<app_core_test::RecordingSink> pages = std::make_shared<app_core_test::RecordingSink>();
    rec::ActiveRecordingHandle active;
    pl::Services services = pl::production_services();
    // Guards hand_offs, which the hook writes and the test reads; the hook need not run on the
    // test's thread.
    std::mutex mutex;
    std::vector<std::string> hand_offs;
    // Declared last and so destroyed first, before the mutex and the vector that its hook reaches
    // through `this`.
    app_core_test::ScopedWiring seen_hand_offs{[this](app_core::wiring::Wiring& w) {
        w.workflow_hand_off = [this](app_core::state::AppState&, records::WorkflowTrigger trigger, const app_core::sessions::WorkflowSnapshot& snapshot) {
            std::lock_guard lock(mutex);
            // The folder is looked up at the moment of the hand-off, so the stored text proves the
            // order of the two steps. The lookup is fixed to "rec", whichever session the snapshot
            // names.
            hand_offs.push_back(std::string(records::variant_name(trigger)) + " " + snapshot.session_id +
                                (fs::exists(session("rec")) ? " (folder there)" : " (folder gone)"));
        };
    }};
};

TEST_F(DeleteWhileRecording, AnotherSessionsRecordingKeepsRunning) {
    profile.write("sessions/old/manifest.json", "{}");
    record("rec");
    // A plain PCM WAV header takes 44 bytes, so a larger file means that samples have reached the
    // disk.
    ASSERT_TRUE(testing_support::eventually([&] { return mic_bytes("rec") > 44; }, std::chrono::seconds(20)));

    EXPECT_EQ(run("old"), "ok");
    EXPECT_FALSE(fs::exists(session("old")));
    EXPECT_EQ(event_names(), (std::vector<std::string>{R"(library:changed {"kind":"deleted","session_id":"old"})"}));
    ASSERT_TRUE(active.holds());
    // Measured after the deletion. Growth beyond this size shows that the recorder still writes,
    // which a handle that is merely filled would not show.
    const auto written = mic_bytes("rec");
    EXPECT_TRUE(testing_support::eventually([&] { return mic_bytes("rec") > written; }, std::chrono::seconds(20)))
        << "the recording stopped writing";

    // The recording outlived the deletion, so it is stopped here before the fixture and its
    // profile are torn down.
    auto left = active.take();
    ASSERT_TRUE(left);
    ASSERT_TRUE(rec::stop_recording(std::move(*left)));
}

TEST_F(DeleteWhileRecording, TheRecordedSessionStopsFirstThenGoes) {
    record("rec");
    ASSERT_TRUE(testing_support::eventually([&] { return mic_bytes("rec") > 44; }, std::chrono::seconds(20)));

    EXPECT_EQ(run("rec"), "ok");
    EXPECT_FALSE(fs::exists(session("rec")));
    // The deletion itself emptied the handle, so this test has no recording left to stop.
    EXPECT_FALSE(active.holds());
    EXPECT_EQ(event_names(), (std::vector<std::string>{R"(recording:state "stopped")", "recording:snapshot null",
                                                       R"(library:changed {"kind":"deleted","session_id":"rec"})"}));
    std::lock_guard lock(mutex);
    EXPECT_EQ(hand_offs, (std::vector<std::string>{"Deleted rec (folder gone)"}));
}

}  // namespace
