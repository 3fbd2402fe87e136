#pragma once
// tags.json: the user's tags with their colours, directives, vocabularies and use counts.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"

namespace records {

struct Tag {
    std::string id;  // a version 4 UUID; meetings and calendar subscriptions refer to it
    std::string name;
    std::string color_hex;  // checked when a tag is created or updated, not when read
    std::optional<std::string> prompt_md;
    std::optional<std::string> vocab_md;
    int64_t created_at_unix_seconds = 0;
    uint32_t use_count = 0;

    bool operator==(const Tag&) const = default;
    // Reads the value of `tags`: a JSON array of tags.
    static std::expected<std::vector<Tag>, std::string> deserialize(std::string_view bytes);
    // Reads tags out of an already-parsed value (the `tags` member of the older key store).
    static std::expected<std::vector<Tag>, std::string> deserialize_list(const nlohmann::json& value);
};

struct TagsFile {
    uint32_t schema_version = 1;  // written back as read
    std::vector<Tag> tags;        // in order of creation

    bool operator==(const TagsFile&) const = default;
    static std::expected<TagsFile, std::string> deserialize(std::string_view bytes);
    std::expected<std::string, std::string> to_json_pretty() const;
};

// The `req` of create_tag. The texts are checked and normalised by the command, not here.
struct CreateTagRequest {
    std::string name;
    std::string color_hex;
    std::optional<std::string> prompt_md;
    std::optional<std::string> vocab_md;
    bool operator==(const CreateTagRequest&) const = default;
};

// The `req` of update_tag: an absent or null field leaves the stored value as it is.
struct UpdateTagRequest {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> color_hex;
    std::optional<std::string> prompt_md;
    std::optional<std::string> vocab_md;
    bool operator==(const UpdateTagRequest&) const = default;
};

}  // namespace records

template <>
struct jsonrec::Record<records::Tag> {
    using T = records::Tag;
    static constexpr std::string_view name = "struct Tag";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("name", &T::name), field("color_hex", &T::color_hex),
        field("prompt_md", &T::prompt_md), field("vocab_md", &T::vocab_md),
        field("created_at_unix_seconds", &T::created_at_unix_seconds), field("use_count", &T::use_count));
};

template <>
struct jsonrec::Record<records::TagsFile> {
    using T = records::TagsFile;
    static constexpr std::string_view name = "struct TagsFile";
    static constexpr auto fields =
        std::make_tuple(field("schema_version", &T::schema_version).with_default(+[] { return uint32_t{1}; }),
                        field("tags", &T::tags).with_default());
};

template <>
struct jsonrec::Record<records::CreateTagRequest> {
    using T = records::CreateTagRequest;
    static constexpr std::string_view name = "struct CreateTagRequest";
    static constexpr auto fields = std::make_tuple(field("name", &T::name), field("color_hex", &T::color_hex),
                                                   field("prompt_md", &T::prompt_md), field("vocab_md", &T::vocab_md));
};

template <>
struct jsonrec::Record<records::UpdateTagRequest> {
    using T = records::UpdateTagRequest;
    static constexpr std::string_view name = "struct UpdateTagRequest";
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("name", &T::name), field("color_hex", &T::color_hex),
                        field("prompt_md", &T::prompt_md), field("vocab_md", &T::vocab_md));
};
