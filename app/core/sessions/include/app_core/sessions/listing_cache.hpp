#pragma once
// The validity of the process-wide library listing cache. The listing keeps the generation it was
// built under and rebuilds when the generation has moved on.
#include <cstdint>

namespace app_core::sessions {

// Makes every cached listing stale; the next listing reads the sessions folder again.
void invalidate_listing_cache();
std::uint64_t listing_generation();

}  // namespace app_core::sessions
