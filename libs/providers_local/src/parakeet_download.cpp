/*
 * Installs a speech model from a compressed archive so that the final folder appears only once its
 * content is complete. The archive is fetched and compared with its digest, unpacked into a
 * staging folder, checked for every file of the catalog entry, and then renamed into place. A lock
 * per model id covers the whole sequence, and the temporary files are cleared whether it succeeds
 * or fails.
 */
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "download_internal.hpp"
#include "syncsafe/syncsafe.hpp"

namespace providers_local::download {
namespace {

using detail::failure;

DownloadError os_failure(const syncsafe::Error& e) { return failure(e.message()); }

// Every digest the download will compare, checked before any byte is fetched.
Result<void> require_digests(const AsrModelEntry& entry, const DownloadOptions& options) {
    if (auto d = detail::expected_digest(options, PARAKEET_ARCHIVE_NAME, PARAKEET_ARCHIVE_SHA256); !d)
        return std::unexpected(d.error());
    for (const auto& file : entry.files)
        if (auto d = detail::expected_digest(options, file.name, file.sha256); !d) return std::unexpected(d.error());
    return {};
}

Result<void> fetch_verify_unpack(const AsrModelEntry& entry, const fs::path& archive_part, const fs::path& archive,
                                 const fs::path& staging, const fs::path& final_dir, const DownloadOptions& options) {
    auto fetched = http_download(parakeet_archive_url(), archive_part, archive, options);
    if (!fetched) return std::unexpected(fetched.error());

    auto want = detail::expected_digest(options, PARAKEET_ARCHIVE_NAME, PARAKEET_ARCHIVE_SHA256);
    if (!want) return std::unexpected(want.error());
    // Hashes the finished file on disk, so a mismatch ends the install before anything is
    // unpacked.
    auto got = sha256_file(archive);
    if (!got) return std::unexpected(os_failure(got.error()));
    if (*got != *want)
        return std::unexpected(failure(fmt::format("sha256 mismatch for {} tarball: got {}, want {}", entry.id, *got, *want)));

    // This reports no failure itself; if a folder survives it, mkdir below fails because the name
    // exists.
    detail::remove_tree_quietly(staging);
    // Made here and now: whatever was left at this name, nothing in the folder predates this archive.
    if (::mkdir(staging.c_str(), 0755) != 0) return std::unexpected(os_failure(syncsafe::Error::from_errno(errno)));
    auto extracted = detail::unpack_model_archive(archive, staging, entry, options);
    if (!extracted) return std::unexpected(extracted.error());
    for (const auto& file : entry.files)
        if (!extracted->contains(file.name)) return std::unexpected(failure(fmt::format("tarball is missing {}", file.name)));

    // The old folder goes only after the new one has passed its checks. It has to go first, since
    // a rename cannot replace a directory that still has files in it.
    detail::remove_tree_quietly(final_dir);
    if (auto renamed = syncsafe::rename(staging, final_dir); !renamed) return std::unexpected(os_failure(renamed.error()));
    (void)syncsafe::sync_dir(final_dir.parent_path());
    return {};
}

}  // namespace

Result<fs::path> download_parakeet_model(std::string_view id, const fs::path& parakeet_dir, const DownloadOptions& options) {
    const auto* entry = find_catalog_entry(id);
    if (entry == nullptr || entry->engine != AsrEngineKind::Parakeet)
        return std::unexpected(failure(fmt::format("unknown parakeet model {}", id)));

    const auto lock = model_lock(entry->id);
    std::lock_guard hold(*lock);

    const fs::path final_dir = parakeet_dir / entry->id;
    // Asked under the lock, so a caller that waited for another install of the same model returns
    // its folder without downloading again.
    if (is_model_installed_in(*entry, parakeet_dir)) return final_dir;
    if (auto ok = require_digests(*entry, options); !ok) return std::unexpected(ok.error());
    if (auto made = syncsafe::create_dir_all(parakeet_dir); !made) return std::unexpected(os_failure(made.error()));

    const std::string id_text(entry->id);
    const fs::path archive_part = parakeet_dir / (id_text + ".tar.gz.part");
    const fs::path archive = parakeet_dir / (id_text + ".tar.gz");
    // Kept beside the final folder, so the rename stays within one parent directory.
    const fs::path staging = parakeet_dir / (id_text + ".staging");
    auto done = fetch_verify_unpack(*entry, archive_part, archive, staging, final_dir, options);
    // Reached on both outcomes, before done is examined. After a success the staging name is
    // already gone through the rename.
    detail::remove_file_quietly(archive);
    detail::remove_file_quietly(archive_part);
    detail::remove_tree_quietly(staging);
    if (!done) return std::unexpected(done.error());
    return final_dir;
}

}  // namespace providers_local::download
