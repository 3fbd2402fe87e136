#pragma once
// The folders the program keeps as its own (the profile, a session being recorded) are a boundary:
// while one is registered, every path beneath it that the store opens, creates, renames, removes or
// lists is resolved by the kernel beneath a handle of that folder, following no link on the way, so
// a link or a folder swapped for one cannot carry a step outside. Paths outside every boundary (a
// file the user imports) are opened as given. The outermost registered folder that holds a path is
// its boundary; the boundary folder itself may be a link (the user's choice of where it lives). The
// folder is opened once, when registered (or by the first step that finds it, for one made later),
// and every step resolves from that handle: the folder exchanged for a link afterwards carries
// nothing outside.
#include <fcntl.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "syncsafe/error.hpp"
#include "syncsafe/file.hpp"

namespace syncsafe {

// Registers `root` as a boundary for the object's life (registrations of one folder nest).
class Boundary {
public:
    Boundary() = default;
    explicit Boundary(const std::filesystem::path& root);
    ~Boundary();
    Boundary(Boundary&& other) noexcept : root_(std::exchange(other.root_, {})) {}
    Boundary& operator=(Boundary&& other) noexcept;
    Boundary(const Boundary&) = delete;
    Boundary& operator=(const Boundary&) = delete;

private:
    std::filesystem::path root_;
};

// An entry of a folder, reached without leaving the boundary: the handle of the folder that holds
// it (for the *at calls only: it may be an O_PATH handle), kept open for the whole operation (a swap of a folder on the way meanwhile changes nothing
// that is done through it), and the entry's name. Outside every boundary the handle is closed and
// `name` is the whole path.
struct Entry {
    File folder;
    std::string name;
    bool bounded() const { return folder.is_open(); }
    int at() const;
    // O_NOFOLLOW beneath a boundary: the entry itself, never what a link in its place points at.
    int nofollow() const;
};

// The entry `path` names. A link on the way to it beneath a boundary is refused with one warning
// that names the path and an error for which leads_outside holds.
Result<Entry> entry_of(const std::filesystem::path& path);

// Opens the entry with `flags` (O_CLOEXEC and, beneath a boundary, O_NOFOLLOW are added). A link in
// its place is refused as entry_of refuses one, unless the caller passed O_NOFOLLOW itself and so
// handles the ELOOP it gets.
Result<File> open_entry(const Entry& entry, const std::filesystem::path& path, int flags, mode_t mode = 0666);

// The folder itself, opened with `flags` (O_DIRECTORY is added) beneath its boundary; a link in its
// place or on the way is refused as above.
Result<File> open_folder(const std::filesystem::path& dir, int flags = O_RDONLY);

struct FolderItem {
    std::string name;
    bool folder = false;  // a folder itself; a link to one is not
    bool link = false;
    bool regular = false;
};
// What the folder holds (without "." and ".."), read through open_folder: the walk of a linked
// folder is refused and touches nothing it leads to.
Result<std::vector<FolderItem>> list_folder(const std::filesystem::path& dir);

// The refusal of `path` as a link: one warning that names it (never its target), and the error.
std::unexpected<Error> refuse_link(const std::filesystem::path& path);

namespace detail {
// The boundary that holds `path` and the path relative to it; none outside every boundary and for
// the boundary folder itself.
struct Beneath {
    std::filesystem::path root;
    std::filesystem::path relative;
};
std::optional<Beneath> beneath_boundary(const std::filesystem::path& path);
}  // namespace detail

}  // namespace syncsafe
