#pragma once
// The program's one ONNX Runtime layer: a process-wide environment whose log goes to a sink of the
// caller's choice, sessions made from model files, runs over caller-owned float buffers. Every model
// user (speech recognition, voice activity, diarization, voiceprints, text embeddings) shares it.
// No runtime type crosses this header; failures are values carrying the runtime's code and message.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "logging/log.hpp"

namespace onnxrt {

// The runtime's status codes that callers look at (the numbers are the runtime's own).
enum class Code : int { Ok = 0, Fail = 1, InvalidArgument = 2, NoSuchFile = 3, NoModel = 4 };

struct Error {
    int code = static_cast<int>(Code::Fail);
    std::string message;
    static Error fail(std::string message) { return {static_cast<int>(Code::Fail), std::move(message)}; }
};
template <typename T>
using Result = std::expected<T, Error>;

// Where the runtime's own log lines go. The default writes them under the target "onnxruntime";
// the application points it at its library-log routing. Replaceable at any time.
using LogSink = std::function<void(logging::Level, std::string_view text)>;
void set_log_sink(LogSink sink);

enum class GraphOptimization { Disabled = 0, Basic = 1, Extended = 2, Layout = 3, All = 99 };

// The runtime's automatic choice of execution devices (its own numbering). `Default` leaves the
// choice to the runtime and sets no policy; runtimes before 1.22 have no such choice and run on the
// processor whatever the policy.
enum class DevicePolicy { Default = 0, PreferCpu = 1, PreferNpu = 2, PreferGpu = 3, MaxPerformance = 4, MaxEfficiency = 5, MinOverallPower = 6 };

struct SessionOptions {
    int intra_op_threads = 0;  // 0: the runtime's choice
    int inter_op_threads = 0;
    bool mem_pattern = true;
    GraphOptimization optimization = GraphOptimization::All;
    bool cpu_mem_arena = true;
    bool parallel = false;  // ORT_PARALLEL execution mode (else sequential)
    DevicePolicy device_policy = DevicePolicy::Default;
    std::vector<std::pair<std::string, std::string>> config_entries;  // AddSessionConfigEntry
};

// Options of one run: configuration entries ("disable_synchronize_execution_providers", ...).
class RunOptions {
public:
    static Result<RunOptions> create();
    Result<void> add_config_entry(const std::string& key, const std::string& value);
    void* handle() const { return handle_.get(); }

private:
    std::shared_ptr<void> handle_;
};

// An input over the caller's buffer (32-bit floats, 64- or 32-bit integers); nothing is copied.
struct Input {
    std::string_view name;
    std::variant<std::span<const float>, std::span<const std::int64_t>, std::span<const std::int32_t>> values;
    std::vector<std::int64_t> shape;
};

enum class Element { Float, Int64, Int32 };

// An output copied out of the runtime: floats in `values`, integer outputs (64 or 32 bits) in `ints`.
struct Output {
    Element element = Element::Float;  // the tensor's own element type
    std::vector<std::int64_t> shape;
    std::vector<float> values;
    std::vector<std::int64_t> ints;
};

// An output written straight into the caller's buffer (a preallocated tensor).
struct OutputInto {
    std::string_view name;
    std::span<float> values;
    std::vector<std::int64_t> shape;
};

class Session {
public:
    // Creates a session from a model file. The first creation in the process also creates the
    // environment and keeps standard error clean while the runtime registers its schemas.
    static Result<Session> open(const std::filesystem::path& model, const SessionOptions& options);

    const std::vector<std::string>& input_names() const { return inputs_; }
    const std::vector<std::string>& output_names() const { return outputs_; }
    // Runs started on this session (failed ones included).
    std::uint64_t run_count() const;

    // Runs with the given inputs and returns the named outputs (all outputs when empty), in order.
    Result<std::vector<Output>> run(std::span<const Input> inputs, std::span<const std::string> outputs = {},
                                    const RunOptions* options = nullptr) const;
    // Runs and returns the first output only.
    Result<Output> run_first(std::span<const Input> inputs, const RunOptions* options = nullptr) const;
    // Runs with one output written into the caller's buffer; the other outputs are not computed.
    Result<void> run_into(std::span<const Input> inputs, const OutputInto& output,
                          const RunOptions* options = nullptr) const;

private:
    std::shared_ptr<void> handle_;
    std::vector<std::string> inputs_;
    std::vector<std::string> outputs_;
    std::shared_ptr<std::atomic<std::uint64_t>> runs_;
};

// Time spent inside session runs since the process started, summed over all threads: lets callers
// and benchmarks tell model time from their own.
struct RunStats {
    std::uint64_t runs = 0;
    std::uint64_t nanoseconds = 0;             // wall time inside runs
    std::uint64_t caller_cpu_nanoseconds = 0;  // CPU time of the calling threads inside runs
};
RunStats run_stats();

}  // namespace onnxrt
