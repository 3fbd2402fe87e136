#pragma once
#include <chrono>
#include <string_view>

namespace testing_support {

// How many threads of this process carry `name` (as the kernel keeps it: at most 15 characters).
int threads_named(std::string_view name);

// The same count once joined threads have left the kernel's list: a thread whose join has returned
// can stay listed for a moment while the kernel releases it. Waits at most `bound` for none to be left.
int threads_named_after_exit(std::string_view name, std::chrono::milliseconds bound = std::chrono::seconds(10));

}  // namespace testing_support
