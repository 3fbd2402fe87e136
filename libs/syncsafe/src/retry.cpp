/*
 * Provides the wait between tries and the log line after a late success.
 */
#include "logging/log.hpp"
#include "syncsafe/seam.hpp"
#include "syncsafe/syncsafe.hpp"

namespace syncsafe::detail {

void sleep_before_retry(std::uint64_t delay_ms) { seam::sleep_ms(delay_ms); }

void log_success_after(unsigned failed_tries) {
    // 1 prints "retry", 2 prints "retries".
    logging::debug("syncsafe", "syncsafe: succeeded after {} retr{}", failed_tries, failed_tries == 1 ? "y" : "ies");
}

}  // namespace syncsafe::detail
