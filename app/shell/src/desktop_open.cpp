/*
 * Starts a desktop program with one argument and returns without waiting for it, leaving a
 * detached thread to collect the exit. Opening a folder goes through the same start. The address
 * test is separate, so callers run it themselves before opening a link.
 */
#include "tamsu_app/desktop_open.hpp"

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace tamsu_app {

std::expected<void, std::string> start_detached(const char* program, const std::string& argument) {
    std::string prog(program);
    std::string arg(argument);
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno, so rc is what strerror gets.
    if (const int rc = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ); rc != 0) return std::unexpected(std::strerror(rc));
    // Nobody waits for the program; this thread only collects its exit so no zombie stays behind.
    std::thread([pid] {
        pthread_setname_np(pthread_self(), "tamsu-reaper");
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

std::expected<void, std::string> open_in_file_manager(const std::filesystem::path& folder) {
    return start_detached(OPENER_PROGRAM, folder.string());
}

bool is_web_address(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

}  // namespace tamsu_app
