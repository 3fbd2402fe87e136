#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "audio_engine/wav_writer.hpp"
#include "recording/supervision/flight_recorder.hpp"
#include "recording/live/live_transcript.hpp"
#include "recording/recorder/heartbeat.hpp"
#include "recording/recorder/recorder.hpp"
#include "session_fixture.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Each file a recording appends to or rewrites in its session folder, with a link planted where it
// (or its temporary) goes: the write is refused with a warning, and the outside file keeps its bytes.
TEST(PlantedLink, RecordingWritesNeverReachTheLinkTarget) {
    struct Case {
        const char* planted;
        std::function<bool(const fs::path& session)> write;  // whether the write reported success
    };
    const Case cases[] = {
        {"live_transcript.jsonl",
         [](const fs::path& s) {
             auto writer = recording::live_transcript::open_writer(s / "live_transcript.jsonl");
             if (!writer) return false;
             return recording::live_transcript::append_line(*writer, {.text = "hello"}).has_value();
         }},
        {"metrics.jsonl",
         [](const fs::path& s) {
             auto recorder = recording::flight_recorder::FlightRecorder::open(true, s);
             recorder->record_aec_probe(1, 0, 1.0f, false);
             return recorder->enabled();
         }},
        {"heartbeat.tmp",
         [](const fs::path& s) {
             return recording::recorder::write_heartbeat(s / "heartbeat", [] { return std::int64_t{100}; }).has_value();
         }},
    };
    for (const auto& c : cases) {
        for (const bool hard : {false, true}) {
            SCOPED_TRACE(std::string(c.planted) + (hard ? " (hard link)" : " (symbolic link)"));
            testing_support::TempDir tmp;
            const fs::path target = tmp.write("outside/elsewhere.txt", "keep");
            const fs::path session = tmp / "session";
            fs::create_directories(session);
            if (hard) fs::create_hard_link(target, session / c.planted);
            else fs::create_symlink(target, session / c.planted);
            testing_support::LogLines logs;
            EXPECT_FALSE(c.write(session));
            EXPECT_EQ(testing_support::read_file(target), "keep");
            EXPECT_EQ(logs.matching("WARN syncsafe syncsafe: " + (session / c.planted).string() + (hard ? " has other names" : " is a link")).size(), 1u);
        }
        testing_support::TempDir tmp;
        EXPECT_TRUE(c.write(tmp.path())) << c.planted;
    }
}

// A chunk folder planted as a link while the recorder holds its session (as a watcher plants one
// the moment the folder appears): the folder is refused, the capture's file for it is never
// created, and the folder the link leads to stays empty.
TEST(PlantedLink, AChunkFolderPlantedAsALinkGetsNoAudio) {
    session_test::Session s;
    const fs::path outside = s.tmp / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, s.dir / "chunks/0001");
    recording::recorder::Recorder recorder(s.folder, nullptr);
    testing_support::LogLines logs;
    EXPECT_FALSE(recorder.open_chunk());
    EXPECT_FALSE(audio_engine::WavFrameWriter::create(s.dir / "chunks/0001/mic.wav", 16000));
    EXPECT_TRUE(fs::is_empty(outside));
    for (const fs::path& refused : {s.dir / "chunks/0001", s.dir / "chunks/0001/mic.wav"})
        EXPECT_EQ(logs.matching("WARN syncsafe syncsafe: " + refused.string() + " is or passes through a link; refused").size(), 1u);
}

}  // namespace
