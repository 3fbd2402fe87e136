/*
 * Hands the streaming decoder's counters to the perf report; WhisperCounters is filled by
 * position, so its member order matters.
 */
#include "app_core/perf.hpp"
#include "providers_local/streaming/counters.hpp"

namespace app_core::perf {

WhisperCounters live_decode_counters() {
    const auto c = providers_local::streaming::counters::snapshot();
    return {c.decode, c.wait, c.win, c.backlog, c.backlog_max, c.passes, c.hop, c.rho, c.sustained_backlog};
}

void reset_live_decode_counters() { providers_local::streaming::counters::reset(); }

}  // namespace app_core::perf
