#pragma once
// What one summary or analysis is made from, and the fingerprint of it that summary.json keeps to
// tell whether a stored summary is out of date.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/manifest_parts.hpp"
#include "records/prompt.hpp"

namespace summarize {

struct PromptAttendee {
    std::string name;
    records::AttendeeRole role = records::AttendeeRole::other;  // self marks the local user
};

struct PromptTag {
    std::string name;
    std::string directive;   // the tag's summary guidance, empty when it has none
    std::string vocabulary;  // its terminology, empty when it has none
};

struct SummaryInputs {
    std::string session_id;
    std::vector<PromptAttendee> attendees;
    std::string notes;
    std::string transcript;
    std::vector<PromptTag> tags;
    std::string style_directive;
    std::optional<std::string> title;
    records::PromptOutput style_envelope = records::PromptOutput::classic;
};

// SHA-256 (64 lowercase hex digits) over the transcript, notes, tags (by name), output form, style
// directive, provider and model. The session id, attendees and title do not enter it.
std::string compute_source_inputs_hash(const SummaryInputs& inputs, std::string_view provider, std::string_view model);

}  // namespace summarize
