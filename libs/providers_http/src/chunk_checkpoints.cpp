// The per-chunk checkpoint files of the transcription pass.
#include <system_error>

#include "chunk_pass.hpp"
#include "providers_http/orchestrator.hpp"
#include "syncsafe/boundary.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace providers_http::orchestrator {

namespace fs = std::filesystem;

std::optional<records::ChunkTranscript> read_checkpoint(const fs::path& path) {
    auto bytes = syncsafe::read_own_file(path);
    if (!bytes) return std::nullopt;
    auto chunk = records::ChunkTranscript::deserialize(*bytes);
    if (!chunk) return std::nullopt;
    return std::move(*chunk);
}

std::expected<void, std::string> write_checkpoint(const fs::path& path, const records::ChunkTranscript& chunk) {
    if (path.has_parent_path())
        if (auto made = syncsafe::create_dir_all(path.parent_path()); !made) return std::unexpected(made.error().message());
    auto bytes = chunk.to_json_compact();
    if (!bytes) return std::unexpected(bytes.error());
    if (auto stored = syncsafe::write_atomic(path, *bytes); !stored) return std::unexpected(stored.error().message());
    return {};
}

void clear_chunk_checkpoints(const fs::path& session_dir) {
    // Links are never followed: a linked chunks folder, chunk folder or checkpoint may point at
    // files that are not this session's to delete. The session is a boundary for the walk, so a
    // folder swapped for a link during it is refused too.
    const syncsafe::Boundary boundary(session_dir);
    const fs::path chunks = session_dir / "chunks";
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(chunks, ec))) return;
    auto folders = syncsafe::list_folder(chunks);
    if (!folders) return;
    for (const auto& folder : *folders) {
        if (!folder.folder) continue;
        for (const std::string_view name : {detail::kCheckpointName, detail::kAheadName}) {
            const fs::path checkpoint = chunks / folder.name / name;
            if (syncsafe::is_own_file(checkpoint)) (void)syncsafe::remove_file(checkpoint);
        }
    }
}

}  // namespace providers_http::orchestrator
