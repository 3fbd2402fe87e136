#pragma once
// A full disk for a test to meet: a small tmpfs in a mount namespace of a child process's own, so
// nothing outside the child sees it and it goes with the child.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace testing_support {

// Forks a child that mounts a tmpfs of SIZE ("16m") on MOUNT_POINT (an existing folder) in a mount
// namespace of its own and answers BODY's value as its exit status; waits for it. None when the child
// could not have the namespace or the mount (not root). Nothing of the tmpfs outlives the child: what
// the parent must see, BODY copies out.
std::optional<int> on_small_disk(const std::filesystem::path& mount_point, std::string_view size, const std::function<int()>& body);

// Fills the disk that holds DIR with a file DIR/filler so that KIB KiB are left free; false when less
// than that is free already.
bool leave_free(const std::filesystem::path& dir, std::uint64_t kib);

}  // namespace testing_support
