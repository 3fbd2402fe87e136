#pragma once
// Helpers shared by the download steps.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "providers_local/catalog.hpp"
#include "providers_local/download.hpp"

namespace providers_local::download::detail {

inline DownloadError failure(std::string message, std::vector<std::string> causes = {}) {
    return DownloadError{std::move(message), std::move(causes)};
}

// The digest a file must have: the caller's replacement, else the built-in one. A missing or
// malformed digest is an error, so nothing is installed unverified.
Result<std::string> expected_digest(const DownloadOptions& options, std::string_view name, std::string_view builtin);

// Removal whose failure changes nothing for the caller (a leftover is truncated or replaced later).
void remove_file_quietly(const fs::path& path);
void remove_tree_quietly(const fs::path& path);

// Unpacks the model's members of a gzip-compressed tar archive into `staging` (which exists and is
// empty), checking each file's digest; answers the names written.
Result<std::set<std::string, std::less<>>> unpack_model_archive(const fs::path& archive, const fs::path& staging,
                                                                 const AsrModelEntry& entry, const DownloadOptions& options);

}  // namespace providers_local::download::detail
