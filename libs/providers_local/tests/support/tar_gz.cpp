/*
 * Writes a list of members, in the given order, through libarchive into a memory buffer and
 * returns the bytes used. A libarchive call whose result is checked throws its error text on
 * failure, and the unique_ptrs free the writer and the entry on that path too.
 */
#include "tar_gz.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <stdexcept>

namespace providers_local_test {
namespace {

int file_type(TarMember::Kind kind) {
    switch (kind) {
        case TarMember::Kind::Symlink: return AE_IFLNK;
        case TarMember::Kind::Directory: return AE_IFDIR;
        case TarMember::Kind::Fifo: return AE_IFIFO;
        case TarMember::Kind::File:
        // A hard link has no file type of its own in tar; the link target set on the entry is what
        // makes it one.
        case TarMember::Kind::Hardlink: return AE_IFREG;
    }
    return AE_IFREG;
}

}  // namespace

std::string make_tar_gz(const std::vector<TarMember>& members) {
    std::unique_ptr<struct archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    struct archive* a = writer.get();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // libarchive writes into this buffer and cannot enlarge it, so 16 MiB is the limit for the
    // compressed archive.
    std::string out(16 << 20, '\0');
    size_t used = 0;
    if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    for (const auto& m : members) {
        std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(e.get(), m.path.c_str());
        archive_entry_set_filetype(e.get(), file_type(m.kind));
        archive_entry_set_perm(e.get(), m.kind == TarMember::Kind::Directory ? 0755 : 0644);
        if (m.kind == TarMember::Kind::Symlink) archive_entry_set_symlink(e.get(), m.link.c_str());
        if (m.kind == TarMember::Kind::Hardlink) archive_entry_set_hardlink(e.get(), m.link.c_str());
        // The header carries the size and goes out before the data, so kinds without contents must
        // declare 0; their data field is ignored.
        const bool has_data = m.kind == TarMember::Kind::File;
        archive_entry_set_size(e.get(), has_data ? static_cast<la_int64_t>(m.data.size()) : 0);
        if (archive_write_header(a, e.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
        if (has_data && !m.data.empty() && archive_write_data(a, m.data.data(), m.data.size()) < 0)
            throw std::runtime_error(archive_error_string(a));
    }
    // Closing flushes the gzip stream and the end of the archive, so `used` is final only after
    // it.
    if (archive_write_close(a) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    out.resize(used);
    return out;
}

}  // namespace providers_local_test
