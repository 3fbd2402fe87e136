// tamsu-dev record <TypeName> [--ipc] [--compact]: read one record from standard input and write it back.
#include <iostream>

#include "records/registry.hpp"
#include "shared/areas.hpp"

namespace {

int run_record(const tamsu_dev::Args& args) {
    auto pos = tamsu_dev::positionals(args);
    if (pos.size() != 1) return tamsu_dev::fail("usage: tamsu-dev record <TypeName> [--ipc] [--compact]");
    const auto& table = records::record_registry();
    auto it = table.find(pos[0]);
    if (it == table.end()) return tamsu_dev::fail("unknown record type: " + pos[0]);
    bool compact = tamsu_dev::has_flag(args, "--compact");
    std::string input = tamsu_dev::read_stdin();
    auto out = tamsu_dev::has_flag(args, "--ipc") ? it->second.ipc_round_trip(input, compact)
                                                  : it->second.file_round_trip(input, compact);
    if (!out) return tamsu_dev::fail(out.error());
    std::cout << *out;  // exactly the writer's bytes: files end at the final bracket
    return 0;
}

}  // namespace

void tamsu_dev::register_record(Registry& r) {
    r.add("record", "record <TypeName> [--ipc] [--compact]", run_record);
}
