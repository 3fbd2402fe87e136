// The per-chunk checkpoint files of the transcription pass.
#include <system_error>

#include "chunk_pass.hpp"
#include "providers_http/orchestrator.hpp"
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
    // files that are not this session's to delete.
    const fs::path chunks = session_dir / "chunks";
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(chunks, ec))) return;
    fs::directory_iterator it(chunks, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        std::error_code entry_ec;
        if (!it->is_directory(entry_ec) || it->is_symlink(entry_ec)) continue;
        for (const std::string_view name : {detail::kCheckpointName, detail::kAheadName}) {
            const fs::path checkpoint = it->path() / name;
            if (!fs::is_regular_file(fs::symlink_status(checkpoint, entry_ec))) continue;
            (void)syncsafe::remove_file(checkpoint);
        }
    }
}

}  // namespace providers_http::orchestrator
