#include "testing/thread_names.hpp"

#include <dirent.h>

#include <fstream>
#include <string>

namespace testing_support {

int threads_named(std::string_view name) {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++count;
    }
    closedir(dir);
    return count;
}

}  // namespace testing_support
