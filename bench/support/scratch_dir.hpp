#pragma once
// A benchmark's scratch folder under the temporary directory, one per process, removed at exit.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench_support {

// <tmp>/tamsu-bench-<name>-<pid>. Call it with one name per executable: the exit handler removes that one.
inline const std::filesystem::path& scratch_dir(const std::string& name) {
    static const std::filesystem::path dir = [&] {
        auto d = std::filesystem::temp_directory_path() / ("tamsu-bench-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        static const std::filesystem::path removed = d;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removed, ec);
        });
        return d;
    }();
    return dir;
}

}  // namespace bench_support
