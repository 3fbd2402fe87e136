// Feeds arbitrary bytes to the NPY reader, in memory and through a file as the PLDA loader reads
// them. Whatever parses must describe exactly the bytes it came from.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "logging/log.hpp"
#include "voxseg/npy.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
    static const fs::path dir = fs::temp_directory_path() / ("tamsu-fuzz-npy-" + std::to_string(::getpid()));
    static const bool made = fs::create_directories(dir);
    (void)made;
    static const fs::path file = dir / "in.npy";
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    logging::set_sink([](logging::Level, std::string_view, std::string_view) {});
    (void)scratch();
    std::atexit([] { fs::remove_all(scratch().parent_path()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = voxseg::npy::parse({data, size});
    if (parsed) {
        std::size_t count = 1;
        for (auto d : parsed->shape) count *= d;
        if (parsed->values.size() != count) std::abort();
    }
    const fs::path& file = scratch();
    if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    for (std::size_t ndim : {1u, 2u}) {
        auto read = voxseg::npy::read(file, ndim);
        if (read && (!parsed || read->values.size() != parsed->values.size() || read->shape.size() != ndim)) std::abort();
    }
    return 0;
}
