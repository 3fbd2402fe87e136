#pragma once
// One provider's entry in the vault's provider table.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "jsonrec/codec.hpp"
#include "records/settings_enums.hpp"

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

namespace records {

// The vault's provider table, ordered by kind.
using ProviderTable = std::map<ProviderKind, ProviderConfig>;

// Field codec of the table: an object keyed by provider id (a later repeat wins); entries under an
// id that is no provider kind are dropped without an error. Written keyed by id in kind order.
struct ProviderTableCodec {
    template <class In>
    static void read(In& in, ProviderTable& out) {
        std::map<std::string, ProviderConfig> by_id;
        jsonrec::read_value(in, by_id);
        out.clear();
        for (auto& [id, config] : by_id)
            if (auto kind = jsonrec::enum_from_name<ProviderKind>(id)) out[*kind] = std::move(config);
    }
    static void write(jsonrec::Writer& w, const ProviderTable& table) {
        w.begin_object();
        for (const auto& [kind, config] : table) {
            w.key(jsonrec::enum_name(kind));
            jsonrec::write_value(w, config);
        }
        w.end_object();
    }
};

}  // namespace records
