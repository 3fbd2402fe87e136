#pragma once
// Keeping secrets out of core dumps: the process marked not dumpable, and the memory that holds
// passphrases, derived keys and opened plaintexts mapped apart, excluded from dumps and locked out
// of swap where the limit allows.
#include <cstddef>

namespace vault {

// PR_SET_DUMPABLE 0, as agents holding keys do: no core file is written, other processes of the user
// cannot attach to it or read its memory. False when the kernel refused.
bool forbid_core_dumps();

// Zeroed memory of its own pages, marked MADV_DONTDUMP and (best effort) locked. Throws
// std::bad_alloc when no memory is left, as operator new does.
void* guarded_allocate(std::size_t bytes);
// Wipes and unmaps memory from guarded_allocate of the same size.
void guarded_release(void* data, std::size_t bytes) noexcept;

}  // namespace vault
