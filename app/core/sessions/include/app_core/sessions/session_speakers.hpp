#pragma once
// A session's speakers: the clusters on its transcript segments and the labels of its manifest's
// speaker_map. Label edits are one read-modify-write of manifest.json under the session's lock, saved
// only when the text changed; transcript.md is re-rendered by the caller after an edit.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "jsonrec/codec.hpp"
#include "records/manifest_parts.hpp"

namespace app_core::sessions {

// One row of list_session_speakers.
struct SessionSpeaker {
    std::uint32_t cluster_id = 0;
    std::string display_name;  // the label's, or "Person A" ... "Person Y", then "Person Z" for every later cluster
    std::optional<std::string> email;
    std::optional<std::string> voiceprint_id;
    std::optional<float> match_confidence;  // none also when the stored value is not finite
    bool is_user_labeled = false;
    std::optional<std::string> sample_text;  // the cluster's first non-blank segment, at most 120 characters
    std::uint32_t speech_ms = 0;             // saturates at 4294967295
    records::Side side = records::Side::remote;
    bool operator==(const SessionSpeaker&) const = default;
};

// Hand-made clusters never take an id below this.
inline constexpr std::uint32_t FIRST_ADDED_CLUSTER_ID = 10000;

// The transcript's clusters in order of first appearance, then labelled clusters without segments by
// id; nothing when the session has no transcript file. SessionNotFound, Io, Config "parse transcript: …".
std::expected<std::vector<SessionSpeaker>, error::AppError> list_session_speakers(const std::filesystem::path& profile,
                                                                                  std::string_view session_id);

// A new label with an id above every id in use (never below 10000); the new id. Config
// "display_name is required" for a blank name, Config "no free speaker id" when 4294967295 is in use;
// neither writes anything.
std::expected<std::uint32_t, error::AppError> add_session_speaker(const std::filesystem::path& profile, std::string_view session_id,
                                                                  std::string_view display_name,
                                                                  const std::optional<std::string>& email,
                                                                  const std::optional<std::string>& voiceprint_id);

// Replaces every label of the cluster by one fresh label (no voiceprint, confidence or contact); a blank
// name only removes them. A blank e-mail counts as none.
std::expected<void, error::AppError> set_session_speaker_label(const std::filesystem::path& profile, std::string_view session_id,
                                                               std::uint32_t cluster_id, std::string_view display_name,
                                                               const std::optional<std::string>& email);

// Removes the cluster's labels (its side stays), then clears its id on the segments of
// transcript.dedup.json and transcript.json, each replaced atomically and only when a segment changed.
// A transcript failure leaves the labels removed.
std::expected<void, error::AppError> remove_speaker_cluster(const std::filesystem::path& profile, std::string_view session_id,
                                                            std::uint32_t cluster_id);

}  // namespace app_core::sessions

template <>
struct jsonrec::Record<app_core::sessions::SessionSpeaker> {
    using T = app_core::sessions::SessionSpeaker;
    static constexpr std::string_view name = "struct SessionSpeaker";
    static constexpr auto fields = std::make_tuple(
        field("cluster_id", &T::cluster_id), field("display_name", &T::display_name), field("email", &T::email),
        field("voiceprint_id", &T::voiceprint_id), field("match_confidence", &T::match_confidence),
        field("is_user_labeled", &T::is_user_labeled), field("sample_text", &T::sample_text),
        field("speech_ms", &T::speech_ms), field("side", &T::side));
};
