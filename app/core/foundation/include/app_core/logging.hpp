#pragma once
// The program's log: one dated file per machine and local day in the profile's logs folder, with a
// base level and per-source caps, plus standard error for Warn and Error. Installed once at start-up
// as the sink of the logging facade; every module keeps logging through the facade.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "logging/log.hpp"
#include "syncsafe/boundary.hpp"
#include "syncsafe/file.hpp"

namespace app_core::logging {

namespace fs = std::filesystem;
using Level = ::logging::Level;
using Clock = std::chrono::system_clock;

inline constexpr std::chrono::seconds RETENTION{7 * 24 * 3600};
inline constexpr std::string_view GGML_PROBE_NOTE = "[tensor-capability probe only; standard Metal backend still engages]";

// The most verbose level the file takes from a source and every module below it, whatever the base level.
struct SourceCap {
    std::string_view source;
    Level cap;
};
inline constexpr SourceCap SOURCE_CAPS[] = {
    {"curl", Level::Info},              // the HTTP client and its protocol and connection layers
    {"http_client", Level::Info},
    {"tracing", Level::Info},           // a structured-tracing bridge
    {"gtk", Level::Info},               // the desktop shell's windowing layer
    {"webkit", Level::Info},            // and its web-view layer
    {"whisper_log_hook", Level::Warn},
    {"ggml_log_hook", Level::Warn},
    {"rnnoise", Level::Warn},           // the denoiser's inference engine
    {"onnxruntime", Level::Warn},
};

// The most verbose level a record of `target` may have to reach the file.
Level file_level(std::string_view target, bool verbose);

// File-name part from the machine name: lower-case ASCII letters and digits, "-" for anything
// else, trimmed of "-", cut to 24, "host" when empty.
std::string host_part(std::string_view machine_name);
// "tamsu-<host>-<YYYY-MM-DD>.log"
std::string log_file_name(std::string_view host, std::string_view date);
std::string local_date(Clock::time_point when);

bool is_ggml_probe_noise(std::string_view message);
// "<local time> [LEVEL target] message\n"
std::string format_line(Level level, std::string_view target, std::string_view message, Clock::time_point when);
// "[LEVEL target] message\n", or empty when nothing is to be written.
std::string format_console_line(Level level, std::string_view target, std::string_view message);

// Deletes tamsu-*.log and tamsu.log.* files last modified before now minus RETENTION; errors are ignored.
void prune_old_logs(const fs::path& logs_dir, Clock::time_point now);

// The two outputs: the dated file (reopened when the local date changes) and the console.
class FileLog {
public:
    using Console = std::function<void(std::string_view line)>;
    FileLog(fs::path logs_dir, std::string host, bool verbose, std::function<Clock::time_point()> now = Clock::now,
            Console console = {});

    fs::path path_for(Clock::time_point when) const;
    // Never fails: a line that cannot be written is lost.
    void record(Level level, std::string_view target, std::string_view message);

private:
    fs::path dir_;
    // The profile that holds the logs folder, from the first line on.
    syncsafe::Boundary boundary_;
    std::string host_;
    bool verbose_;
    std::function<Clock::time_point()> now_;
    Console console_;
    std::mutex mutex_;
    std::string open_date_;
    std::string refused_date_;
    syncsafe::File file_;
};

// Creates the logs folder, installs the logger, runs the registered library hooks and prunes old
// files. Returns today's log file. Errors: "create logs dir: ..." and "install logger: ...".
std::expected<fs::path, std::string> init_logging(const fs::path& logs_dir, bool verbose);

// Routing of the speech and inference libraries' own log callbacks into the program's log.
enum class LibrarySource { Whisper, Ggml, OnnxRuntime };
// "whisper_log_hook", "ggml_log_hook", "onnxruntime"
std::string_view library_target(LibrarySource source);
// What a library's log callback calls with its text (trailing line ends are dropped) and level.
void route_library_log(LibrarySource source, Level level, std::string_view text);
// Points whisper.cpp's, ggml's and ONNX Runtime's log callbacks at route_library_log; init_logging
// does this before it runs the registered hooks.
void install_speech_library_logs();
// Registers the code that points a library's callback at route_library_log (whisper_log_set,
// ggml_log_set, the ONNX Runtime logging function). It runs once: at init_logging, or at once when
// logging is already installed.
void register_library_log_hook(std::function<void()> install);

}  // namespace app_core::logging
