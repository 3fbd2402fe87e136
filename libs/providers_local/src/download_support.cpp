/*
 * Picks the digest a file has to match and wraps removals whose result is dropped.
 */
#include <fmt/format.h>

#include "download_internal.hpp"
#include "syncsafe/syncsafe.hpp"

namespace providers_local::download::detail {

Result<std::string> expected_digest(const DownloadOptions& options, std::string_view name, std::string_view builtin) {
    std::string_view digest = builtin;
    // A replacement wins even when it is empty, and then fails the next test instead of falling
    // back to the built-in digest.
    if (auto it = options.digests.find(name); it != options.digests.end()) digest = it->second;
    if (digest.empty()) return std::unexpected(failure(fmt::format("no published sha256 digest for {}", name)));
    if (!is_sha256_hex(digest)) return std::unexpected(failure(fmt::format("malformed sha256 digest for {}: {}", name, digest)));
    return std::string(digest);
}

// The cast states that the result is dropped on purpose.
void remove_file_quietly(const fs::path& path) { (void)syncsafe::remove_file(path); }

void remove_tree_quietly(const fs::path& path) { (void)syncsafe::remove_dir_all(path); }

}  // namespace providers_local::download::detail
