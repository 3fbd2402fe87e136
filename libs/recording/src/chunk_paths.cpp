#include "recording/chunk_paths.hpp"

#include <algorithm>
#include <string>

namespace recording {

std::expected<std::filesystem::path, RecordingError> confined_chunk_path(const std::filesystem::path& session_dir,
                                                                         std::string_view relative) {
    std::string text(relative);
    std::replace(text.begin(), text.end(), '\\', '/');
    const std::filesystem::path rel(text);
    const bool escapes = rel.is_absolute() || rel.has_root_name() || rel.has_root_directory() ||
                         std::any_of(rel.begin(), rel.end(), [](const auto& part) { return part == ".."; });
    // A drive-letter path written on another system ("C:/...") is just as foreign here.
    const bool drive = text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]));
    if (escapes || drive)
        return std::unexpected(RecordingError::io(session_dir, "chunk path outside the session folder: " + std::string(relative)));
    return session_dir / rel;
}

}  // namespace recording
