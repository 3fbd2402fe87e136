// The process-wide environment, its log routing and the standard-error guard of the first session.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <cstdio>
#include <mutex>
#include <string>

#include "runtime.hpp"

namespace onnxrt {
namespace {

// Guards the slot below; both deliver() and set_log_sink() take it.
std::mutex sink_mutex;
LogSink& sink_slot() {
    static LogSink sink;
    return sink;
}

void deliver(logging::Level level, std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.empty()) return;
    // The sink is copied under the lock and called after it is released, so a sink may itself log
    // or call set_log_sink() without deadlock, and one replaced meanwhile stays alive until its
    // call returns.
    LogSink sink;
    {
        std::lock_guard lock(sink_mutex);
        sink = sink_slot();
    }
    if (sink)
        sink(level, text);
    else
        logging::write(level, "onnxruntime", text);
}

// Verbose and info records go one step down, to Trace and Debug; errors and anything more severe
// share the default branch.
logging::Level level_of(OrtLoggingLevel severity) {
    switch (severity) {
        case ORT_LOGGING_LEVEL_VERBOSE: return logging::Level::Trace;
        case ORT_LOGGING_LEVEL_INFO: return logging::Level::Debug;
        case ORT_LOGGING_LEVEL_WARNING: return logging::Level::Warn;
        default: return logging::Level::Error;
    }
}

void ORT_API_CALL log_callback(void*, OrtLoggingLevel severity, const char*, const char*, const char*,
                               const char* message) {
    deliver(level_of(severity), message ? message : "");
}

std::atomic<std::uint64_t> run_count{0};
std::atomic<std::uint64_t> run_nanos{0};
std::atomic<std::uint64_t> run_cpu_nanos{0};

// Sends what the runtime printed on standard error during the guarded call into the log at Debug.
void log_captured(int fd) {
    // Writing left the file offset at the end, so reading must start by rewinding; if that fails
    // the captured text is dropped.
    if (lseek(fd, 0, SEEK_SET) != 0) return;
    std::string text;
    char buf[8192];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    std::string_view rest(text);
    // For "a\nb" this delivers "a", then "b" with no newline found, which ends the loop. Blank
    // lines are dropped by deliver().
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        deliver(logging::Level::Debug, rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
}

}  // namespace

void set_log_sink(LogSink sink) {
    std::lock_guard lock(sink_mutex);
    sink_slot() = std::move(sink);
}

RunStats run_stats() { return {run_count.load(), run_nanos.load(), run_cpu_nanos.load()}; }

namespace detail {

const OrtApi& api() {
    static const OrtApi* table = OrtGetApiBase()->GetApi(ORT_API_VERSION);
    return *table;
}

Result<void> check(OrtStatus* status) {
    if (!status) return {};
    // The message belongs to the status, so it is copied into the error before the status is
    // released.
    Error e{static_cast<int>(api().GetErrorCode(status)), api().GetErrorMessage(status)};
    api().ReleaseStatus(status);
    return std::unexpected(std::move(e));
}

Result<OrtEnv*> env() {
    // Never released: sessions may outlive any static owner, and the runtime keeps its own globals.
    static std::mutex mutex;
    static OrtEnv* environment = nullptr;
    // Concurrent first callers wait here and then share one environment. A failed creation leaves
    // the pointer null, so the next call tries again.
    std::lock_guard lock(mutex);
    if (environment) return environment;
    OrtEnv* created = nullptr;
    if (auto r = check(api().CreateEnvWithCustomLogger(log_callback, nullptr, ORT_LOGGING_LEVEL_WARNING, "tamsu",
                                                       &created));
        !r)
        return std::unexpected(r.error());
    environment = created;
    return environment;
}

Result<void> first_creation_guarded(const std::function<Result<void>()>& create) {
    static std::mutex mutex;
    static std::atomic<bool> done{false};
    // After one success, creations run without the lock and may overlap. The second check serves
    // threads that waited while the first creation finished.
    if (done.load()) return create();
    std::lock_guard lock(mutex);
    if (done.load()) return create();
    // Debian's build prints hundreds of schema-registration lines here; they belong in the log.
    std::fflush(stderr);
    const int capture = memfd_create("onnxrt-stderr", MFD_CLOEXEC);
    const int saved = capture >= 0 ? dup(STDERR_FILENO) : -1;
    // Redirects the descriptor for the whole process, so other threads' output is captured too. If
    // any step of the setup fails, the creation still runs, only unguarded.
    const bool redirected = saved >= 0 && dup2(capture, STDERR_FILENO) >= 0;
    auto result = create();
    if (redirected) {
        // Flushed while the descriptor still points at the capture; later, buffered text would
        // reach the real standard error.
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
    }
    if (saved >= 0) close(saved);
    if (capture >= 0) {
        // Runs only after standard error is restored, so a sink that writes there is not caught in
        // the capture.
        if (redirected) log_captured(capture);
        close(capture);
    }
    // A failed creation leaves the guard armed for the next attempt.
    if (result) done.store(true);
    return result;
}

void add_run_time(std::uint64_t nanoseconds, std::uint64_t caller_cpu_nanoseconds) {
    // The three totals are updated separately, so a reader may see a run counted before its time
    // is added.
    run_count.fetch_add(1, std::memory_order_relaxed);
    run_nanos.fetch_add(nanoseconds, std::memory_order_relaxed);
    run_cpu_nanos.fetch_add(caller_cpu_nanoseconds, std::memory_order_relaxed);
}

std::uint64_t thread_cpu_nanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace detail
}  // namespace onnxrt
