// An archive build killed part way leaves meeting.opus.<pid>.<n>.tmp; the next build, or the sweep's
// clean-up, takes it away, and a file some living process still writes is left alone.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <optional>

#include "recording/archive/archive_temps.hpp"
#include "recording/archive/compress.hpp"
#include "support/session_fixture.hpp"
#include "syncsafe/seam.hpp"

namespace {

namespace fs = std::filesystem;
using recording::compress::archive_temp_path;
using recording::compress::encode_session_archive;
using recording::compress::remove_stale_archive_temps;
using recording_test::noise;
using recording_test::SessionFixture;
using recording_test::TrackFile;

std::vector<fs::path> archive_temps(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("meeting.opus.")) out.push_back(e.path());
    return out;
}

// Five minutes of both tracks: long enough that the build is still writing when it is killed.
void long_session(SessionFixture& s) {
    s.add_chunk(1, TrackFile{noise(16000 * 300, 3000, 1)}, TrackFile{noise(16000 * 300, 3000, 2)});
    s.save();
}

// Starts a build in a child process and kills it once its temporary file holds at least BYTES; the
// child's temporary file, or none when the child ended first. The child stops itself at the first
// write to its file that finds it that long, so however busy the machine, it is killed there and
// not after it went on to finish.
std::optional<fs::path> kill_build_at(const fs::path& dir, std::uintmax_t bytes) {
    const pid_t child = ::fork();
    if (child == 0) {
        syncsafe::seam::Scoped stop_there([bytes](syncsafe::seam::Step step, const fs::path& path) {
            std::error_code ec;
            if (step == syncsafe::seam::Step::Write && path.filename().string().starts_with("meeting.opus.") && fs::file_size(path, ec) >= bytes && !ec)
                ::raise(SIGSTOP);
            return 0;
        });
        (void)encode_session_archive(dir, 24);
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, WUNTRACED) != child || !WIFSTOPPED(status)) return std::nullopt;
    // The child's counter starts where this process's stood, so its file is found by the child's id.
    const std::string mine = "meeting.opus." + std::to_string(child) + ".";
    std::optional<fs::path> temp;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(mine)) temp = e.path();
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return temp;
}

TEST(ArchiveKill, ABuildKilledAtAnyPointLeavesNothingOnceTheNextBuildRuns) {
    SessionFixture s;
    long_session(s);
    for (std::uintmax_t at : {std::uintmax_t{0}, std::uintmax_t{16 * 1024}, std::uintmax_t{256 * 1024}}) {
        SCOPED_TRACE(at);
        const auto left = kill_build_at(s.dir(), at);
        ASSERT_TRUE(left) << "the build ended before it was killed";
        ASSERT_TRUE(fs::exists(*left));
    }
    // Each build took away what the one killed before it left: only the last one's file is there.
    EXPECT_EQ(archive_temps(s.dir()).size(), 1u);
    auto rerun = encode_session_archive(s.dir(), 24);
    ASSERT_TRUE(rerun) << rerun.error().message();
    EXPECT_TRUE(archive_temps(s.dir()).empty());
    EXPECT_TRUE(fs::is_regular_file(s.dir() / "meeting.opus"));
}

TEST(ArchiveKill, TheCleanUpKeepsWhatALivingProcessHoldsAndOtherNames) {
    SessionFixture s;
    long_session(s);
    const auto left = kill_build_at(s.dir(), 16 * 1024);
    ASSERT_TRUE(left) << "the build ended before it was killed";
    // This process's own build in progress: named with its id and held open.
    const fs::path own = archive_temp_path(s.dir(), 999999);
    const int fd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Named with a living process's id (this one) but held by nobody: that id was reused.
    const fs::path reused = archive_temp_path(s.dir(), 999998);
    { std::ofstream(reused) << "x"; }
    // Names the clean-up does not own.
    for (const char* name : {"meeting.opus.tmp", "meeting.opus.12x.1.tmp", "meeting.opus.1.2.tmpx", "other.1.2.tmp"})
        std::ofstream(s.dir() / name) << "x";

    EXPECT_EQ(remove_stale_archive_temps(s.dir()), 2u);
    EXPECT_FALSE(fs::exists(*left));
    EXPECT_FALSE(fs::exists(reused));
    EXPECT_TRUE(fs::exists(own));
    for (const char* name : {"meeting.opus.tmp", "meeting.opus.12x.1.tmp", "meeting.opus.1.2.tmpx", "other.1.2.tmp"})
        EXPECT_TRUE(fs::exists(s.dir() / name)) << name;
    ::close(fd);
    EXPECT_EQ(remove_stale_archive_temps(s.dir()), 1u);
    EXPECT_FALSE(fs::exists(own));
}

}  // namespace
