/*
 * Runs a callback in a forked child that sees a size-limited tmpfs, and fills a filesystem until
 * little room is left. The child mounts in its own namespace, so the mount goes away with it. Its
 * exit status carries the outcome back, while changes to memory stay in the child.
 */
#include "testing/small_disk.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace testing_support {

namespace {
// A body that returns 77 is reported as nullopt too, just like a failed setup.
constexpr int kNoNamespace = 77;
}

std::optional<int> on_small_disk(const std::filesystem::path& mount_point, std::string_view size, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        const std::string options = "size=" + std::string(size);
        // Mounts are made private first, or the tmpfs could propagate to the parent's namespace.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0)
            ::_exit(kNoNamespace);
        ::_exit(body());
    }
    int status = 0;
    // A child ended by a signal gives -1, which no exit status (0 to 255) can equal.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    if (WEXITSTATUS(status) == kNoNamespace) return std::nullopt;
    return WEXITSTATUS(status);
}

bool leave_free(const std::filesystem::path& dir, std::uint64_t kib) {
    struct statvfs st{};
    if (::statvfs(dir.c_str(), &st) != 0) return false;
    const std::uint64_t free = std::uint64_t{st.f_bavail} * st.f_frsize;
    if (free < kib * 1024) return false;
    std::ofstream filler(dir / "filler", std::ios::binary);
    const std::string block(4096, '\0');
    // With 1 MiB free and kib = 64, this writes 983040 bytes, or 240 blocks.
    for (std::uint64_t left = free - kib * 1024; left > 0;) {
        const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
        filler.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    filler.close();
    return static_cast<bool>(filler);
}

}  // namespace testing_support
