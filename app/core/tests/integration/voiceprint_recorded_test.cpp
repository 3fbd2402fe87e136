// Diarizing a session the recorder captured from a private sound server: two tone speakers take
// turns on the far side (played into the default output), a third speaks into the microphone.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_core/commands/voiceprints/diarize.hpp"
#include "app_core/machine_settings.hpp"
#include "app_core/paths.hpp"
#include "audio_engine/topology.hpp"
#include "recording/recorder/recorder.hpp"
#include "recording_test/pulse_recorder_config.hpp"
#include "records/manifest_store.hpp"
#include "support/session_fixture.hpp"
#include "support/voiceprint_models.hpp"
#include "support/pulse_fixture.hpp"
#include "testing/pulse_harness.hpp"
#include "testing/tone_analysis.hpp"

namespace {

namespace vp = app_core::commands::voiceprints;
using namespace std::chrono_literals;
using app_core_test::segment;
using app_core_test::speak;
using records::Side;
using records::TrackKind;

constexpr std::uint32_t TURN_MS = 2500;   // a far-side turn: 2 s of speech, then 0.5 s of quiet
// Sixteen turns give the voxseg clustering over thirty 10 s windows per far speaker. With the generated
// diarization models, fewer than about twenty make its speaker regularisation fold the two tones into
// one whenever the window counts come out uneven, which depends on where the recording's start falls.
constexpr std::uint32_t TURNS = 16;
constexpr std::uint32_t MIC_LEAD_MS = 6000;  // the microphone plays from its loading, before the recording starts
// The recorder caps a microphone found at full volume to 80 % (the sound server's scale: about 0.51 in
// amplitude), so the room speaks louder than the far side to be stored at a level the generated
// segmentation model hears as speech (a tone above about 0.7 of its reference amplitude).
constexpr double ROOM_AMPLITUDE = 16000.0;
// Syllables fade in and out as speech does: a hard gate's click, reshaped differently by each pass of
// resampling on the way, would pull the generated voiceprint model's tone speakers together.
constexpr std::uint32_t RAMP_MS = 5;

// Where a track's first sound starts, in ms (none when it stays quiet).
std::optional<std::uint32_t> onset_ms(const std::vector<std::int16_t>& pcm) {
    for (std::size_t i = 0; i < pcm.size(); ++i)
        if (std::abs(pcm[i]) > 3000) return static_cast<std::uint32_t>(i / 16);
    return std::nullopt;
}

class RecordedSession : public platform_linux::testing::PulseFixture {
protected:
    void record() {
        ASSERT_TRUE(harness->load_null_sink("speakers", "Speakers"));
        ASSERT_TRUE(harness->set_default_sink("speakers"));
        // The far side: speakers 0 and 1 alternating after one second of quiet.
        std::vector<std::int16_t> far((1000 + TURNS * TURN_MS + 1000) * 16, 0);
        for (std::uint32_t t = 0; t < TURNS; ++t)
            speak(far, static_cast<int>(t % 2), 1000 + t * TURN_MS, 1000 + t * TURN_MS + 2000, 8000.0, RAMP_MS);
        // The room: speaker 2 in four 2 s turns after the lead.
        std::vector<std::int16_t> room((MIC_LEAD_MS + 4 * 5000 + 1000) * 16, 0);
        for (std::uint32_t t = 0; t < 4; ++t)
            speak(room, 2, MIC_LEAD_MS + t * 5000, MIC_LEAD_MS + t * 5000 + 2000, ROOM_AMPLITUDE, RAMP_MS);
        ASSERT_TRUE(wav::write_wav_i16(harness->dir() / "far.wav", far, 16000));
        ASSERT_TRUE(wav::write_wav_i16(harness->dir() / "room.wav", room, 16000));
        auto mic = harness->load_virtual_mic("desk", "Desk mic", harness->dir() / "room.wav");
        ASSERT_TRUE(mic) << mic.error();
        audio_engine::SourceInfo source;
        auto listed = backend->list_sources();
        ASSERT_TRUE(listed);
        for (const auto& s : *listed)
            if (s.key.value == mic->source_name) source = s;

        auto c = recording_test::recorder_config(profile.path(), source, backend, "rec");
        auto started = recording::recorder::Recorder::start(std::move(c));
        ASSERT_TRUE(started) << started.error().message();
        ASSERT_TRUE(harness->play_into_sink("speakers", harness->dir() / "far.wav"));
        // Long enough for both tracks to have played whole.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 + TURNS * TURN_MS + 4000));
        auto stopped = recording::recorder::Recorder::stop(std::move(*started));
        ASSERT_TRUE(stopped) << stopped.error().message();
    }

