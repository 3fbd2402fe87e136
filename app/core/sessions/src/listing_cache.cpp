#include "app_core/sessions/listing_cache.hpp"

#include <atomic>

#include "app_core/library_events.hpp"

namespace app_core::sessions {
namespace {
std::atomic<std::uint64_t> generation{0};
}

void invalidate_listing_cache() { generation.fetch_add(1, std::memory_order_acq_rel); }

std::uint64_t listing_generation() { return generation.load(std::memory_order_acquire); }

namespace {
// Every "library:changed" makes the listing stale before it is delivered; registered when this
// cache is linked in, which is whenever anything can list.
const bool registered = (library_events::subscribe_before_change(&invalidate_listing_cache), true);
}  // namespace

}  // namespace app_core::sessions
