/*
 * Writes the program's log to one file per host and day, and warnings and errors to the console as
 * well. init_logging installs a FileLog as the sink, then connects the speech libraries, runs the
 * hooks registered so far and prunes old files, in that order, so that messages from the later
 * steps already reach the log. Library messages pass through route_library_log, which gives them a
 * target name and sends them down the same path.
 */
#include "app_core/logging.hpp"

#include <sys/stat.h>

#include <atomic>
#include <fmt/chrono.h>

#include <ctime>
#include <vector>

#include "app_core/machine.hpp"
#include "char_map.hpp"
#include "onnxrt/onnxrt.hpp"
#include "providers_local/whisper_engine.hpp"
#include "syncsafe/boundary.hpp"
#include "syncsafe/file_stamp.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace app_core::logging {
namespace {

// Relies on Level's numeric values rising with verbosity; the level tests in this namespace go
// through it.
bool more_verbose(Level a, Level b) { return static_cast<int>(a) > static_cast<int>(b); }

std::tm local_tm(Clock::time_point when) {
    std::time_t t = Clock::to_time_t(when);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
}

std::string local_time_ms(Clock::time_point when) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    // A time before the epoch leaves a negative remainder: -1 becomes 999, which keeps the field
    // at three digits.
    if (ms < 0) ms += 1000;
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}", local_tm(when), ms);
}

// Decides what pruning may delete: names like "tamsu-host-2024-01-31.log", from any host, and
// names starting with "tamsu.log.". A name that isn't valid UTF-8 is left alone.
bool is_prunable_name(const fs::path& p) {
    auto name = p.filename().string();
    if (!text::valid_utf8(name)) return false;
    return (name.starts_with("tamsu-") && name.ends_with(".log")) || name.starts_with("tamsu.log.");
}

std::atomic<bool> logger_installed{false};

std::mutex hooks_mutex;
std::vector<std::function<void()>> pending_hooks;

void run_pending_hooks() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(hooks_mutex);
        // Swapping the list out under the lock makes each hook run once, even with two callers.
        // The hooks run after the lock is released, so one may register another without a
        // deadlock.
        hooks.swap(pending_hooks);
    }
    for (auto& h : hooks) h();
}

}  // namespace

Level file_level(std::string_view target, bool verbose) {
    Level level = verbose ? Level::Debug : Level::Info;
    for (const auto& c : SOURCE_CAPS) {
        // A cap covers its source and what lies below it: a cap on "net" applies to "net" and
        // "net::http" but not to "network".
        bool below = target == c.source || (target.starts_with(c.source) && target.substr(c.source.size()).starts_with("::"));
        // A cap can only lower the level, so when several match, the strictest wins whatever their
        // order.
        if (below && more_verbose(level, c.cap)) level = c.cap;
    }
    return level;
}

// Makes a machine name fit for a file name: "My Café-PC!" becomes "my-caf--pc-" and, once trimmed,
// "my-caf--pc". Each code point outside ASCII letters and digits gives one dash, however many
// bytes it has.
std::string host_part(std::string_view machine_name) {
    std::string host;
    detail::for_each_char(machine_name, [&](std::int32_t c) {
        if (detail::is_ascii_alnum(c))
            host.push_back(static_cast<char>(text::ascii_lower(static_cast<char32_t>(c))));
        else
            host.push_back('-');
    });
    auto b = host.find_first_not_of('-');
    // Nothing but dashes, or an empty name, leaves no usable character.
    if (b == std::string::npos) return "host";
    host = host.substr(b, host.find_last_not_of('-') - b + 1);
    // Only ASCII is left here, so the cut can't split a character.
    if (host.size() > 24) host.resize(24);
    return host;
}

std::string log_file_name(std::string_view host, std::string_view date) { return fmt::format("tamsu-{}-{}.log", host, date); }

std::string local_date(Clock::time_point when) { return fmt::format("{:%Y-%m-%d}", local_tm(when)); }

bool is_ggml_probe_noise(std::string_view message) {
    auto m = text::trim_ascii_space(message);
    return m == "ggml_metal_library_init_from_source: error compiling source" ||
           m.find("the tensor API is not supported in this environment") != std::string_view::npos;
}

std::string format_line(Level level, std::string_view target, std::string_view message, Clock::time_point when) {
    // Known ggml probe messages are written as INFO with a note appended, whatever level they came
    // with. The level filter in record() has already run on the original level by then.
    if (target == "ggml_log_hook" && is_ggml_probe_noise(message))
        return fmt::format("{} [{:<5} {}] {} {}\n", local_time_ms(when), "INFO", target, text::trim_ascii_space(message), GGML_PROBE_NOTE);
    return fmt::format("{} [{:<5} {}] {}\n", local_time_ms(when), ::logging::level_name(level), target, message);
}

std::string format_console_line(Level level, std::string_view target, std::string_view message) {
    // An empty result means "print nothing"; callers must test for it.
    if (target == "ggml_log_hook" && is_ggml_probe_noise(message)) return {};
    return fmt::format("[{} {}] {}\n", ::logging::level_name(level), target, message);
}

