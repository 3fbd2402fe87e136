#pragma once
// One provider's entry in the vault's provider table.
#include <cstdint>
#include <optional>
#include <string>

#include "jsonrec/codec.hpp"

namespace records {

// Absent and null both mean "not set".
struct ProviderConfig {
    std::optional<std::string> api_key;
    std::optional<std::string> model;
    std::optional<std::string> base_url;
    bool operator==(const ProviderConfig&) const = default;
};

}  // namespace records

template <>
struct jsonrec::Record<records::ProviderConfig> {
    using T = records::ProviderConfig;
    static constexpr std::string_view name = "struct ProviderConfig";
    static constexpr auto fields =
        std::make_tuple(field("api_key", &T::api_key), field("model", &T::model), field("base_url", &T::base_url));
};
