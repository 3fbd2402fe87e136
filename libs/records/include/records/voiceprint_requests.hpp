#pragma once
// Requests of the voiceprint commands: enrolling a session's speaker and renaming a stored voice.
#include <cstdint>
#include <optional>
#include <string>

#include "jsonrec/codec.hpp"

namespace records {

// `req` of enroll_voiceprint_from_speaker; also accepted as an array of exactly its four values.
struct EnrollFromSpeakerRequest {
    std::string session_id;
    uint32_t cluster_id = 0;
    std::string display_name;
    std::optional<std::string> email;
    bool operator==(const EnrollFromSpeakerRequest&) const = default;
};

// `req` of rename_voiceprint.
struct VoiceprintRenameRequest {
    std::string id;
    std::string display_name;
    std::optional<std::string> email;
    bool operator==(const VoiceprintRenameRequest&) const = default;
};

}  // namespace records

template <>
struct jsonrec::Record<records::EnrollFromSpeakerRequest> {
    using T = records::EnrollFromSpeakerRequest;
    static constexpr std::string_view name = "struct EnrollFromSpeakerRequest";
    static constexpr auto fields = std::make_tuple(field("session_id", &T::session_id), field("cluster_id", &T::cluster_id),
                                                   field("display_name", &T::display_name), field("email", &T::email));
};

template <>
struct jsonrec::Record<records::VoiceprintRenameRequest> {
    using T = records::VoiceprintRenameRequest;
    static constexpr std::string_view name = "struct VoiceprintRenameRequest";
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("display_name", &T::display_name), field("email", &T::email));
};
