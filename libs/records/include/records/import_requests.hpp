/*
 * Carries the arguments of two commands and one reply between JSON and memory. The request tables
 * fill a struct from the caller's object; the answer goes the other way, through serialize(). The
 * two requests share three members but differ in which of them may be left out, so a change to one
 * table does not carry over to the other.
 */
#pragma once
// The requests that put a meeting into the library without recording it (an audio file, a note
// session) and the audio import's answer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jsonrec/codec.hpp"

namespace records {

// `req` of import_audio_meeting.
struct ImportAudioRequest {
    std::optional<std::string> title{};
    std::string notes_md{};  // empty when absent
    std::vector<std::string> tag_ids{};
    std::string audio_path{};
    // Optional, so that no expectation stays distinct from an explicit 0.
    std::optional<uint32_t> expected_speakers{};
    bool operator==(const ImportAudioRequest&) const = default;
};

// `req` of create_note_session.
struct CreateNoteRequest {
    std::optional<std::string> title{};
    std::string notes_md{};
    std::vector<std::string> tag_ids{};
    bool operator==(const CreateNoteRequest&) const = default;
};

// The answer of import_audio_meeting: {"session_id","quality_ok","quality_note","duration_secs"}.
struct ImportAudioAnswer {
    std::string session_id;
    bool quality_ok = true;
    std::string quality_note;  // empty when the audio passed
    // For example, 40000 decoded samples give 2.5.
    float duration_secs = 0;   // decoded samples / 16000
    // Compares duration_secs exactly, with no tolerance for rounding.
    bool operator==(const ImportAudioAnswer&) const = default;
    std::string serialize() const;
};

}  // namespace records

template <>
struct jsonrec::Record<records::ImportAudioRequest> {
    using T = records::ImportAudioRequest;
    static constexpr std::string_view name = "struct ImportAudioRequest";
    // notes_md and tag_ids may be left out and then read as empty. audio_path has no default,
    // since there is nothing to import without it.
    static constexpr auto fields =
        std::make_tuple(field("title", &T::title), field("notes_md", &T::notes_md).with_default(),
                        field("tag_ids", &T::tag_ids).with_default(), field("audio_path", &T::audio_path),
                        field("expected_speakers", &T::expected_speakers));
};

template <>
struct jsonrec::Record<records::CreateNoteRequest> {
    using T = records::CreateNoteRequest;
    static constexpr std::string_view name = "struct CreateNoteRequest";
    // Here notes_md has no default, unlike in the audio import; only tag_ids falls back to an
    // empty list.
    static constexpr auto fields = std::make_tuple(field("title", &T::title), field("notes_md", &T::notes_md),
                                                   field("tag_ids", &T::tag_ids).with_default());
};

template <>
struct jsonrec::Record<records::ImportAudioAnswer> {
    using T = records::ImportAudioAnswer;
    static constexpr std::string_view name = "struct ImportAudioAnswer";
    static constexpr auto fields = std::make_tuple(field("session_id", &T::session_id), field("quality_ok", &T::quality_ok),
                                                   field("quality_note", &T::quality_note),
                                                   field("duration_secs", &T::duration_secs));
};
