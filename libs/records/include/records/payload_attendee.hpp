#pragma once
// A manifest attendee as the webhook payload builder reads it: the role passes on unchanged.
#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "jsonrec/codec.hpp"

namespace records {

struct Att {
    std::string display_name;
    nlohmann::ordered_json role;  // any JSON value; null when absent

    bool operator==(const Att&) const = default;
    static std::expected<Att, std::string> deserialize(std::string_view bytes);
};

}  // namespace records

template <>
struct jsonrec::Record<records::Att> {
    using T = records::Att;
    static constexpr std::string_view name = "struct Att";
    static constexpr auto fields =
        std::make_tuple(field("display_name", &T::display_name), field("role", &T::role).with_default());
};
