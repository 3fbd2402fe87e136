// The "transcript:segment" payload of a live event, and the JSON form tools feed live events in.
#include <cmath>
#include <limits>

#include "app_core/commands/recording/recording.hpp"

namespace app_core::commands::recording {
namespace {

using nlohmann::json;
namespace update = ::recording::live_pipeline::update;

// JSON has no NaN or infinity, so these go out as null, just as a missing value does;
// confidence_of reads null back as no value.
json number_or_null(std::optional<float> v) {
    if (!v || !std::isfinite(*v)) return nullptr;
    return static_cast<double>(*v);
}

// Keys of a json object are kept sorted, which is the byte order the pages expect.
json line_kind(const char* type, std::uint32_t start_ms, std::uint32_t end_ms, const std::string& text,
               std::optional<float> confidence) {
    return json{{"type", type}, {"start_ms", start_ms}, {"end_ms", end_ms}, {"text", text}, {"confidence", number_or_null(confidence)}};
}

// Visitor over the update kinds. An empty result means the event is not for the pages, which
// live_segment_payload passes on. A new kind needs its own overload here and its own branch in
// read_kind.
struct KindOf {
    std::optional<json> operator()(const update::Interim& e) const {
        return line_kind("interim", e.start_ms, e.end_ms, e.text, e.confidence);
    }
    std::optional<json> operator()(const update::Final& e) const {
        return line_kind("final", e.start_ms, e.end_ms, e.text, e.confidence);
    }
    std::optional<json> operator()(const update::PossibleMissedSpeech& e) const {
        return json{{"type", "possible_missed_speech"}, {"start_ms", e.start_ms}, {"end_ms", e.end_ms}};
    }
    std::optional<json> operator()(const update::Error& e) const { return json{{"type", "error"}, {"message", e.message}}; }
    std::optional<json> operator()(const update::EngineSwitched& e) const {
        return json{{"type", "engine_switched"}, {"model", e.model}};
    }
    // Microphone silence and level produce no segment payload, though read_kind does accept both.
    std::optional<json> operator()(const update::MicSilent&) const { return std::nullopt; }
    std::optional<json> operator()(const update::MicLevel&) const { return std::nullopt; }
};

// Turns the JSON library's exceptions into error text. Numbers are converted, not range checked:
// 12.7 read as an integer gives 12.
template <class T>
std::expected<T, std::string> field(const json& kind, const char* key) {
    auto it = kind.find(key);
    if (it == kind.end()) return std::unexpected(std::string("missing field `") + key + "`");
    try {
        return it->get<T>();
    } catch (const json::exception&) {
        return std::unexpected(std::string("invalid type for `") + key + "`");
    }
}

// Missing and null both mean no confidence. The number check is needed because get<float> would
// also accept a boolean.
std::expected<std::optional<float>, std::string> confidence_of(const json& kind) {
    auto it = kind.find("confidence");
    if (it == kind.end() || it->is_null()) return std::optional<float>();
    if (!it->is_number()) return std::unexpected(std::string("invalid type for `confidence`"));
    return std::optional<float>(it->get<float>());
}

// Serves interim and final lines, which must both list start, end, text and confidence in that
// order. The first bad field in that order is the one reported.
template <class Line>
std::expected<Line, std::string> read_line(const json& kind) {
    auto start = field<std::uint32_t>(kind, "start_ms");
    if (!start) return std::unexpected(start.error());
    auto end = field<std::uint32_t>(kind, "end_ms");
    if (!end) return std::unexpected(end.error());
    auto text = field<std::string>(kind, "text");
    if (!text) return std::unexpected(text.error());
    auto confidence = confidence_of(kind);
    if (!confidence) return std::unexpected(confidence.error());
    return Line{*start, *end, std::move(*text), *confidence};
}

// Reads back what KindOf writes, choosing by the type name, and also takes the two microphone
// kinds that KindOf drops. Extra keys are ignored.
std::expected<::recording::live_pipeline::LiveUpdateKind, std::string> read_kind(const json& kind) {
    using Kind = ::recording::live_pipeline::LiveUpdateKind;
    auto type = field<std::string>(kind, "type");
    if (!type) return std::unexpected(type.error());
    // Lifts a parsed line into the variant or passes its error text through.
    auto wrap = [](auto r) -> std::expected<Kind, std::string> {
        if (!r) return std::unexpected(r.error());
        return Kind{std::move(*r)};
    };
    if (*type == "interim") return wrap(read_line<update::Interim>(kind));
    if (*type == "final") return wrap(read_line<update::Final>(kind));
    if (*type == "possible_missed_speech") {
        auto start = field<std::uint32_t>(kind, "start_ms");
        auto end = field<std::uint32_t>(kind, "end_ms");
        if (!start) return std::unexpected(start.error());
        if (!end) return std::unexpected(end.error());
        return Kind{update::PossibleMissedSpeech{*start, *end}};
    }
    if (*type == "error") {
        auto message = field<std::string>(kind, "message");
        if (!message) return std::unexpected(message.error());
        return Kind{update::Error{std::move(*message)}};
    }
    if (*type == "engine_switched") {
        auto model = field<std::string>(kind, "model");
        if (!model) return std::unexpected(model.error());
        return Kind{update::EngineSwitched{std::move(*model)}};
    }
    if (*type == "mic_silent") {
        auto ms = field<std::uint64_t>(kind, "elapsed_ms");
        if (!ms) return std::unexpected(ms.error());
        return Kind{update::MicSilent{*ms}};
    }
    if (*type == "mic_level") {
        auto it = kind.find("peak");
        if (it == kind.end()) return std::unexpected(std::string("missing field `peak`"));
        // A null peak stands for a level that was not a number, which JSON cannot write.
        if (it->is_null()) return Kind{update::MicLevel{std::numeric_limits<float>::quiet_NaN()}};
        if (!it->is_number()) return std::unexpected(std::string("invalid type for `peak`"));
        return Kind{update::MicLevel{it->get<float>()}};
    }
    return std::unexpected("unknown live event type `" + *type + "`");
}

}  // namespace

// Any track other than the microphone is named system.
std::optional<SegmentPayload> live_segment_payload(const LiveUpdate& event) {
    auto kind = std::visit(KindOf{}, event.kind.value);
    if (!kind) return std::nullopt;
    return SegmentPayload{event.track == audio_engine::CaptureTrack::Mic ? "mic" : "system", std::move(*kind)};
}

// The ordered object keeps track ahead of kind, while the keys inside kind stay sorted:
// {"track":"mic","kind":{"end_ms":900,"start_ms":100,"type":"possible_missed_speech"}}.
std::string segment_payload_json(const SegmentPayload& payload) {
    nlohmann::ordered_json out;
    out["track"] = payload.track;
    out["kind"] = payload.kind;
    // Compact output. Invalid UTF-8 in a text is replaced, where the default handler would throw.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Checks run from the outside in: object, track, kind, then the kind's own fields, and the first
// failure is returned as text. Nothing is thrown for a value of the wrong shape.
std::expected<LiveUpdate, std::string> parse_live_event(const json& value) {
    if (!value.is_object()) return std::unexpected(std::string("a live event is a JSON object"));
    auto track = field<std::string>(value, "track");
    if (!track) return std::unexpected(track.error());
    if (*track != "mic" && *track != "system") return std::unexpected("unknown track `" + *track + "`");
    auto it = value.find("kind");
    // A kind that is present but not an object is reported as missing too.
    if (it == value.end() || !it->is_object()) return std::unexpected(std::string("missing field `kind`"));
    auto kind = read_kind(*it);
    if (!kind) return std::unexpected(kind.error());
    return LiveUpdate{*track == "mic" ? audio_engine::CaptureTrack::Mic : audio_engine::CaptureTrack::System, std::move(*kind)};
}

}  // namespace app_core::commands::recording
