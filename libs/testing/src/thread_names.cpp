/*
 * Counts this process's threads by name through /proc, once or repeatedly until none is left or a
 * time bound passes.
 */
#include "testing/thread_names.hpp"

#include <dirent.h>

#include <fstream>
#include <thread>
#include <string>

namespace testing_support {

int threads_named(std::string_view name) {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        // A thread may end between the listing and this open; its line then stays empty. The
        // kernel keeps at most 15 bytes of a name, so a longer one matches nothing.
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++count;
    }
    closedir(dir);
    return count;
}

int threads_named_after_exit(std::string_view name, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int count = threads_named(name);
    // The first count is taken before the deadline is looked at, so a zero bound still gives a
    // real answer.
    while (count > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = threads_named(name);
    }
    return count;
}

}  // namespace testing_support
