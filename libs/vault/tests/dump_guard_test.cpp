#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "vault/dump_guard.hpp"
#include "vault/environment_secret.hpp"
#include "vault/secret.hpp"

namespace {

// The VmFlags of the mapping of this process that holds the address, "" when none does.
std::string vm_flags_at(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> start >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
            inside = start <= at && at < end;
            continue;
        }
        if (inside && line.starts_with("VmFlags:")) return line;
    }
    return "";
}

bool kept_out_of_dumps(const void* address) { return vm_flags_at(address).find(" dd") != std::string::npos; }

}  // namespace

// Passphrases, short or long, grown or copied, and derived keys all live in pages a dump leaves out.
TEST(DumpGuard, SecretsAndKeysLiveInMemoryKeptOutOfDumps) {
    vault::Secret short_one("pin");
    vault::Secret long_one(std::string(5000, 'k'));
    vault::Secret grown;
    grown.append("a");
    grown.append(std::string(100, 'b'));
    const auto copy = long_one.clone();
    vault::DerivedKey key;
    for (const void* p : {static_cast<const void*>(short_one.data()), static_cast<const void*>(long_one.data()),
                          static_cast<const void*>(grown.data()), static_cast<const void*>(copy.data()), static_cast<const void*>(key.data())})
        EXPECT_TRUE(kept_out_of_dumps(p)) << vm_flags_at(p);
    EXPECT_EQ(grown.view(), "a" + std::string(100, 'b'));
    // Ordinary heap memory is not marked: the check itself tells the two apart.
    const std::string plain(5000, 'x');
    EXPECT_FALSE(kept_out_of_dumps(plain.data())) << vm_flags_at(plain.data());
}

// A process that forbade dumps reads back "not dumpable", and its abort writes no core.
TEST(DumpGuard, AProcessThatForbidsDumpsLeavesNoCore) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!vault::forbid_core_dumps() || ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) ::_exit(3);
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        (void)::setrlimit(RLIMIT_CORE, &unlimited);
        (void)::chdir("/tmp");
        std::signal(SIGABRT, SIG_DFL);
        std::abort();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_FALSE(WCOREDUMP(status));
}

namespace {

constexpr const char* HANDED_OVER = "TAMSU_TEST_HANDED_OVER_SECRET";
constexpr std::string_view HANDED_VALUE = "Qm2!xLp9@Rt4-handed-over";

std::string start_environment() {
    std::ifstream in("/proc/self/environ", std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// In the re-run child, which started with the variable: the exit code says which check failed.
[[noreturn]] void take_from_start_environment() {
    if (start_environment().find(HANDED_VALUE) == std::string::npos) ::_exit(2);
    const auto taken = vault::take_environment_secret(HANDED_OVER);
    if (!taken || taken->view() != HANDED_VALUE) ::_exit(3);
    if (std::getenv(HANDED_OVER) != nullptr) ::_exit(4);
    const auto after = start_environment();
    if (after.find(HANDED_VALUE) != std::string::npos || after.find(HANDED_OVER) != std::string::npos) ::_exit(5);
    if (vault::take_environment_secret(HANDED_OVER)) ::_exit(6);
    ::_exit(0);
}

}  // namespace

// A variable the process started with is gone from /proc/self/environ once taken, its name too: the
// bytes are overwritten where the process got them, not only unlinked from the environment.
TEST(EnvironmentSecret, ATakenVariableLeavesTheEnvironmentTheProcessStartedWith) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The re-run child starts with the parent's environment; it must not set the variable again, or
    // its own copy would be a new string and the starting one left in place.
    if (std::getenv(HANDED_OVER) == nullptr) {
        ASSERT_EQ(::setenv(HANDED_OVER, std::string(HANDED_VALUE).c_str(), 1), 0);
    }
    EXPECT_EXIT(take_from_start_environment(), ::testing::ExitedWithCode(0), "");
    ASSERT_TRUE(vault::take_environment_secret(HANDED_OVER));
}

// A variable set while the process runs is taken as well, its string overwritten; one not set is none.
TEST(EnvironmentSecret, AVariableSetLaterIsTakenAndWiped) {
    ASSERT_EQ(::setenv(HANDED_OVER, "later-secret", 1), 0);
    const char* entry = std::getenv(HANDED_OVER) - std::strlen(HANDED_OVER) - 1;
    const auto taken = vault::take_environment_secret(HANDED_OVER);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->view(), "later-secret");
    EXPECT_EQ(std::getenv(HANDED_OVER), nullptr);
    // setenv's strings are never freed: the entry's bytes can still be read, and are zeros.
    EXPECT_EQ(std::string_view(entry, 1), std::string_view("\0", 1));
    EXPECT_FALSE(vault::take_environment_secret(HANDED_OVER));
}
