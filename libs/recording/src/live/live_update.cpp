/*
 * Turns a live update into one line of JSON with a track name and a kind object, whose fields are
 * picked by visiting the variant. The ordered JSON type keeps keys in the order they are written
 * here.
 */
#include "recording/live/live_update.hpp"

#include <nlohmann/json.hpp>

namespace recording::live_pipeline {
namespace {

using Json = nlohmann::ordered_json;

// A missing confidence is written as null, so the key is present either way.
Json confidence(const std::optional<float>& c) { return c ? Json(*c) : Json(nullptr); }

// Each braced list becomes an object because all its elements are pairs that start with a string.
// A new kind needs an overload here, or the visit does not compile.
struct KindJson {
    Json operator()(const LiveUpdateKind::Interim& k) const {
        return {{"type", "interim"}, {"start_ms", k.start_ms}, {"end_ms", k.end_ms}, {"text", k.text}, {"confidence", confidence(k.confidence)}};
    }
    Json operator()(const LiveUpdateKind::Final& k) const {
        return {{"type", "final"}, {"start_ms", k.start_ms}, {"end_ms", k.end_ms}, {"text", k.text}, {"confidence", confidence(k.confidence)}};
    }
    Json operator()(const LiveUpdateKind::PossibleMissedSpeech& k) const {
        return {{"type", "possible_missed_speech"}, {"start_ms", k.start_ms}, {"end_ms", k.end_ms}};
    }
    Json operator()(const LiveUpdateKind::Error& k) const { return {{"type", "error"}, {"message", k.message}}; }
    Json operator()(const LiveUpdateKind::EngineSwitched& k) const { return {{"type", "engine_switched"}, {"model", k.model}}; }
    Json operator()(const LiveUpdateKind::MicSilent& k) const { return {{"type", "mic_silent"}, {"elapsed_ms", k.elapsed_ms}}; }
    Json operator()(const LiveUpdateKind::MicLevel& k) const { return {{"type", "mic_level"}, {"peak", k.peak}}; }
};

}  // namespace

std::string to_json(const LiveUpdate& update) {
    Json out;
    out["track"] = update.track == audio_engine::CaptureTrack::Mic ? "mic" : "system";
    out["kind"] = std::visit(KindJson{}, update.kind.value);
    // Invalid UTF-8 in a text becomes a replacement character; the default handler would throw.
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace recording::live_pipeline
