// The start-up sequence with a headless shell, each start in a fresh child process (the log can be set
// up once per process): the environment, the log and the lock file of a normal start, the verbose start,
// and the refusal of a second copy for the same profile.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app_core/machine_settings.hpp"
#include "app_core/single_instance.hpp"
#include "app_core/state.hpp"
#include "support/scoped_env.hpp"
#include "tamsu_app/headless_shell.hpp"
#include "tamsu_app/startup.hpp"
#include "testing/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace st = tamsu_app::startup;

constexpr const char* ROOT_VAR = "TAMSU_STARTUP_TEST_ROOT";
// Handed over in the environment the program starts with, as a shell that exported it for the
// developer tool would.
constexpr const char* PASSPHRASE = "Qm2!xLp9@Rt4-startup";

// "seen" when /proc/self/environ (the environment as the process started with it) holds the text.
const char* in_start_environment(std::string_view text) {
    return testing_support::read_file("/proc/self/environ").find(text) == std::string::npos ? "gone" : "seen";
}

std::string env_or_dash(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "-";
}

// Runs the program with a headless shell whose loop ends at once, prints what the parent checks and
// ends the child process with the program's status.
[[noreturn]] void run_and_report() {
    int shells = 0, refusals = 0;
    st::ProgramPlatform p;
    p.make_shell = [&](const tamsu_app::AppContext&) -> tamsu_app::ShellResult<std::unique_ptr<tamsu_app::DesktopShell>> {
        ++shells;
        auto shell = std::make_unique<tamsu_app::HeadlessShell>();
        shell->exit(0);
        return std::unique_ptr<tamsu_app::DesktopShell>(std::move(shell));
    };
    p.show_refusal = [&](std::string_view title, std::string_view text) {
        ++refusals;
        std::fprintf(stderr, "refusal: %s|%s\n", std::string(title).c_str(), std::string(text).c_str());
    };
    const char* passphrase_at_start = in_start_environment(PASSPHRASE);
    const int status = st::run_program(p);
    std::fprintf(stderr, "status=%d openblas=%s omp=%s trace=%s shells=%d refusals=%d\n", status, env_or_dash("OPENBLAS_NUM_THREADS").c_str(),
                 env_or_dash("OMP_NUM_THREADS").c_str(), env_or_dash("TAMSU_LIVE_TRACE").c_str(), shells, refusals);
    std::fprintf(stderr, "dumpable=%d passphrase: at start %s, after %s, variable %s, getenv %s\n", ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0),
                 passphrase_at_start, in_start_environment(PASSPHRASE), in_start_environment("TAMSU_VAULT_PASSPHRASE"),
                 env_or_dash("TAMSU_VAULT_PASSPHRASE").c_str());
    std::fflush(stderr);
    std::_Exit(status);
}

class StartupRun : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The death test's child runs this again; it takes over the parent's folders.
        if (const char* shared = std::getenv(ROOT_VAR)) {
            root = shared;
            return;
        }
        owned.emplace();
        root = owned->path();
        env.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
            {ROOT_VAR, root.string()},
            {"HOME", (root / "home").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"TAMSU_PROFILE_DIR", (root / "profile").string()},
            {"OPENBLAS_NUM_THREADS", std::nullopt},
            {"OMP_NUM_THREADS", std::nullopt},
            {"TAMSU_LIVE_TRACE", std::nullopt},
            {"TAMSU_VAULT_PASSPHRASE", PASSPHRASE}});
        fs::create_directories(profile());
        std::ofstream(profile() / "settings.json") << R"({"schema_version":1})";
    }
    fs::path profile() const { return root / "profile"; }
    std::string log_text() const {
        std::string log;
        if (fs::is_directory(profile() / "logs"))
            for (const auto& f : fs::directory_iterator(profile() / "logs")) log += testing_support::read_file(f.path());
        return log;
    }

    std::optional<testing_support::TempDir> owned;
    std::optional<app_core_test::ScopedEnv> env;
    fs::path root;
};

// A normal start also makes the process not dumpable and overwrites a passphrase handed over in the
// environment where the process started with it.
TEST_F(StartupRun, ANormalStartSetsTheEnvironmentClaimsTheProfileAndLogsTheBanner) {
    EXPECT_EXIT(run_and_report(), ::testing::ExitedWithCode(0),
                "status=0 openblas=1 omp=1 trace=- shells=1 refusals=0\n"
                "dumpable=0 passphrase: at start seen, after gone, variable gone, getenv -");
    const std::string lock = testing_support::read_file(app_core::single_instance::lock_path(profile()));
    EXPECT_TRUE(app_core::single_instance::parse_pid(lock).has_value()) << lock;
    EXPECT_NE(lock, std::to_string(::getpid()));
    const std::string log = log_text();
    EXPECT_NE(log.find("tamsu build sha: " + std::string(st::build_revision())), std::string::npos) << log;
    EXPECT_NE(log.find("tamsu profile: " + profile().string()), std::string::npos) << log;
    EXPECT_NE(log.find("level=Off verbose=false"), std::string::npos) << log;
    EXPECT_NE(log.find("=== tamsu telemetry ==="), std::string::npos) << log;
    EXPECT_EQ(log.find("perf sampler: started"), std::string::npos) << log;
}

TEST_F(StartupRun, FullDebugLevelSetsTheLiveTraceAndStartsVerbose) {
    app_core::state::AppState state(profile());
    auto settings = state.load_machine_settings();
    settings.debug_level = records::DebugLevel::full;
    {
        auto lock = state.lock_settings();
        ASSERT_TRUE(app_core::settings::save_machine_settings(settings, state.settings_path(), state.machine()));
    }
    EXPECT_EXIT(run_and_report(), ::testing::ExitedWithCode(0), "status=0 openblas=1 omp=1 trace=1 shells=1");
    const std::string log = log_text();
    EXPECT_NE(log.find("level=Full verbose=true"), std::string::npos) << log;
    EXPECT_NE(log.find("perf sampler: started"), std::string::npos) << log;
}

TEST_F(StartupRun, ASecondCopyForTheSameProfileIsRefusedBeforeAnyShellExists) {
    // A live process with this program's name holds the profile.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path twin = root / "bin" / self.filename();
    pid_t other = 0;
    if (!std::getenv("TAMSU_STARTUP_TEST_TWIN")) {
        fs::create_directories(twin.parent_path());
        fs::copy_file("/bin/sleep", twin);
        std::string path = twin.string(), arg = "120";
        char* argv[] = {path.data(), arg.data(), nullptr};
        ASSERT_EQ(posix_spawn(&other, path.c_str(), nullptr, nullptr, argv, environ), 0);
        std::ofstream(app_core::single_instance::lock_path(profile())) << other;
    }
    app_core_test::ScopedEnv marker{{"TAMSU_STARTUP_TEST_TWIN", "1"}};
    EXPECT_EXIT(run_and_report(), ::testing::ExitedWithCode(1),
                "Tamsu is already running for this profile — close the other window first.\n"
                "refusal: Tamsu is already running\\|Tamsu is already open for this profile. Switch to the existing Tamsu window — only one copy "
                "can run at a time.\nstatus=1 openblas=1 omp=1 trace=- shells=0 refusals=1");
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    EXPECT_EQ(testing_support::read_file(app_core::single_instance::lock_path(profile())), std::to_string(other));
    EXPECT_NE(log_text().find("another tamsu instance is already running for this profile (" + profile().string() + ")"), std::string::npos)
        << log_text();
}

}  // namespace
