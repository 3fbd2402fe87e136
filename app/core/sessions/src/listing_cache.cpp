/*
 * Keeps one process-wide counter that each invalidation raises by one, so a changed value tells a
 * caller that something was invalidated.
 */
#include "app_core/sessions/listing_cache.hpp"

#include <atomic>

namespace app_core::sessions {
namespace {
std::atomic<std::uint64_t> generation{0};
}

void invalidate_listing_cache() { generation.fetch_add(1, std::memory_order_acq_rel); }

std::uint64_t listing_generation() { return generation.load(std::memory_order_acquire); }

}  // namespace app_core::sessions
