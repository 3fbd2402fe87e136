/*
 * Tests how a profile folder is kept to one running copy of the program, through the id written in
 * tamsu.lock and a lock held on that file. Child supplies real processes for the recorded ids: a
 * fork of this program, a different program, or one that has already ended. The tests go from
 * parsing the id, through asking whether its process counts as another instance, to claiming the
 * folder. A temporary profile is declared before the children that use it, so they are killed
 * before the folder is removed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include "app_core/single_instance.hpp"
#include "support/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace app_core::single_instance;
using testing_support::read_file;

namespace {

// A live process: a forked copy of this test program (same executable) or another program.
class Child {
public:
    // The forked copy runs `in_child` (which must only touch its own process) and then waits to be killed.
    template <typename F>
    static Child copy_of_this_program(F in_child) {
        // The pipe makes the parent wait until in_child has finished. Without it a test could look
        // at the profile before the child has claimed it.
        int ready[2];
        if (::pipe(ready) != 0) std::abort();
        pid_t pid = ::fork();
        if (pid == 0) {
            in_child();
            char c = 1;
            (void)!::write(ready[1], &c, 1);
            // Never returns into the test code, which would otherwise run a second time in the
            // fork. The loop is needed because a handled signal ends pause.
            for (;;) ::pause();
        }
        char c;
        (void)!::read(ready[0], &c, 1);
        ::close(ready[0]);
        ::close(ready[1]);
        return Child(pid);
    }
    // Live like the forked copy but with another executable, which is what a reused process id
    // looks like.
    static Child other_program() {
        pid_t pid;
        char arg0[] = "sleep", arg1[] = "60";
        char* argv[] = {arg0, arg1, nullptr};
        if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) std::abort();
        return Child(pid);
    }
    // A process id that was used a moment ago and has ended.
    static pid_t ended() {
        // Waiting for the child reaps it; until then it would remain as a zombie and its id would
        // still exist.
        pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        ::waitpid(pid, nullptr, 0);
        return pid;
    }
    // The object owns the process. The factories return it without making a copy, since a copy's
    // destructor would kill the process while the test still needs it.
    ~Child() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    explicit Child(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

std::string pid_text(pid_t pid) { return std::to_string(pid); }

}  // namespace

TEST(ParsePid, TrimmedDecimalWithOptionalPlus) {
    // 4294967295 is the largest 32-bit value and passes; one more overflows and gives no id. Space
    // is trimmed at the ends but refused inside, and a single plus needs a digit straight after
    // it.
    const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
        {"812", 812},         {" 812\n", 812},  {"+812", 812},      {"007", 7},         {"4294967295", 4294967295u},
        {"4294967296", {}},   {"-5", {}},       {"12ab", {}},       {"", {}},           {"+", {}},
        {"++1", {}},          {"+-1", {}},      {"1 2", {}},
    };
    for (const auto& [text, pid] : cases) EXPECT_EQ(parse_pid(text), pid) << "'" << text << "'";
}

TEST(OtherInstance, AnswersFromTheRecordedProcess) {
    testing_support::TempDir profile;
    EXPECT_FALSE(other_instance_running(profile.path())) << "no lock file";

    auto copy = Child::copy_of_this_program([] {});
    auto other = Child::other_program();
    // Only a live process of the same program, other than the caller, counts. Text that isn't an
    // id, even invalid UTF-8, answers false and doesn't fail.
    const std::pair<std::string, bool> cases[] = {
        {pid_text(copy.pid()), true},
        {" " + pid_text(copy.pid()) + " \n", true},
        {"+" + pid_text(copy.pid()), true},
        {pid_text(other.pid()), false},          // the id now belongs to another program
        {pid_text(Child::ended()), false},       // stale
        {pid_text(::getpid()), false},           // ourselves
        {"-5", false}, {"12ab", false}, {"", false}, {"99999999999", false},
        {std::string("\xff\xfe"), false},
    };
    for (const auto& [content, running] : cases) {
        profile.write("tamsu.lock", content);
        EXPECT_EQ(other_instance_running(profile.path()), running) << "'" << content << "'";
    }
}

TEST(ClaimProfile, StaleLockIsOverwrittenWithOurId) {
    testing_support::TempDir profile;
    profile.write("tamsu.lock", pid_text(Child::ended()) + "\n");
    EXPECT_EQ(claim_profile(profile.path()), Claim::Claimed);
    EXPECT_EQ(read_file(profile / "tamsu.lock"), pid_text(::getpid()));
    // Claiming again from the same process keeps it ours.
    EXPECT_FALSE(other_instance_running(profile.path()));
    EXPECT_EQ(claim_profile(profile.path()), Claim::Claimed);
    EXPECT_EQ(read_file(profile / "tamsu.lock"), pid_text(::getpid()));
}

TEST(ClaimProfile, AHeldFileLockRefusesEvenWhenTheRecordedIdIsWrong) {
    testing_support::TempDir profile;
    // The child claims the profile and stays alive, so its lock is still held while the parent
    // tries.
    auto holder = Child::copy_of_this_program([&] { (void)claim_profile(profile.path()); });
    EXPECT_EQ(read_file(profile / "tamsu.lock"), pid_text(holder.pid()));
    EXPECT_EQ(claim_profile(profile.path()), Claim::OtherInstanceRunning);
    // Two copies that both passed the id check still cannot both own the profile.
    profile.write("tamsu.lock", "garbage");
    // The text no longer names a process, so the answer can come only from the held lock.
    EXPECT_TRUE(other_instance_running(profile.path()));
    EXPECT_EQ(claim_profile(profile.path()), Claim::OtherInstanceRunning);
    EXPECT_EQ(read_file(profile / "tamsu.lock"), "garbage") << "the refused copy leaves the file alone";
}

TEST(WriteLockfile, UnwritableProfileLogsOneWarning) {
    testing_support::TempDir dir;
    // A regular file where the folder should be, so the lock's path can't be opened and the system
    // reports "Not a directory". This works for any user, root included, unlike removing write
    // permission.
    auto profile = dir.write("not-a-folder", "x");
    app_core_test::LogCapture logs;
    write_lockfile(profile);
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0], "WARN app_core::single_instance single-instance: lockfile write failed for " +
                                 (profile / "tamsu.lock").string() + ": Not a directory");
    EXPECT_EQ(claim_profile(profile), Claim::Claimed) << "the start goes on";
}
