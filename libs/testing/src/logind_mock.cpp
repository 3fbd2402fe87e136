#include "testing/logind_mock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

#include "testing/pulse_harness.hpp"

// POSIX leaves this declaration to the program; spawn_quiet copies the list to build a child's
// environment.
extern char** environ;

namespace testing_support {
namespace {

using namespace std::chrono_literals;

// The system interpreter: it carries the packaged dbusmock module, whatever python is first on PATH.
constexpr const char* kPython = "/usr/bin/python3";

// Starts a program with its input empty and its output in `log`, and returns without waiting for
// it. The caller owns the returned pid and has to reap it, here through stop_pid. `argv` must not
// be empty and is taken by value, because posix_spawnp wants pointers to mutable characters.
std::expected<pid_t, std::string> spawn_quiet(std::vector<std::string> argv, const std::vector<std::string>& extra_env,
                                              const std::filesystem::path& log) {
    std::vector<std::string> env;
    // Inherited DBUS_ variables such as DBUS_SESSION_BUS_ADDRESS are dropped, so a child cannot
    // end up on the developer's real bus.
    for (char** e = environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with("DBUS_")) env.emplace_back(*e);
    // Added after the filter, so a DBUS_ variable given by the caller gets through and is the only
    // one of its name.
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    // These arrays point into the strings of `argv` and `env`. Neither vector may grow from here
    // until the spawn, since a reallocation would leave the pointers dangling.
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    // Both arrays need a closing null pointer; it is the only mark of their end that the spawn
    // call has.
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The daemon and the mock open the same log separately. With O_APPEND each write goes to the
    // current end; without it each process would write at its own offset over the other's lines.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order they were added, so descriptor 1 is already the log when it is
    // copied to 2.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // An argv[0] without a slash is looked up on PATH, while kPython has slashes and is used as it
    // stands. The error comes back as the return value and not in errno, hence strerror(rc) below.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected(argv[0] + ": " + std::strerror(rc));
    return pid;
}

// Asks the process to end with SIGTERM, waits up to 300 x 10 ms = 3 s, then kills it. The final
// waitpid blocks, but only until the SIGKILL has taken effect.
void stop_pid(pid_t pid) {
    // To kill(), 0 means the caller's own process group and -1 every process it may signal, so a
    // pid that is not positive must never get there.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        // With WNOHANG the call gives 0 while the child still runs and its pid once it has ended.
        // That also reaps the child, so no zombie stays behind.
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Builds the argument list for a Manager method that takes no arguments. The address is passed
// explicitly, so busctl talks to the private bus and not to the system one.
std::vector<std::string> busctl_call(const std::string& address, const std::string& method) {
    return {"busctl", "--address=" + address, "call", "org.freedesktop.login1", "/org/freedesktop/login1",
            "org.freedesktop.login1.Manager", method};
}

}  // namespace

std::expected<std::unique_ptr<LogindMock>, std::string> LogindMock::start() {
    // Owned from the start, so each early return below runs the destructor, which stops whatever
    // has been spawned by then.
    std::unique_ptr<LogindMock> mock(new LogindMock());
    mock->address_ = "unix:path=" + (mock->dir_.path() / "bus").string();
    auto log = mock->dir_.path() / "mock.log";
    // --nofork keeps the daemon under the spawned pid, the one that stop_pid later signals.
    auto bus = spawn_quiet({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + mock->address_}, {}, log);
    if (!bus) return std::unexpected(bus.error());
    mock->bus_pid_ = *bus;
    // The logind template puts its service on the system bus. The variable makes the private
    // daemon play that part for this process.
    auto py = spawn_quiet({kPython, "-m", "dbusmock", "--template", "logind"},
                          {"DBUS_SYSTEM_BUS_ADDRESS=" + mock->address_}, log);
    if (!py) return std::unexpected(py.error());
    mock->mock_pid_ = *py;
    // The steady clock keeps the limit at 15 s even if the wall clock is set meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        // One answered call proves the whole chain: the socket exists, the mock has joined the bus
        // and the Manager object is there. Early tries are expected to fail while the two
        // processes start, so their errors are dropped and the loop tries again.
        if (run_program(busctl_call(mock->address_, "ListInhibitors"), {}, 2s)) return mock;
        std::this_thread::sleep_for(50ms);
    }
    // The log is read while the return value is built, before `mock` and its directory are
    // destroyed. It holds the output of both children.
    return std::unexpected("logind mock did not come up: " + read_file(log));
}

LogindMock::~LogindMock() {
    // The mock goes first, as it is a client of the bus. Both processes have been stopped before
    // the member dir_ is destroyed.
    stop_pid(mock_pid_);
    stop_pid(bus_pid_);
}

// Gives each inhibitor as "what|who|why|mode", without uid and pid. A reply with no entries yields
// an empty vector; an error means that the call itself failed.
std::expected<std::vector<std::string>, std::string> LogindMock::inhibitors() const {
    auto out = run_program(busctl_call(address_, "ListInhibitors"), {}, 5s);
    if (!out) return std::unexpected(out.error());
    // a(ssssuu) N "what" "who" "why" "mode" uid pid ...
    static const std::regex entry(R"re("([^"]*)" "([^"]*)" "([^"]*)" "([^"]*)" \d+ \d+)re");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(out->begin(), out->end(), entry); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1].str() + "|" + (*it)[2].str() + "|" + (*it)[3].str() + "|" + (*it)[4].str());
    return found;
}

}  // namespace testing_support
