/*
 * Ties the entries of prompts.json to their JSON keys. Each `Record` specialisation pairs a key
 * with a member pointer and, where one is declared, a default, so the record layer can read and
 * write the structs field by field. `PromptOutput` is held as text, taken from its `UnitEnum`
 * names.
 */
#pragma once
// An entry of prompts.json.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"

namespace records {

enum class PromptOutput : uint8_t { classic, sectioned };

struct Prompt {
    std::string id;
    std::string name;
    PromptOutput output = PromptOutput::classic;
    std::string directive_md;
    bool builtin = false;

    bool operator==(const Prompt&) const = default;
    static std::expected<Prompt, std::string> deserialize(std::string_view bytes);
};

// prompts.json: the summary styles, presets and the user's own.
struct PromptsFile {
    uint32_t schema_version = 1;  // always written as 1; its value is not used
    std::vector<Prompt> prompts;

    bool operator==(const PromptsFile&) const = default;
    static std::expected<PromptsFile, std::string> deserialize(std::string_view bytes);
    std::expected<std::string, std::string> to_json_pretty() const;
};

}  // namespace records

template <>
struct jsonrec::UnitEnum<records::PromptOutput> {
    // Names stand in enumerator order: classic (0) pairs with "classic", sectioned (1) with
    // "sectioned". A new enumerator needs its name at the matching position and a larger array
    // size.
    static constexpr std::array<std::string_view, 2> names{"classic", "sectioned"};
};

template <>
struct jsonrec::Record<records::Prompt> {
    using T = records::Prompt;
    static constexpr std::string_view name = "struct Prompt";
    // `output` declares no default here, unlike `directive_md` and `builtin`; its classic
    // initialiser serves a Prompt built in code.
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("name", &T::name), field("output", &T::output),
                        field("directive_md", &T::directive_md).with_default(),
                        field("builtin", &T::builtin).with_default());
};

template <>
struct jsonrec::Record<records::PromptsFile> {
    using T = records::PromptsFile;
    static constexpr std::string_view name = "struct PromptsFile";
    // The 1 returned here repeats the member initialiser of `schema_version`, so the two have to
    // be changed together.
    static constexpr auto fields =
        std::make_tuple(field("schema_version", &T::schema_version).with_default(+[] { return uint32_t{1}; }),
                        field("prompts", &T::prompts).with_default());
};
