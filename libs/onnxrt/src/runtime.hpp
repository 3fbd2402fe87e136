#pragma once
// Internal: the runtime's API table, the process-wide environment and status conversion.
#include <onnxruntime/onnxruntime_c_api.h>

#include <functional>

#include "onnxrt/onnxrt.hpp"

namespace onnxrt::detail {

const OrtApi& api();
// The process-wide environment; created on first use.
Result<OrtEnv*> env();
// Turns a status into an error (and releases it); nullptr is success.
Result<void> check(OrtStatus* status);
// Runs `create` (a session creation) with standard error kept clean the first time in the process.
Result<void> first_creation_guarded(const std::function<Result<void>()>& create);
void add_run_time(std::uint64_t nanoseconds, std::uint64_t caller_cpu_nanoseconds);
std::uint64_t thread_cpu_nanoseconds();

}  // namespace onnxrt::detail
