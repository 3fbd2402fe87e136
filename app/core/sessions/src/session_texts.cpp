/*
 * Picks the text file that stands for a session and reads it; a failed read and a blank text both
 * give no value.
 */
#include "app_core/sessions/session_texts.hpp"

#include "app_core/sessions/list_session_dirs.hpp"
#include "records/unicode_text.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::sessions {

std::filesystem::path session_text_source(const std::filesystem::path& session_folder, SessionTextMode mode) {
    std::filesystem::path source = session_folder / "transcript.md";
    // The fallback depends on whether transcript.md exists, not on what it holds: a blank
    // transcript.md is still the one chosen.
    if (mode == SessionTextMode::TranscriptOrNotes && !is_file(source)) source = session_folder / "notes.md";
    return source;
}

std::optional<std::string> read_session_texts(const std::filesystem::path& session_folder, SessionTextMode mode) {
    auto text = syncsafe::read_own_text(session_text_source(session_folder, mode));
    if (!text || records::unicode::is_blank(*text)) return std::nullopt;
    return std::move(*text);
}

}  // namespace app_core::sessions
