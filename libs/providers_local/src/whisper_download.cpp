/*
 * Finds a Whisper model in the catalogue by its size name and puts a verified copy into the models
 * directory. The wanted digest is settled first; then, under a lock for that model, a matching
 * file is reused and anything else is fetched to a temporary name, hashed and renamed. Failures
 * come back as values, with unknown sizes answered by a list of the known ones.
 */
#include <fmt/format.h>
#include <sys/stat.h>

#include "download_internal.hpp"
#include "syncsafe/syncsafe.hpp"

namespace providers_local::download {
namespace {

using detail::failure;

std::string whisper_file(std::string_view size) { return fmt::format("ggml-{}.bin", size); }

// The pointer leads into the catalogue's own entry, so it is valid as long as that entry is; null
// means the size is not listed.
const AsrModelEntry* whisper_row(std::string_view size) {
    const std::string file = whisper_file(size);
    for (const auto& e : catalog())
        if (e.engine == AsrEngineKind::Whisper && e.id == file) return &e;
    return nullptr;
}

std::string known_sizes() {
    std::string out;
    for (const auto& e : catalog()) {
        if (e.engine != AsrEngineKind::Whisper) continue;
        if (!out.empty()) out += ", ";
        std::string_view id = e.id;
        // Strips the "ggml-" and ".bin" that `whisper_file` adds: "ggml-base.en.bin" becomes
        // "base.en".
        id.remove_prefix(5);
        id.remove_suffix(4);
        out += id;
    }
    return out;
}

bool is_nonempty_regular_file(const fs::path& path) {
    struct stat st{};
    // `stat` follows symbolic links, so a link to a non-empty regular file counts as well.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

std::optional<std::string_view> catalog_whisper_sha256(std::string_view size) {
    const auto* row = whisper_row(size);
    if (row == nullptr || row->files.empty()) return std::nullopt;
    return row->files.front().sha256;
}

Result<fs::path> download_whisper_model(std::string_view size, const fs::path& models_dir, const DownloadOptions& options) {
    const auto* row = whisper_row(size);
    if (row == nullptr)
        return std::unexpected(failure(fmt::format("unknown whisper model size {}; known sizes: {}", size, known_sizes())));
    const std::string file = whisper_file(size);
    const fs::path target = models_dir / file;
    auto want = detail::expected_digest(options, file, row->files.front().sha256);
    if (!want) return std::unexpected(want.error());

    const auto lock = model_lock(row->id);
    // Held to the end of the function: a second caller for the same model waits, then finds the
    // finished file and returns it without a download. `lock` is declared first, so it outlives
    // the guard.
    std::lock_guard hold(*lock);

    if (is_nonempty_regular_file(target)) {
        auto have = sha256_file(target);
        if (!have) return std::unexpected(failure(have.error().message()));
        if (*have == *want) return target;
        // A file with another digest is removed before the fetch, so if the download then fails no
        // model is left under this name.
        detail::remove_file_quietly(target);
    }
    if (auto made = syncsafe::create_dir_all(models_dir); !made)
        return std::unexpected(failure(fmt::format("create models dir {}", models_dir.string()), {made.error().message()}));

    // The file is checked under its temporary name, so no unverified file ever takes the model's name.
    const fs::path part = models_dir / (file + ".part");
    auto fetched = http_download(model_hub_url() + "/" + file, part, part, options);
    if (!fetched) return std::unexpected(fetched.error());
    auto got = sha256_file(part);
    if (!got) {
        detail::remove_file_quietly(part);
        return std::unexpected(failure(got.error().message()));
    }
    if (*got != *want) {
        detail::remove_file_quietly(part);
        return std::unexpected(failure(fmt::format("sha256 mismatch for {}: got {}, want {}", size, *got, *want)));
    }
    // Both names are in one directory, so the rename stays on one file system. The directory sync
    // after it is best effort: its result is ignored, and the verified file is returned either
    // way.
    if (auto renamed = syncsafe::rename(part, target); !renamed) {
        detail::remove_file_quietly(part);
        return std::unexpected(
            failure(fmt::format("rename {} -> {}", part.string(), target.string()), {renamed.error().message()}));
    }
    (void)syncsafe::sync_dir(models_dir);
    return target;
}

}  // namespace providers_local::download
