// Feeds arbitrary bytes to every record reader; whatever reads must write and read back identically,
// and a command argument read straight from its text must read as it does through a parsed value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const auto& [name, ops] : records::record_registry()) {
        auto written = ops.file_round_trip(input, false);
        if (!written) continue;
        auto again = ops.file_round_trip(*written, false);
        if (!again || *again != *written) std::abort();
    }
    for (const auto& [name, ops] : records::record_registry())
        if (ops.ipc_round_trip(input, true) != ops.parsed_ipc_round_trip(input, true)) std::abort();
    return 0;
}
