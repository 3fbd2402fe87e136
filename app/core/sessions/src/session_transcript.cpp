/*
 * Renders a session's stored JSON transcript to transcript.md again. The JSON supplies the text,
 * while the manifest supplies chunk offsets and speaker names, so a change to either shows in the
 * Markdown after another render.
 */
#include "app_core/sessions/session_transcript.hpp"

#include "app_core/paths.hpp"
#include "app_core/sessions/list_session_dirs.hpp"
#include "records/manifest_store.hpp"
#include "records/transcript.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"
#include "transcript/markdown.hpp"

namespace app_core::sessions {
namespace fs = std::filesystem;
using error::AppError;

std::optional<fs::path> find_transcript_file(const fs::path& session_dir) {
    // The order is the preference: the deduplicated transcript wins when both files exist.
    for (const char* name : {"transcript.dedup.json", "transcript.json"})
        if (is_file(session_dir / name)) return session_dir / name;
    return std::nullopt;
}

syncsafe::Result<void> write_transcript_md(const fs::path& session_dir, std::string_view markdown) {
    return syncsafe::write_atomic(session_dir / "transcript.md", markdown);
}

std::expected<void, AppError> rerender_transcript(const state::AppState& app, std::string_view session_id) {
    // Resolves the id to an existing session folder first; an unknown one ends here, before a file
    // is read or written.
    const auto folder = existing_session_dir(app.profile_dir(), session_id);
    if (!folder) return std::unexpected(folder.error());
    const fs::path& dir = *folder;
    const auto file = find_transcript_file(dir);
    if (!file) return std::unexpected(AppError::config("session " + std::string(session_id) + ": no transcript to render"));
    auto bytes = syncsafe::read_own_file(*file);
    if (!bytes) return std::unexpected(AppError::io(bytes.error().message()));
    auto transcript = records::SessionTranscript::deserialize(*bytes);
    if (!transcript) return std::unexpected(AppError::config("parse transcript: " + transcript.error()));
    std::unordered_map<std::uint32_t, std::uint32_t> offsets;
    std::unordered_map<std::uint32_t, std::string> names;
    // The manifest is optional here: if it does not load, both maps stay empty and the transcript
    // is rendered without them.
    if (auto manifest = records::load_manifest(dir)) {
        offsets = records::chunk_offset_map(*manifest);
        names = records::speaker_name_map(*manifest);
    }
    // The write comes last, so a transcript that cannot be read or parsed leaves the earlier
    // transcript.md as it was.
    if (auto w = write_transcript_md(dir, transcript::render_markdown(*transcript, offsets, names)); !w)
        return std::unexpected(AppError::io(w.error().message()));
    return {};
}

}  // namespace app_core::sessions
