#pragma once
// The start-up sweep, once per process after the vault is available: interrupted sessions worth
// another attempt are counted and handed to orphan recovery (or given up after three attempts), then
// every finalized session gets its missing derived files rebuilt.
#include <string>
#include <vector>

#include "app_core/commands/finalize/background.hpp"

namespace app_core::commands::finalize {

inline constexpr std::uint64_t MIN_ORPHAN_AGE_SECS = 60;
inline constexpr std::uint64_t MAX_ORPHAN_AGE_SECS = 2592000;
inline constexpr std::uint32_t ORPHAN_ATTEMPT_LIMIT = 3;
inline constexpr std::uint64_t LOW_MEMORY_BYTES = 1500ull * 1048576;

// Starts startup_sweep_task on a background thread the first time it is called in the process.
void spawn_startup_sweep(const AppContext& ctx);
// The orphan scan (its list handed to run_orphan_batch on a thread of its own), then the integrity sweep.
void startup_sweep_task(const AppContext& ctx);

// The scan alone: records the attempt of each listed session (or gives it up) and answers the list.
std::vector<std::string> scan_orphans(const AppContext& ctx);
// The integrity pass alone; answers the number of artifacts repaired.
std::uint64_t integrity_sweep(const AppContext& ctx);

// Lets the next spawn_startup_sweep start a sweep again (tests of the once-per-process rule).
void rearm_startup_sweep_for_tests();

}  // namespace app_core::commands::finalize
