#pragma once
// migrations.json: the identifiers of the profile migrations already applied, in file order.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"

namespace records {

struct MigrationsFile {
    std::vector<std::string> applied;

    bool operator==(const MigrationsFile&) const = default;
    static std::expected<MigrationsFile, std::string> deserialize(std::string_view bytes);
};

}  // namespace records

template <>
struct jsonrec::Record<records::MigrationsFile> {
    using T = records::MigrationsFile;
    static constexpr std::string_view name = "struct MigrationsFile";
    static constexpr auto fields = std::make_tuple(field("applied", &T::applied).with_default());
};
