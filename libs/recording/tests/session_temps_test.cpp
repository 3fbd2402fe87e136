// Temporary files of passes killed part way (a WAV writer's, an atomic checkpoint's) are removed by
// the clean-up the next pass and the start-up sweep run; what a living writer still has open or
// locked stays, and so do names that are not such temporaries.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "recording/recorder/session_temps.hpp"
#include "syncsafe/seam.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/temp_dir.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace fs = std::filesystem;

// Runs OP in a child that SIGKILLs itself where OP says (or at its end).
void killed(const std::function<void()>& op) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        op();
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

TEST(SessionTemps, WhatKilledPassesLeftGoesAndWhatLivingWritersHoldStays) {
    testing_support::TempDir root;
    const fs::path session = root.path() / "s1";
    const fs::path chunk = session / "chunks" / "0001";
    fs::create_directories(chunk);
    const fs::path elsewhere = root.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, session / "chunks" / "0002");

    // A killed echo-cancel pass, mid-file: its writer's ".mic_aec.wav.<pid>.<n>.tmp".
    killed([&] {
        auto w = wav::WavStreamWriter::create(chunk / "mic_aec.wav", 16000);
        if (w) (void)w->append(std::vector<std::int16_t>(70000, 3));
        ::kill(::getpid(), SIGKILL);
    });
    // A killed checkpoint write, after its bytes and before its rename.
    killed([&] {
        syncsafe::seam::Scoped stop([](syncsafe::seam::Step step, const fs::path& p) {
            if (step == syncsafe::seam::Step::Rename && p.filename() == "transcript.ahead.json") ::kill(::getpid(), SIGKILL);
            return 0;
        });
        (void)syncsafe::write_atomic(chunk / "transcript.ahead.json", "{}");
    });
    killed([&] {
        syncsafe::seam::Scoped stop([](syncsafe::seam::Step step, const fs::path& p) {
            if (step == syncsafe::seam::Step::Rename && p.filename() == "manifest.json") ::kill(::getpid(), SIGKILL);
            return 0;
        });
        (void)syncsafe::write_atomic(session / "manifest.json", "{}");
    });
    const auto left = names_in(chunk);
    ASSERT_EQ(left.size(), 2u);
    ASSERT_TRUE(left.contains("transcript.ahead.json.tmp"));

    // A living writer of each kind: this process's own WAV writer, and a checkpoint under its lock.
    auto own = wav::WavStreamWriter::create(chunk / "mic_dn.wav", 16000);
    ASSERT_TRUE(own);
    ASSERT_TRUE(own->append(std::vector<std::int16_t>(100, 1)));
    const int locked = ::open((chunk / "transcript.json.tmp").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(::flock(locked, LOCK_EX | LOCK_NB), 0);
    // Names of this process that nobody holds (a reused id), and names that are no such temporary.
    std::ofstream(chunk / (".mic.wav." + std::to_string(::getpid()) + ".77.tmp")) << "x";
    for (const char* name : {"heartbeat.tmp", "notes.md.tmp", ".tmp", "a.1x.2.tmp", "mic.wav"}) std::ofstream(session / name) << "x";
    std::ofstream(elsewhere / "transcript.ahead.json.tmp") << "x";
    fs::create_symlink(elsewhere / "transcript.ahead.json.tmp", session / "linked.json.tmp");

    EXPECT_EQ(recording::remove_stale_session_temps(session), 4u);
    std::set<std::string> chunk_left = names_in(chunk);
    EXPECT_EQ(chunk_left.size(), 2u);
    EXPECT_TRUE(chunk_left.contains("transcript.json.tmp"));
    EXPECT_EQ(names_in(session), (std::set<std::string>{"chunks", "heartbeat.tmp", "notes.md.tmp", ".tmp", "a.1x.2.tmp", "mic.wav", "linked.json.tmp"}));
    EXPECT_TRUE(fs::exists(elsewhere / "transcript.ahead.json.tmp"));

    // Once the writers are done nothing is left to clear.
    ::close(locked);
    ASSERT_TRUE(own->finish());
    EXPECT_EQ(recording::remove_stale_session_temps(session), 1u);
    EXPECT_EQ(names_in(chunk), (std::set<std::string>{"mic_dn.wav"}));
}

}  // namespace
