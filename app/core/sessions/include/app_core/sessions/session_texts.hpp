#pragma once
// Reading the text of a session folder for the features that put it into a prompt.
#include <filesystem>
#include <optional>
#include <string>

namespace app_core::sessions {

enum class SessionTextMode {
    TranscriptOnly,     // transcript.md (the in-meeting chat, the transcript tool)
    TranscriptOrNotes,  // transcript.md when it is a file, else notes.md (the question-answering index)
};

// The file the text is read from: transcript.md, or for TranscriptOrNotes notes.md when
// transcript.md is not a file.
std::filesystem::path session_text_source(const std::filesystem::path& session_folder, SessionTextMode mode);
// The text as read (untrimmed); none when it cannot be read, is not UTF-8 or is blank. A blank
// transcript.md is not replaced by the notes.
std::optional<std::string> read_session_texts(const std::filesystem::path& session_folder, SessionTextMode mode);

}  // namespace app_core::sessions
