#include "vault/dump_guard.hpp"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <new>

#include "vault/secret.hpp"

namespace vault {
namespace {

// Locking more than this would eat into the user's locked-memory limit for little gain: larger
// buffers are standard input read whole, not keys.
constexpr std::size_t MAX_LOCKED_BYTES = std::size_t{1} << 20;

std::size_t mapped_size(std::size_t bytes) {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

}  // namespace

bool forbid_core_dumps() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

void* guarded_allocate(std::size_t bytes) {
    const std::size_t size = mapped_size(bytes == 0 ? 1 : bytes);
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    (void)::madvise(p, size, MADV_DONTDUMP);
    if (size <= MAX_LOCKED_BYTES) (void)::mlock(p, size);
    return p;
}

void guarded_release(void* data, std::size_t bytes) noexcept {
    if (data == nullptr) return;
    const std::size_t size = mapped_size(bytes == 0 ? 1 : bytes);
    wipe(data, size);
    if (size <= MAX_LOCKED_BYTES) (void)::munlock(data, size);
    (void)::munmap(data, size);
}

}  // namespace vault
