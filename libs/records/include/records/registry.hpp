#pragma once
// Every record type by its name, for tools that read and write records generically.
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace records {

struct RecordOps {
    // Read (file bytes, or request text in the command surface's value mode) and write back.
    std::expected<std::string, std::string> (*file_round_trip)(std::string_view bytes, bool compact);
    std::expected<std::string, std::string> (*ipc_round_trip)(std::string_view text, bool compact);
    // The same through a parsed value, as commands read an argument that arrived parsed.
    std::expected<std::string, std::string> (*parsed_ipc_round_trip)(std::string_view text, bool compact);
};

const std::map<std::string, RecordOps, std::less<>>& record_registry();

}  // namespace records
