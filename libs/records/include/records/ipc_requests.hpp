/*
 * Holds request pieces used by more than one command, together with the tables that read them from
 * JSON. Plain records list their keys, the authentication input picks one of four records by its
 * tag word, and the track enum maps words to values. The authentication input is a separate family
 * from the stored WebhookAuth, because a request can say "keep" and a stored integration cannot.
 * Whoever handles the request has to turn one into the other.
 */
#pragma once
// Request records that several commands share or that nest inside others.
#include <cstdint>
#include <optional>
#include <string>

#include "jsonrec/codec.hpp"
#include "records/settings_enums.hpp"

namespace records {

// `req` of recording_finalize_and_summarize and recording_resume_finalize.
struct FinalizeRequest {
    std::string session_id;
    // Empty means that the request names no provider, which no ProviderKind value could express.
    std::optional<ProviderKind> summary_provider;
    std::optional<std::string> model;
    bool skip_label_gate = false;
    bool operator==(const FinalizeRequest&) const = default;
};

// Which parts of a meeting an integration sends.
struct PayloadSelection {
    bool summary = false;
    bool notes = false;
    bool transcript = false;
    bool operator==(const PayloadSelection&) const = default;
};

// Has no counterpart in the stored WebhookAuth, so it must be replaced by the existing
// authentication before an Integration can be built.
struct WebhookAuthKeep {
    bool operator==(const WebhookAuthKeep&) const = default;
};
struct WebhookAuthNone {
    bool operator==(const WebhookAuthNone&) const = default;
};
// Same members as webhook_auth::Header but an unrelated type, so the values have to be copied
// across.
struct WebhookAuthHeaderInput {
    std::string name;
    std::string value;
    bool operator==(const WebhookAuthHeaderInput&) const = default;
};
struct WebhookAuthBearerInput {
    std::string token;
    bool operator==(const WebhookAuthBearerInput&) const = default;
};

// The authentication of an integration as the upsert command receives it; "keep" leaves the stored one.
struct WebhookAuthInput
    : jsonrec::TaggedVariant<WebhookAuthKeep, WebhookAuthNone, WebhookAuthHeaderInput, WebhookAuthBearerInput> {
    using TaggedVariant::TaggedVariant;
};

// The optional `track` argument of diarize_session.
enum class DiarizeTrack : uint8_t { others, mic, both };

}  // namespace records

template <>
struct jsonrec::Record<records::FinalizeRequest> {
    using T = records::FinalizeRequest;
    static constexpr std::string_view name = "struct FinalizeRequest";
    // A request that leaves out skip_label_gate gets false, so the gate is skipped only when asked
    // for.
    static constexpr auto fields =
        std::make_tuple(field("session_id", &T::session_id), field("summary_provider", &T::summary_provider),
                        field("model", &T::model), field("skip_label_gate", &T::skip_label_gate).with_default());
};

template <>
struct jsonrec::Record<records::PayloadSelection> {
    using T = records::PayloadSelection;
    static constexpr std::string_view name = "struct PayloadSelection";
    // Each part is opt-in by itself: {"notes":true} selects the notes and leaves summary and
    // transcript false.
    static constexpr auto fields = std::make_tuple(field("summary", &T::summary).with_default(),
                                                   field("notes", &T::notes).with_default(),
                                                   field("transcript", &T::transcript).with_default());
};

template <>
struct jsonrec::Record<records::WebhookAuthKeep> {
    static constexpr std::string_view name = "struct variant WebhookAuthInput::Keep";
    // No keys beyond the tag, so {"type":"keep"} is a complete value.
    static constexpr auto fields = std::tuple<>{};
};
template <>
struct jsonrec::Record<records::WebhookAuthNone> {
    static constexpr std::string_view name = "struct variant WebhookAuthInput::None";
    static constexpr auto fields = std::tuple<>{};
};
template <>
struct jsonrec::Record<records::WebhookAuthHeaderInput> {
    using T = records::WebhookAuthHeaderInput;
    static constexpr std::string_view name = "struct variant WebhookAuthInput::Header";
    static constexpr auto fields = std::make_tuple(field("name", &T::name), field("value", &T::value));
};
template <>
struct jsonrec::Record<records::WebhookAuthBearerInput> {
    using T = records::WebhookAuthBearerInput;
    static constexpr std::string_view name = "struct variant WebhookAuthInput::Bearer";
    static constexpr auto fields = std::make_tuple(field("token", &T::token));
};
template <>
struct jsonrec::Tagged<records::WebhookAuthInput> {
    static constexpr std::string_view name = "WebhookAuthInput";
    static constexpr std::string_view tag_key = "type";
    // Same order as the alternatives of WebhookAuthInput. The positions differ from those of the
    // stored WebhookAuth because "keep" comes first: "none" is 1 here and 0 there. Convert by
    // alternative, never by index.
    static constexpr std::array<std::string_view, 4> names{"keep", "none", "header", "bearer"};
};

template <>
struct jsonrec::UnitEnum<records::DiarizeTrack> {
    // Indexed by the enumerator's value, so others (0) is "others" and both (2) is "both". A
    // reordered or inserted enumerator needs the same change here.
    static constexpr std::array<std::string_view, 3> names{"others", "mic", "both"};
};
