#pragma once
// The folders beside the library that hold a session on its way in or out, so that neither a half
// built nor a half removed session is ever listed: sessions/.staging/<id> holds an import until one
// rename puts it in place, sessions/.trash/<id>.<n> a deleted session until it is removed. Their names
// begin with "." so the listing never shows them. While its owner works on such a folder it holds an
// flock on the folder itself; the kernel drops it when the owner dies, which is how the start-up sweep
// tells an abandoned folder from a live one (in this process or another).
#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "syncsafe/error.hpp"
#include "syncsafe/file.hpp"

namespace app_core::sessions {

inline constexpr std::string_view STAGING_FOLDER = ".staging";
inline constexpr std::string_view TRASH_FOLDER = ".trash";

// An exclusive flock on an open folder, released when destroyed.
class HeldFolder {
public:
    HeldFolder() = default;
    explicit HeldFolder(int fd) : fd_(fd) {}
    HeldFolder(HeldFolder&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    HeldFolder& operator=(HeldFolder&& o) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder();

private:
    int fd_ = -1;
};

// Holds FOLDER, or fails at once (EWOULDBLOCK) when someone else holds it.
syncsafe::Result<HeldFolder> hold_folder(const std::filesystem::path& folder);

// Removes FOLDER, already out of the library, on a thread of its own while holding it: the audio of
// a long meeting takes a while to delete and nothing waits for it. Whatever a crash leaves of it goes
// with the start-up sweep.
void remove_in_background(std::filesystem::path folder, HeldFolder held);
// Waits, at most LIMIT, until every removal started above has ended; false when some still run.
// An exit waits here so that a deletion or truncation just answered leaves no audio in the trash.
bool wait_background_removals(std::chrono::milliseconds limit);
// Closes FILES on a thread of their own: files a rename replaced, held open until then so that
// freeing their blocks and cached pages happens there rather than inside the rename.
void close_in_background(std::vector<syncsafe::File> files);

// Removes what nobody holds under sessions/.staging and sessions/.trash, and the empty folders an
// import reserved under its id and never filled. Answers how many it removed.
std::size_t remove_abandoned_folders(const std::filesystem::path& sessions);

}  // namespace app_core::sessions
