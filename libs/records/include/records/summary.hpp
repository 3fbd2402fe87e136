/*
 * Holds the data of a session's summary and of single-prompt analyses, and maps both to JSON. The
 * outer fields of a summary go through the record layer's ordinary field handling, while those of
 * the nested `structured` part go through the lenient codecs, which take a whole JSON value and
 * convert it. Writing has no such leniency: a value that was read in an odd shape goes out again
 * as a plain string or list.
 */
#pragma once
// summary.json (`SessionSummary` with its structured part) and the per-prompt analysis files.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"
#include "records/action_item.hpp"
#include "records/summary_lenient.hpp"

namespace records {

struct SummaryStructured {
    std::string tldr;
    std::vector<ActionItem> action_items;
    std::vector<std::string> decisions;
    std::vector<std::string> open_questions;
    std::vector<std::string> key_topics;

    bool operator==(const SummaryStructured&) const = default;
    static std::expected<SummaryStructured, std::string> deserialize(std::string_view bytes);
};

struct SessionSummary {
    uint32_t schema_version = 1;
    std::string session_id;
    std::string provider;  // "import" for a summary that came with an imported meeting
    std::string model;
    int64_t generated_at_unix_seconds = 0;
    std::string source_inputs_hash;
    // Nested through its own Record, so the lenient reading applies inside this member and not to
    // its siblings.
    SummaryStructured structured;
    std::string markdown;
    // While this is true, write_summary_files still writes summary.json but leaves summary.md as
    // it is.
    bool user_edited = false;

    // Compares every member, the generation time included, so two runs with the same text but
    // different times are unequal.
    bool operator==(const SessionSummary&) const = default;
    static std::expected<SessionSummary, std::string> deserialize(std::string_view bytes);
    std::expected<std::string, std::string> to_json_pretty() const;
};

struct AnalysisResult {
    std::string prompt_id;    // "adhoc" for an ad-hoc directive
    std::string prompt_name;  // "Ad Hoc" for an ad-hoc directive
    std::string markdown;
    int64_t generated_at_unix_seconds = 0;

    bool operator==(const AnalysisResult&) const = default;
    static std::expected<AnalysisResult, std::string> deserialize(std::string_view bytes);
    std::expected<std::string, std::string> to_json_pretty() const;
};

// Field codecs of the structured summary: lenient on reading, plain on writing.
struct LenientTextCodec {
    template <class In>
    static void read(In& in, std::string& out) {
        // Takes the value as a node first, whatever its type, so a number or an object where text
        // is expected does not fail the record; malformed JSON or exceeded nesting still does.
        out = summary_lenient::read_text(in);
    }
    static void write(jsonrec::Writer& w, const std::string& v) { w.string(v); }
};
struct LenientStringListCodec {
    template <class In>
    static void read(In& in, std::vector<std::string>& out) {
        out = summary_lenient::read_string_list(in);
    }
    // Hands over to the record layer's own list codec, so the stored form does not depend on the
    // shape the list was read from.
    static void write(jsonrec::Writer& w, const std::vector<std::string>& v) {
        jsonrec::ListCodec<std::string>::write(w, v);
    }
};
struct LenientActionItemsCodec {
    template <class In>
    static void read(In& in, std::vector<ActionItem>& out) {
        // The conversion works on the whole array rather than element by element, because one
        // action item may use up several consecutive elements.
        out = summary_lenient::read_action_items(in);
    }
    static void write(jsonrec::Writer& w, const std::vector<ActionItem>& v) {
        jsonrec::ListCodec<ActionItem>::write(w, v);
    }
};

}  // namespace records

template <>
struct jsonrec::Record<records::SummaryStructured> {
    using T = records::SummaryStructured;
    static constexpr std::string_view name = "struct SummaryStructured";
    // The four lists declare a default and `tldr` does not, so leniency about a value's type is
    // separate from whether its key may be left out.
    static constexpr auto fields = std::make_tuple(
        field("tldr", &T::tldr).codec<records::LenientTextCodec>(),
        field("action_items", &T::action_items).with_default().codec<records::LenientActionItemsCodec>(),
        field("decisions", &T::decisions).with_default().codec<records::LenientStringListCodec>(),
        field("open_questions", &T::open_questions).with_default().codec<records::LenientStringListCodec>(),
        field("key_topics", &T::key_topics).with_default().codec<records::LenientStringListCodec>());
};

template <>
struct jsonrec::Record<records::SessionSummary> {
    using T = records::SessionSummary;
    static constexpr std::string_view name = "struct SessionSummary";
    // No field declares a default, so the initialisers in the struct (version 1, time 0, not
    // edited) serve summaries built in code.
    static constexpr auto fields = std::make_tuple(
        field("schema_version", &T::schema_version), field("session_id", &T::session_id),
        field("provider", &T::provider), field("model", &T::model),
        field("generated_at_unix_seconds", &T::generated_at_unix_seconds),
        field("source_inputs_hash", &T::source_inputs_hash), field("structured", &T::structured),
        field("markdown", &T::markdown), field("user_edited", &T::user_edited));
};

template <>
struct jsonrec::Record<records::AnalysisResult> {
    using T = records::AnalysisResult;
    static constexpr std::string_view name = "struct AnalysisResult";
    // As with the summary, no defaults are declared. load_analysis reports a file that does not
    // parse as no analysis, so a new field without a default could make stored analyses vanish
    // from its results.
    static constexpr auto fields =
        std::make_tuple(field("prompt_id", &T::prompt_id), field("prompt_name", &T::prompt_name),
                        field("markdown", &T::markdown),
                        field("generated_at_unix_seconds", &T::generated_at_unix_seconds));
};
