/*
 * Runs FlightRecorder on a temporary folder and reads back the metrics.jsonl it leaves. Record
 * calls queue lines that a separate thread writes, so a test destroys the recorder before it looks
 * at the file; the destructor waits for the queue to drain. Opening yields an object even when
 * recording is off or the file cannot be opened, and records sent to it then go nowhere. A later
 * write error is swallowed in the same way.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "recording/supervision/flight_recorder.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"
#include "testing/thread_names.hpp"

namespace {

using recording::flight_recorder::FlightRecorder;

// A missing file gives an empty list, and the newline after the last record adds no empty entry.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// What each builder writes, with the members in byte order of their keys.
TEST(FlightRecorderLines, MembersInKeyOrderWithWidenedAndNullValues) {
    testing_support::TempDir dir;
    {
        // The inner block ends the recorder before the file is read; otherwise lines could still
        // be waiting in the queue.
        auto r = FlightRecorder::open(true, dir.path());
        r->record_session("Desk \"mic\"", 7, "Speakers", 16000, std::nullopt, false);
        // This call carries no time, so its line has t_ms -1, as does the energy gate's. 0.25
        // survives widening from float to double exactly, but the 0.02f of the next call becomes
        // 0.019999999552965164.
        r->record_mic_switch(9, 0.25f, true);
        r->record_mic_switch(9, 0.02f, false);
        // JSON has no NaN or infinity, so both non-finite floats come out as null, like an absent
        // optional.
        r->record_agc(5000, "mic", std::nanf(""), 0.15f, -35.2f, std::numeric_limits<float>::infinity());
        // Absent values keep their key with null, so both aec lines have the same members.
        r->record_aec(20, true, 3, 12.5, std::nullopt, 0.25, std::nullopt);
        r->record_aec(40, false, 0, std::nullopt, std::nullopt, std::nullopt, 96u);
        r->record_aec_probe(2000, -1920, 12.0f, true);
        r->record_clock(0, 5, 6, 7, 8, -9, -10);
        r->record_energy_gate(2, -20.5f, std::nullopt, -45.0f, 10, 3, true, 1);
        r->record_segment_gate(1500, 2500, 1e-7f, false);
    }
    // Whole lines are compared, so key order, escaping and number format all count: 12.0 keeps its
    // decimal, and a new member belongs in its sorted place.
    const std::vector<std::string> want = {
        R"({"kind":"session","mic":"Desk \"mic\"","mic_source_id":7,"mic_voice_processed":false,"sample_rate":16000,"speech_env_min_seed":null,"system":"Speakers","t_ms":0})",
        R"({"kind":"mic_switch","mic_voice_processed":true,"speech_env_min_seed":0.25,"t_ms":-1,"to_source_id":9})",
        R"({"kind":"mic_switch","mic_voice_processed":false,"speech_env_min_seed":0.019999999552965164,"t_ms":-1,"to_source_id":9})",
        R"({"env":0.15000000596046448,"env_min":null,"gain":null,"kind":"agc","peak":-35.20000076293945,"t_ms":5000,"track":"mic"})",
        R"({"active":true,"delay_ms":null,"erl_db":12.5,"erle_db":null,"kind":"aec","residual_echo":0.25,"t_ms":20,"underrun_frames":3})",
        R"({"active":false,"delay_ms":96,"erl_db":null,"erle_db":null,"kind":"aec","residual_echo":null,"t_ms":40,"underrun_frames":0})",
        R"({"applied":true,"kind":"aec_probe","offset":-1920,"ratio":12.0,"t_ms":2000})",
        R"({"base_samples":-9,"divergence_samples":-10,"kind":"clock","mic_ns":5,"mic_sample":7,"system_ns":6,"system_sample":8,"t_ms":0})",
        R"({"applied":true,"dropped":1,"gate_version":2,"kind":"energy_gate","residue_dbfs":null,"residue_windows":3,"speech_dbfs":-20.5,"speech_windows":10,"t_ms":-1,"threshold_dbfs":-45.0})",
        R"({"end_ms":2500,"kept":false,"kind":"segment_gate","peak_dbfs":1.0000000116860974e-7,"t_ms":1500})",
    };
    EXPECT_EQ(lines_of(dir.path() / "metrics.jsonl"), want);
}

TEST(FlightRecorderFile, DisabledOrUnopenableWritesNothing) {
    testing_support::TempDir dir;
    auto off = FlightRecorder::open(false, dir.path());
    off->record_session("m", 1, "s", 16000, 0.1f, false);
    off.reset();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "metrics.jsonl"));

    testing_support::LogLines log;
    auto missing = FlightRecorder::open(true, dir.path() / "no-such-folder");
    // A failed open does not return null; enabled() is how to tell.
    EXPECT_FALSE(missing->enabled());
    missing->record_mic_switch(1, std::nullopt, false);
    missing.reset();
    EXPECT_EQ(log.matching("flight recorder open failed (").size(), 1u);
    EXPECT_EQ(log.matching("\xe2\x80\x94 metrics disabled").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no-such-folder"));
}

TEST(FlightRecorderFile, DropWaitsForTheQueueAndASecondRecorderAppends) {
    testing_support::TempDir dir;
    constexpr int kRecords = 3000;
    auto first = FlightRecorder::open(true, dir.path());
    EXPECT_EQ(testing_support::threads_named("tamsu-flight"), 1);
    // t_ms doubles as a sequence number: 3000 lines with 2999 in the last one mean that none was
    // dropped and the last call was written last.
    for (int i = 0; i < kRecords; ++i) first->record_clock(i, 0, 0, 0, 0, 0, 0);
    first.reset();  // returns only once every line is in the file
    EXPECT_EQ(testing_support::threads_named_after_exit("tamsu-flight"), 0);
    auto lines = lines_of(dir.path() / "metrics.jsonl");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRecords));
    EXPECT_NE(lines.back().find("\"t_ms\":2999"), std::string::npos);

    auto second = FlightRecorder::open(true, dir.path());
    second->record_segment_gate(1, 2, std::nullopt, true);
    second.reset();
    lines = lines_of(dir.path() / "metrics.jsonl");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRecords + 1));
    EXPECT_EQ(lines.front(), lines_of(dir.path() / "metrics.jsonl").front());
    EXPECT_EQ(lines.back(), R"({"end_ms":2,"kept":true,"kind":"segment_gate","peak_dbfs":null,"t_ms":1})");
}

// While held, no file of the process may grow: every write fails (EFBIG), as on a full disk.
class NoFileGrowth {
public:
    NoFileGrowth() {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Growing a file past the limit raises SIGXFSZ, which by default ends the process. It must
        // be ignored before the limit drops, so that a write returns an error instead.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit goes to 0. An unprivileged process could not raise a lowered hard
        // limit again in the destructor.
        const rlimit none{0, saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoFileGrowth() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        // Restored after the limit, so no write from another thread meets the old signal action
        // while the limit is still 0.
        std::signal(SIGXFSZ, previous_);
    }
    NoFileGrowth(const NoFileGrowth&) = delete;
    NoFileGrowth& operator=(const NoFileGrowth&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST(FlightRecorderFile, AfterAWriteErrorRecordsVanishQuietly) {
    testing_support::TempDir dir;
    // Opened before the limit applies, so the failure comes from writing and not from opening.
    auto r = FlightRecorder::open(true, dir.path());
    ASSERT_TRUE(r->enabled());
    {
        NoFileGrowth full;
        for (int i = 0; i < 100; ++i) r->record_aec_probe(i, 0, 1.0f, false);
        // Destroyed while the limit still holds; any later, queued lines could reach the file and
        // its size would not be 0.
        r.reset();  // no hang, no error
    }
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "metrics.jsonl"), 0u);
}

}  // namespace
