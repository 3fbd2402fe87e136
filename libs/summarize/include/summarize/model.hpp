#pragma once
// The records of a summary as the model produced it: the classic form (`SummaryStructured`, stored in
// summary.json) and the sectioned form, their lenient readers over a tool input, and the size rules
// (clip first, then validate) that a summary must meet before it is accepted. Pure functions.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"
#include "records/action_item.hpp"
#include "records/summary.hpp"
#include "records/summary_text.hpp"

namespace summarize::model {

using records::ActionItem;
using records::SummaryStructured;

inline constexpr std::string_view LOG_TARGET = "summarize::model";
inline constexpr std::size_t MAX_SUMMARY_CHARS = 1000;  // tldr and exec_summary
inline constexpr std::size_t MAX_FIELD_CHARS = 2000;    // any other string
inline constexpr std::size_t MAX_ACTION_ITEMS = 50;
inline constexpr std::size_t MAX_SECTIONS = 12;

struct Section {
    std::string heading;
    bool bullets = false;  // content is a bulleted list, else a run of paragraphs
    std::vector<std::string> content;

    bool operator==(const Section&) const = default;
};

struct SectionedSummary {
    std::string exec_summary;
    std::vector<Section> sections;
    std::vector<ActionItem> action_items;

    bool operator==(const SectionedSummary&) const = default;
};

// The sections of a tool input: anything but an array gives none; elements that do not read are
// left out, and so are sections with a blank heading and no content.
std::vector<Section> lenient_sections(const jsonrec::Node& value);

// A tool input (object or array form) read leniently; only a missing `tldr`/`exec_summary`, a wrong
// array length or a value of the wrong kind fails, with the reader's message.
std::expected<SummaryStructured, std::string> read_summary_structured(const nlohmann::json& value);
std::expected<SectionedSummary, std::string> read_sectioned_summary(const nlohmann::json& value);

// At most 1000 characters, cut after the last sentence end, else before the last white space, then
// trimmed at the end. A text within the limit comes back unchanged.
std::string clip_text(std::string_view text);

// Clipping keeps the summary within every limit; validation gives the first broken rule's message.
void clip_classic(SummaryStructured& summary);
std::optional<std::string> validate_classic(const SummaryStructured& summary);
void clip_sectioned(SectionedSummary& summary);
std::optional<std::string> validate_sectioned(const SectionedSummary& summary);

// "H:M:S" in seconds (wrapping 32-bit arithmetic); any other form is 0, an unreadable piece counts 0.
std::uint32_t hms_to_seconds(std::string_view text);

// Field codec of `sections`: lenient on reading, plain on writing.
struct LenientSectionsCodec {
    template <class In>
    static void read(In& in, std::vector<Section>& out) {
        out = lenient_sections(in.read_node());
    }
    static void write(jsonrec::Writer& w, const std::vector<Section>& v) { jsonrec::ListCodec<Section>::write(w, v); }
};

}  // namespace summarize::model

template <>
struct jsonrec::Record<summarize::model::Section> {
    using T = summarize::model::Section;
    static constexpr std::string_view name = "struct Section";
    static constexpr auto fields = std::make_tuple(field("heading", &T::heading).codec<records::LenientTextCodec>(),
                                                   field("bullets", &T::bullets).with_default(),
                                                   field("content", &T::content).with_default().codec<records::LenientStringListCodec>());
};

template <>
struct jsonrec::Record<summarize::model::SectionedSummary> {
    using T = summarize::model::SectionedSummary;
    static constexpr std::string_view name = "struct SectionedSummary";
    static constexpr auto fields =
        std::make_tuple(field("exec_summary", &T::exec_summary).codec<records::LenientTextCodec>(),
                        field("sections", &T::sections).with_default().codec<summarize::model::LenientSectionsCodec>(),
                        field("action_items", &T::action_items).with_default().codec<records::LenientActionItemsCodec>());
};
