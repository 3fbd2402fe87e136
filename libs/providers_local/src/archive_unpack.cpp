/*
 * Walks a gzip-compressed tar through libarchive and writes the members that belong to one catalog
 * entry into the staging folder. For each header, member_file maps the member's path to a catalog
 * file or to null, write_member copies the data out, and the finished file is hashed and compared
 * before the next header is read. The first failure ends the walk and leaves what was written so
 * far in staging. A model file absent from the archive is no error here: the caller learns of it
 * from the returned set of names.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <array>
#include <memory>
#include <vector>

#include "download_internal.hpp"
#include "syncsafe/syncsafe.hpp"

namespace providers_local::download::detail {
namespace {

std::string reader_error(struct archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? std::string(text) : std::string("archive read error");
}

// The model file a member's path names: exactly "<folder>/<one of the entry's files>", compared by
// path components (empty and inner "." components fall away). Anything else is not ours.
const AsrModelFile* member_file(std::string_view path, const AsrModelEntry& entry) {
    // Without this test the empty component before a leading slash would be dropped below, and an
    // absolute path would match like a relative one.
    if (path.starts_with('/')) return nullptr;
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The bound is inclusive, so an empty path or one ending in a slash gets a last pass with an
    // empty part, which is dropped; start then passes the size and the loop ends.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        // "folder/./x" gives two parts, but "./folder/x" keeps its leading dot, gives three and is
        // refused. A ".." is kept as an ordinary part.
        if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(part);
        start = end + 1;
    }
    if (parts.size() != 2 || parts[0] != PARAKEET_ARCHIVE_FOLDER) return nullptr;
    // The result points into the entry's own list, so the output name comes from the catalog and
    // not from the archive.
    for (const auto& file : entry.files)
        if (file.name == parts[1]) return &file;
    return nullptr;
}

// Writes the member's data to staging/name, opened as every writer opens a file: never through a link,
// a second name or a FIFO planted in the fresh folder.
Result<void> write_member(struct archive* a, struct archive_entry* member, const fs::path& staging, std::string_view name) {
    const std::string unpack = fmt::format("unpack {}", name);
    // Only plain file contents are wanted; a link or special file under a model's name is refused.
    if (archive_entry_filetype(member) != AE_IFREG || archive_entry_hardlink(member) != nullptr ||
        archive_entry_symlink(member) != nullptr)
        return std::unexpected(failure(unpack, {"not a regular file"}));
    auto file = syncsafe::create(staging / std::string(name));
    if (!file) return std::unexpected(failure(unpack, {file.error().message()}));
    std::array<char, CHUNK_BYTES> buffer;
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) return std::unexpected(failure(unpack, {reader_error(a)}));
        if (auto w = file->write_all(std::string_view(buffer.data(), static_cast<size_t>(n))); !w)
            return std::unexpected(failure(unpack, {w.error().message()}));
    }
    if (auto s = file->sync(); !s) return std::unexpected(failure(unpack, {s.error().message()}));
    // Closed by hand because an error found while closing could not be reported from a destructor.
    if (auto c = file->close(); !c) return std::unexpected(failure(unpack, {c.error().message()}));
    return {};
}

}  // namespace

Result<std::set<std::string, std::less<>>> unpack_model_archive(const fs::path& archive, const fs::path& staging,
                                                                 const AsrModelEntry& entry, const DownloadOptions& options) {
    auto source = syncsafe::open(archive);
    if (!source) return std::unexpected(failure(source.error().message()));
    // Declared after source, so the reader is freed first, while the descriptor it reads from is
    // still open.
    std::unique_ptr<struct archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    struct archive* a = reader.get();
    if (a == nullptr) return std::unexpected(failure("cannot create the archive reader"));
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    if (archive_read_open_fd(a, source->fd(), CHUNK_BYTES) != ARCHIVE_OK) return std::unexpected(failure(reader_error(a)));

    std::set<std::string, std::less<>> extracted;
    for (;;) {
        // The entry belongs to the reader, which reuses it at the next header, so it must not be
        // kept or freed here.
        struct archive_entry* member = nullptr;
        const int rc = archive_read_next_header(a, &member);
        if (rc == ARCHIVE_EOF) break;
        // ARCHIVE_WARN itself passes, since the header can still be used after a warning.
        if (rc < ARCHIVE_WARN) return std::unexpected(failure(reader_error(a)));
        const char* path = archive_entry_pathname(member);
        if (path == nullptr) return std::unexpected(failure(reader_error(a)));
        const AsrModelFile* file = member_file(path, entry);
        if (file == nullptr) continue;  // the reader skips the member's data by itself
        if (auto written = write_member(a, member, staging, file->name); !written)
            return std::unexpected(written.error());

        auto want = expected_digest(options, file->name, file->sha256);
        if (!want) return std::unexpected(want.error());
        // Hashes the file as read back from staging, so the check covers the write as well as the
        // archive's data.
        auto got = sha256_file(staging / file->name);
        if (!got) return std::unexpected(failure(got.error().message()));
        if (*got != *want)
            return std::unexpected(failure(fmt::format("sha256 mismatch for {}: got {}, want {}", file->name, *got, *want)));
        extracted.emplace(file->name);
    }
    return extracted;
}

}  // namespace providers_local::download::detail
