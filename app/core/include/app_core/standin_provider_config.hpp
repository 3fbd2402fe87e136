#pragma once
// Local stand-in for the provider entry of the vault's provider table until the records library
// carries it (it comes with the settings records); absent and null both mean "not set".
#include <optional>
#include <string>

#include "jsonrec/codec.hpp"

namespace app_core::state {

struct ProviderConfig {
    std::optional<std::string> api_key;
    std::optional<std::string> model;
    std::optional<std::string> base_url;
    bool operator==(const ProviderConfig&) const = default;
};

}  // namespace app_core::state

template <>
struct jsonrec::Record<app_core::state::ProviderConfig> {
    using T = app_core::state::ProviderConfig;
    static constexpr std::string_view name = "struct ProviderConfig";
    static constexpr auto fields =
        std::make_tuple(field("api_key", &T::api_key), field("model", &T::model), field("base_url", &T::base_url));
};