void prune_old_logs(const fs::path& logs_dir, Clock::time_point now) {
    const auto cutoff = Clock::to_time_t(now - RETENTION);
    // Through the folder's handle: a linked logs folder is not pruned, wherever it leads.
    auto items = syncsafe::list_folder(logs_dir);
    if (!items) return;
    for (const auto& item : *items) {
        const fs::path file = logs_dir / item.name;
        if (item.folder || !is_prunable_name(file)) continue;
        const auto stamp = syncsafe::link_stamp_of(file);
        // The age is compared in whole seconds. A file exactly at the cutoff is kept, and so is
        // one whose stamp can't be read.
        if (!stamp || stamp->mtime_ns / 1'000'000'000 >= cutoff) continue;
        (void)syncsafe::remove_file(file);
    }
}

FileLog::FileLog(fs::path logs_dir, std::string host, bool verbose, std::function<Clock::time_point()> now,
                 Console console)
    : dir_(std::move(logs_dir)), boundary_(dir_.parent_path()), host_(std::move(host)), verbose_(verbose), now_(std::move(now)), console_(std::move(console)) {
    if (!console_)
        console_ = [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); };
}

fs::path FileLog::path_for(Clock::time_point when) const { return dir_ / log_file_name(host_, local_date(when)); }

void FileLog::record(Level level, std::string_view target, std::string_view message) {
    // The console takes warnings and errors whatever verbose_ says; the file has its own limit,
    // which depends on the target.
    const bool to_console = !more_verbose(level, Level::Warn);
    const bool to_file = !more_verbose(level, file_level(target, verbose_));
    if (!to_console && !to_file) return;
    const auto when = now_();
    // Opening the file can log (a linked log file is refused with a warning): that line goes to the
    // console only, as this thread already holds the file.
    thread_local bool in_record = false;
    // Without this test a nested call would lock mutex_ a second time on the same thread.
    if (in_record) {
        if (auto line = format_console_line(level, target, message); to_console && !line.empty()) console_(line);
        return;
    }
    in_record = true;
    // Clears the flag on every way out, exceptions included. It is declared before the lock, so
    // the flag is cleared after mutex_ is released.
    struct Leave {
        ~Leave() { in_record = false; }
    } leave;
    std::lock_guard lock(mutex_);
    if (to_file) {
        auto date = local_date(when);
        // Opens on the first line, when the date changes, or when the last attempt failed. After a
        // refusal the file stays closed until the date differs from refused_date_.
        if ((date != open_date_ || !file_.is_open()) && date != refused_date_) {
            // A run past midnight continues in the next day's file.
            auto f = syncsafe::open_append(dir_ / log_file_name(host_, date));
            file_ = f ? std::move(*f) : syncsafe::File();
            // An empty date after a failure that isn't a refusal makes the next line try again.
            open_date_ = f ? date : std::string();
            // What is in the file's place (a link, a FIFO) stays refused for the day, with one warning.
            if (!f && syncsafe::is_refused_write(f.error())) refused_date_ = date;
        }
        if (file_.is_open()) (void)file_.write_all(format_line(level, target, message, when));
    }
    if (to_console)
        if (auto line = format_console_line(level, target, message); !line.empty()) console_(line);
}

std::expected<fs::path, std::string> init_logging(const fs::path& logs_dir, bool verbose) {
    // The log first: it makes the profile a boundary, so the logs folder is made beneath it.
    auto log = std::make_shared<FileLog>(logs_dir, host_part(machine::machine_name()), verbose);
    if (auto r = syncsafe::create_dir_all(logs_dir); !r) return std::unexpected("create logs dir: " + r.error().message());
    const auto now = Clock::now();
    auto today = log->path_for(now);
    // The flag is taken only after the folder exists, so a failed creation leaves a later call
    // free to try again. Once it is set, a second call fails without touching the installed sink.
    if (logger_installed.exchange(true))
        return std::unexpected(std::string("install logger: a logger is already installed for this process"));
    ::logging::set_sink([log](Level level, std::string_view target, std::string_view message) {
        log->record(level, target, message);
    });
    ::logging::set_max_level(verbose ? Level::Debug : Level::Info);
    install_speech_library_logs();
    run_pending_hooks();
    prune_old_logs(logs_dir, now);
    return today;
}

std::string_view library_target(LibrarySource source) {
    switch (source) {
        case LibrarySource::Whisper: return "whisper_log_hook";
        case LibrarySource::Ggml: return "ggml_log_hook";
        case LibrarySource::OnnxRuntime: return "onnxruntime";
    }
    // Reached only by a value outside the enum.
    return "onnxruntime";
}

void route_library_log(LibrarySource source, Level level, std::string_view text) {
    // The libraries end their messages with a line end of their own (and send bare ones as progress).
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    // Messages with nothing but white space are dropped here; in others, leading spaces are kept.
    if (text::trim_ascii_space(text).empty()) return;
    ::logging::write(level, library_target(source), text);
}

void install_speech_library_logs() {
    providers_local::set_whisper_log_sink([](bool from_ggml, Level level, std::string_view text) {
        route_library_log(from_ggml ? LibrarySource::Ggml : LibrarySource::Whisper, level, text);
    });
    onnxrt::set_log_sink([](Level level, std::string_view text) { route_library_log(LibrarySource::OnnxRuntime, level, text); });
}

void register_library_log_hook(std::function<void()> install) {
    {
        std::lock_guard lock(hooks_mutex);
        pending_hooks.push_back(std::move(install));
    }
    // The hook is queued before the flag is read, and init_logging sets the flag before it empties
    // the queue. A hook that arrives too late for that run therefore finds the flag set and is run
    // here, so none is left waiting.
    if (logger_installed.load()) run_pending_hooks();
}

}  // namespace app_core::logging
