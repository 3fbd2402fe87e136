#pragma once
// A known speaker with the voice embeddings used to recognise them, as the vault plaintext keeps it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"

namespace records {

struct Voiceprint {
    std::string id;
    std::string display_name;
    std::optional<std::string> email;
    std::vector<float> vector;                // one embedding, possibly empty
    std::vector<std::vector<float>> vectors;  // further embeddings
    int64_t created_at_unix_seconds = 0;
    std::vector<std::string> session_ids;
    std::optional<std::string> contact_id;

    bool operator==(const Voiceprint&) const = default;
    // The plaintext's `voiceprints` list.
    static std::expected<std::vector<Voiceprint>, std::string> deserialize(std::string_view bytes);
};

}  // namespace records

template <>
struct jsonrec::Record<records::Voiceprint> {
    using T = records::Voiceprint;
    static constexpr std::string_view name = "struct Voiceprint";
    // The array form may stop after `created_at_unix_seconds`; the three members before it take defaults.
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("display_name", &T::display_name), field("email", &T::email).with_default(),
        field("vector", &T::vector).with_default(), field("vectors", &T::vectors).with_default(),
        field("created_at_unix_seconds", &T::created_at_unix_seconds),
        field("session_ids", &T::session_ids).with_default(), field("contact_id", &T::contact_id).with_default());
};