    // transcript.json at the turn times found in the recorded tracks.
    void transcribe() {
        auto m = records::load_manifest(session_dir);
        ASSERT_TRUE(m);
        ASSERT_EQ(m->chunks.size(), 1u);
        const auto system = testing_support::read_pcm16(session_dir / std::string(m->chunks[0].system_wav_relative));
        const auto mic = testing_support::read_pcm16(session_dir / std::string(m->chunks[0].mic_wav_relative));
        const auto far_start = onset_ms(system), room_start = onset_ms(mic);
        ASSERT_TRUE(far_start && room_start) << "a track stayed quiet";
        app_core_test::SessionWriter s(session_dir, "rec");
        s.manifest = *m;
        s.manifest.single_local_speaker = false;
        s.track(1, TrackKind::system);
        s.track(1, TrackKind::mic);
        auto& far = s.track(1, TrackKind::system);
        for (std::uint32_t t = 0; t < TURNS; ++t)
            far.segments.push_back(segment(*far_start + t * TURN_MS + 100, *far_start + t * TURN_MS + 1900, "far " + std::to_string(t)));
        auto& room = s.track(1, TrackKind::mic);
        for (std::uint32_t t = 0; t < 4; ++t)
            if (*room_start + t * 5000 + 1900 < mic.size() / 16)
                room.segments.push_back(segment(*room_start + t * 5000 + 100, *room_start + t * 5000 + 1900, "room " + std::to_string(t)));
        ASSERT_GE(room.segments.size(), 2u);
        ASSERT_TRUE(records::update_manifest(session_dir, [](records::SessionManifest& x) { x.single_local_speaker = false; }));
        auto t = s.transcript.to_json_pretty();
        ASSERT_TRUE(syncsafe::write_atomic(session_dir / "transcript.json", *t));
        room_segments = room.segments.size();
    }

    void set_diarizer(const std::string& name) {
        auto ms = app.load_machine_settings();
        ms.diarizer = name;
        ASSERT_TRUE(app_core::settings::save_machine_settings(ms, app.settings_path(), app.machine()));
    }

    void expect_grouping() {
        app_core_test::SessionWriter s(session_dir, "rec");
        const auto t = s.read_transcript();
        const auto far = app_core_test::speakers_of(t, 1, TrackKind::system);
        ASSERT_EQ(far.size(), TURNS);
        EXPECT_NE(far[0], far[1]);
        for (std::size_t i = 2; i < far.size(); ++i) EXPECT_EQ(far[i], far[i % 2]) << "turn " << i;
        const auto room = app_core_test::speakers_of(t, 1, TrackKind::mic);
        EXPECT_EQ(room, std::vector<std::optional<std::uint32_t>>(room_segments, 2u));
        EXPECT_EQ(s.read_manifest().cluster_sides,
                  (std::vector<records::ClusterSide>{{0, Side::remote}, {1, Side::remote}, {2, Side::room}}));
        EXPECT_EQ(testing_support::read_file(session_dir / "transcript.md"), app_core_test::rendered(session_dir));
    }

    app_core_test::VoiceprintModels models;
    testing_support::TempDir profile;
    app_core::state::AppState app{profile.path()};
    std::filesystem::path session_dir = app_core::paths::session_dir(profile.path(), "rec");
    std::size_t room_segments = 0;
};

TEST_F(RecordedSession, BothRoutesGroupTheFarSideInTwoAndTheRoomInOne) {
    record();
    transcribe();
    set_diarizer("voxseg");
    auto summary = vp::diarize_session(app, "rec", std::nullopt, std::nullopt);
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(*summary, (vp::DiarizeSummary{3, static_cast<std::uint32_t>(TURNS + room_segments)}));
    expect_grouping();

    set_diarizer("kmeans");
    summary = vp::diarize_session(app, "rec", std::nullopt, std::nullopt);
    ASSERT_TRUE(summary) << summary.error().message();
    expect_grouping();
}

}  // namespace
