/*
 * Generates version 4 UUIDs in two ways. new_uuid_v4 relies on libuuid and has no error result,
 * while draw_uuid_v4 asks the kernel and returns failures. A live ScopedRandomFailure makes only
 * the latter fail, through a mutex-guarded global.
 */
#include "records/uuid.hpp"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

namespace records {
namespace {

std::mutex g_seam_mutex;
std::optional<std::string> g_injected_failure;

std::string unparse(const uuid_t u) {
    // 36 characters plus the terminating zero.
    char text[37];
    uuid_unparse_lower(u, text);
    return std::string(text, 36);
}

}  // namespace

std::string new_uuid_v4() {
    uuid_t u;
    uuid_generate_random(u);
    return unparse(u);
}

std::expected<std::string, std::string> draw_uuid_v4() {
    {
        std::lock_guard lock(g_seam_mutex);
        if (g_injected_failure) return std::unexpected(*g_injected_failure);
    }
    uuid_t u;
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues until the buffer is full.
    while (got < sizeof u) {
        const ssize_t n = ::getrandom(u + got, sizeof u - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        got += static_cast<std::size_t>(n);
    }
    // Keeps the low four bits: 0xAB becomes 0x4B.
    u[6] = static_cast<unsigned char>((u[6] & 0x0F) | 0x40);  // version 4
    u[8] = static_cast<unsigned char>((u[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return unparse(u);
}

ScopedRandomFailure::ScopedRandomFailure(std::string error) {
    std::lock_guard lock(g_seam_mutex);
    g_injected_failure = std::move(error);
}

ScopedRandomFailure::~ScopedRandomFailure() {
    std::lock_guard lock(g_seam_mutex);
    g_injected_failure.reset();
}

}  // namespace records
