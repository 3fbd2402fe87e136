// libarchive, opened with the first model archive unpacked.
#include <archive.h>
#include <archive_entry.h>

#include "dynload/library.hpp"

namespace {

// Library keeps only the pointer to its name, so the macro must expand to a string that lives as
// long as the program, such as a literal.
DYNLOAD_LIBRARY(libarchive, SONAME_ARCHIVE)

}  // namespace

// A forwarder looks up its function on its first call and keeps the address in a static, so later
// calls skip the lookup. A function that the installed library lacks therefore ends the process at
// the first call of that function, not when the library is opened.
DYNLOAD_FORWARD(libarchive(), struct archive*, archive_read_new, (void), ())
DYNLOAD_FORWARD(libarchive(), int, archive_read_free, (struct archive * a), (a))
DYNLOAD_FORWARD(libarchive(), int, archive_read_support_filter_gzip, (struct archive * a), (a))
DYNLOAD_FORWARD(libarchive(), int, archive_read_support_format_tar, (struct archive * a), (a))
DYNLOAD_FORWARD(libarchive(), int, archive_read_open_fd, (struct archive * a, int fd, size_t block_size), (a, fd, block_size))
DYNLOAD_FORWARD(libarchive(), int, archive_read_next_header, (struct archive * a, archive_entry** entry), (a, entry))
DYNLOAD_FORWARD(libarchive(), la_ssize_t, archive_read_data, (struct archive * a, void* buffer, size_t size), (a, buffer, size))
DYNLOAD_FORWARD(libarchive(), const char*, archive_error_string, (struct archive * a), (a))
DYNLOAD_FORWARD(libarchive(), __LA_MODE_T, archive_entry_filetype, (archive_entry * entry), (entry))
DYNLOAD_FORWARD(libarchive(), const char*, archive_entry_hardlink, (archive_entry * entry), (entry))
DYNLOAD_FORWARD(libarchive(), const char*, archive_entry_pathname, (archive_entry * entry), (entry))
DYNLOAD_FORWARD(libarchive(), const char*, archive_entry_symlink, (archive_entry * entry), (entry))
