// Re-execution of the running program, for restarts.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/log.hpp"
#include "tamsu_app/desktop_shell.hpp"

namespace tamsu_app {
namespace {

// The previous run's children, as space-separated process ids, for the run a restart starts.
constexpr const char* kChildrenVar = "TAMSU_RESTART_CHILDREN";

std::string read_file(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// This process's children, from every thread's list: each thread's children are its own.
std::string child_ids() {
    std::string out;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::istringstream ids(read_file(task.path() / "children"));
        for (std::string id; ids >> id;) out += (out.empty() ? "" : " ") + id;
    }
    return out;
}

// The program's own path, so the new run keeps its name (run as /proc/self/exe it would be "exe");
// a binary replaced on disk since the start is only reachable through the link.
std::string own_path() {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec || target.empty() || target.ends_with(" (deleted)")) return "/proc/self/exe";
    return target;
}

}  // namespace

void reexecute_self() {
    const std::string all = read_file("/proc/self/cmdline");
    std::vector<std::string> args;
    for (size_t start = 0; start < all.size();) {
        const size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        start = end == std::string::npos ? all.size() : end + 1;
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::setenv(kChildrenVar, child_ids().c_str(), 1);
    const std::string path = own_path();
    execv(path.c_str(), argv.data());
    if (path != "/proc/self/exe") execv("/proc/self/exe", argv.data());
    logging::error("tamsu_app", "restart failed: {}", std::strerror(errno));
    ::unsetenv(kChildrenVar);
}

void reap_children_of_previous_run() {
    const char* listed = std::getenv(kChildrenVar);
    if (!listed) return;
    std::vector<pid_t> ids;
    std::istringstream in(listed);
    for (std::string word; in >> word;) {
        pid_t id = 0;
        auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), id);
        if (ec == std::errc() && end == word.data() + word.size() && id > 0) ids.push_back(id);
    }
    // Not passed on to this run's own children.
    ::unsetenv(kChildrenVar);
    if (ids.empty()) return;
    // No one else in this run knows these processes, so no one else waits for them.
    std::thread([ids] {
        for (pid_t id : ids)
            while (::waitpid(id, nullptr, 0) < 0 && errno == EINTR) {
            }
    }).detach();
}

}  // namespace tamsu_app
