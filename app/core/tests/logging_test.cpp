/*
 * Checks the program log from its parts up to its installation. A record first passes the level
 * limit of its source, is then laid out as a line for the day's file, and goes to the console in a
 * shorter form if it is a warning or worse. Lines from the speech libraries take the same way
 * under names of their own. init_logging ties this together for the whole process, so its test
 * swaps the global sink out and puts it back.
 */
#include <gtest/gtest.h>

#include <regex>

#include "app_core/logging.hpp"
#include "providers_local/whisper_engine.hpp"
#include "support/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace app_core::logging;
using testing_support::read_file;
using L = ::logging::Level;

// Each character outside a-z and 0-9 becomes one dash, so "ü" gives a single dash although it is
// two bytes in UTF-8. Outer dashes go next, then the name is cut to 24 characters. In the last row
// the 23 letters a to w and the following dash fill those 24. A name with nothing left becomes
// "host".
TEST(HostPart, LowerCasedDashedTrimmedAndCut) {
    const std::pair<std::string, std::string> cases[] = {
        {"Anne's PC (Büro)", "anne-s-pc--b-ro"},
        {"DESKTOP-7Q2", "desktop-7q2"},
        {"'.()", "host"},
        {"", "host"},
        {std::string(30, 'A'), std::string(24, 'a')},
        {"--abcdefghijklmnopqrstuvw-xyz", "abcdefghijklmnopqrstuvw-"},  // cut after trimming may end in "-"
    };
    for (const auto& [name, host] : cases) EXPECT_EQ(host_part(name), host) << name;
    EXPECT_EQ(log_file_name("desktop-7q2", "2024-05-01"), "tamsu-desktop-7q2-2024-05-01.log");
}

// Verbose raises the limit from Info to Debug, but curl stays at Info and the speech libraries at
// Warn. A cap covers the source name itself and names that continue it with "::", which is why
// "curly" is not capped.
TEST(FileLevel, BaseLevelAndPerSourceCaps) {
    struct Case {
        std::string_view target;
        bool verbose;
        L level;
    };
    const Case cases[] = {
        {"syncsafe", false, L::Info},
        {"syncsafe", true, L::Debug},
        {"curl", true, L::Info},
        {"curl::connection", true, L::Info},
        {"curly", true, L::Debug},  // another source that merely shares the prefix
        {"onnxruntime", true, L::Warn},
        {"onnxruntime", false, L::Warn},
        {"whisper_log_hook", true, L::Warn},
        {"ggml_log_hook", false, L::Warn},
    };
    for (const auto& c : cases) EXPECT_EQ(file_level(c.target, c.verbose), c.level) << c.target << " " << c.verbose;
}

TEST(FormatLine, FileAndConsoleForms) {
    auto line = format_line(L::Debug, "syncsafe", "syncsafe: succeeded after 2 retries", Clock::now());
    EXPECT_TRUE(std::regex_match(
        line, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} \[DEBUG syncsafe\] syncsafe: succeeded after 2 retries\n)")))
        << line;
    // The file form pads the level to five characters, hence two spaces after WARN; the console
    // form has neither padding nor time.
    EXPECT_NE(format_line(L::Warn, "a", "m", Clock::now()).find(" [WARN  a] m\n"), std::string::npos);
    EXPECT_EQ(format_console_line(L::Warn, "app_core::single_instance", "x"), "[WARN app_core::single_instance] x\n");
}

TEST(FormatLine, GgmlProbeNoiseIsShownAsInfoWithANoteAndKeptOffTheConsole) {
    const std::string probe = "ggml_metal_library_init_from_source: error compiling source\n";
    EXPECT_TRUE(is_ggml_probe_noise(probe));
    EXPECT_TRUE(is_ggml_probe_noise("x: the tensor API is not supported in this environment (y)"));
    // This message only counts when nothing but a line end follows it, whereas the tensor API text
    // above is found in the middle of a line.
    EXPECT_FALSE(is_ggml_probe_noise("ggml_metal_library_init_from_source: error compiling source twice"));
    auto line = format_line(L::Error, "ggml_log_hook", probe, Clock::now());
    EXPECT_NE(line.find(" [INFO  ggml_log_hook] ggml_metal_library_init_from_source: error compiling source "
                        "[tensor-capability probe only; standard Metal backend still engages]\n"),
              std::string::npos)
        << line;
    // An empty result means the console prints nothing. The source matters as well as the text:
    // the same words from whisper_log_hook are still shown.
    EXPECT_EQ(format_console_line(L::Error, "ggml_log_hook", probe), "");
    EXPECT_NE(format_console_line(L::Error, "whisper_log_hook", probe), "");
}

namespace {

// A FileLog over a temporary folder whose console output is collected.
struct LogFixture {
    testing_support::TempDir dir;
    std::string console;
    // The log asks for the time through a callback, so changing this member moves its clock.
    Clock::time_point now = Clock::now();

    FileLog make(bool verbose) {
        return FileLog(dir.path(), "box", verbose, [this] { return now; },
                       [this](std::string_view line) { console += line; });
    }
    // Reads the file of the day that now stands at, so after the clock moves it reads a different
    // file.
    std::string file_text() const { return read_file(dir / log_file_name("box", local_date(now))); }
};

}  // namespace

TEST(FileLog, LevelsReachFileAndConsoleAsConfigured) {
    LogFixture f;
    auto quiet = f.make(false);
    quiet.record(L::Debug, "syncsafe", "dropped");
    quiet.record(L::Info, "app_core::single_instance", "info line");
    quiet.record(L::Warn, "app_core::single_instance", "warn line");
    quiet.record(L::Error, "onnxruntime", "ort error");
    quiet.record(L::Info, "onnxruntime", "ort info");
    auto text = f.file_text();
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_NE(text.find("[INFO  app_core::single_instance] info line\n"), std::string::npos);
    EXPECT_NE(text.find("[WARN  app_core::single_instance] warn line\n"), std::string::npos);
    EXPECT_NE(text.find("[ERROR onnxruntime] ort error\n"), std::string::npos);
    EXPECT_EQ(text.find("ort info"), std::string::npos);
    // The Info line is in the file but not here, which shows that the console has its own, higher
    // limit.
    EXPECT_EQ(f.console, "[WARN app_core::single_instance] warn line\n[ERROR onnxruntime] ort error\n");
}

TEST(FileLog, VerboseTakesDebugExceptFromCappedSources) {
    LogFixture f;
    auto verbose = f.make(true);
    verbose.record(L::Debug, "syncsafe", "syncsafe: succeeded after 1 retry");
    verbose.record(L::Debug, "curl", "curl debug");
    verbose.record(L::Info, "curl", "curl info");
    // Trace lies below Debug, so even a verbose log drops it.
    verbose.record(L::Trace, "syncsafe", "trace");
    auto text = f.file_text();
    EXPECT_NE(text.find("[DEBUG syncsafe] syncsafe: succeeded after 1 retry\n"), std::string::npos);
    EXPECT_EQ(text.find("curl debug"), std::string::npos);
    EXPECT_NE(text.find("curl info"), std::string::npos);
    EXPECT_EQ(text.find("trace"), std::string::npos);
    // Verbose widens the file only; no record here reaches Warn.
    EXPECT_EQ(f.console, "");
}

TEST(FileLog, ContinuesInTheNextDaysFileAfterMidnight) {
    LogFixture f;
    auto log = f.make(false);
    log.record(L::Info, "t", "day one");
    // Must be read before the clock moves, because file_text would then look at the next day's
    // file.
    auto first = f.file_text();
    f.now += std::chrono::hours(24);
    log.record(L::Info, "t", "day two");
    EXPECT_NE(first.find("day one"), std::string::npos);
    EXPECT_EQ(f.file_text().find("day one"), std::string::npos);
    EXPECT_NE(f.file_text().find("day two"), std::string::npos);
    // A new process on the same day appends to that day's file.
    auto again = f.make(false);
    again.record(L::Info, "t", "restart");
    EXPECT_NE(f.file_text().find("day two"), std::string::npos);
    EXPECT_NE(f.file_text().find("restart"), std::string::npos);
}

TEST(Prune, DeletesOnlyOldLogFilesOfAnyHost) {
    testing_support::TempDir dir;
    const auto now = Clock::now();
    // Sets the modification time, which decides a file's age here, not the date in its name. The
    // time is taken from the file clock because last_write_time expects that clock.
    auto age = [&](const char* name, int days) {
        auto p = dir.write(name, "x");
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
        return p;
    };
    // The limit lies between 6 and 8 days: the 2020 name with a 6-day-old time stays, while the
    // 8-day-old files go. The numbered "tamsu.log.1" counts as a log, but "tamsu-box.log.bak" does
    // not, however old it is.
    auto old_other = age("tamsu-other-host-2020-01-01.log", 8);
    auto recent = age("tamsu-box-2020-01-03.log", 6);
    auto notes = age("notes.txt", 30);
    auto rotated = age("tamsu.log.1", 8);
    auto lookalike = age("tamsu-box.log.bak", 30);
    prune_old_logs(dir.path(), now);
    EXPECT_FALSE(fs::exists(old_other));
    EXPECT_TRUE(fs::exists(recent));
    EXPECT_TRUE(fs::exists(notes));
    EXPECT_FALSE(fs::exists(rotated));
    EXPECT_TRUE(fs::exists(lookalike));
    // Passes as long as a missing folder does not make the call throw.
    prune_old_logs(dir / "missing", now);  // ignored
}

TEST(LibraryLog, TrailingLineEndsDroppedAndBareProgressIgnored) {
    app_core_test::LogCapture logs;
    route_library_log(LibrarySource::Whisper, L::Warn, "whisper_init: failed\n");
    // Only a line end, as libraries print between progress dots; nothing is left after trimming,
    // so no record may appear.
    route_library_log(LibrarySource::Ggml, L::Info, "\n");
    route_library_log(LibrarySource::OnnxRuntime, L::Error, "session failed");
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"WARN whisper_log_hook whisper_init: failed",
                                                    "ERROR onnxruntime session failed"}));
}

TEST(LibraryLog, SpeechLibraryLinesReachTheProgramLog) {
    testing_support::TempDir dir;
    app_core_test::LogCapture logs;
    // Must come before the load, since the lines looked for are written while the load is failing.
    install_speech_library_logs();
    // A file that is no model: the library says why in its own lines before the load fails.
    EXPECT_FALSE(providers_local::WhisperLocal::load(dir.write("ggml-junk.bin", "not a model"), 1).has_value());
    const auto lines = logs.lines();
    // The exact wording belongs to the library, so any one line will do. A captured line is level,
    // source and message, so one that ends in a space would have an empty message.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find(" whisper_log_hook ") != std::string::npos && !l.ends_with(" ") && l.find('\n') == std::string::npos;
    })) << ::testing::PrintToString(lines);
}

TEST(InitLogging, InstallsOnceRunsHooksAndPrunes) {
    testing_support::TempDir dir;
    auto logs = dir / "profile/logs";
    auto stale = dir.write("profile/logs/tamsu-x-2000-01-01.log", "old");
    // Eight days is past the pruning limit, so init_logging itself must delete this file.
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
    int early = 0, late = 0;
    // Registered before the start, this hook has to wait for init_logging; the one registered
    // later must run at once.
    register_library_log_hook([&] { ++early; });
    // set_sink hands back the sink it replaces. It is kept and put back at the end, so later tests
    // log where they did before.
    auto prev = ::logging::set_sink({});

    auto path = init_logging(logs, false);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(path->parent_path(), logs);
    EXPECT_TRUE(path->filename().string().starts_with("tamsu-"));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(early, 1);
    register_library_log_hook([&] { ++late; });
    EXPECT_EQ(late, 1);

    ::logging::info("app_core::logging", "hello {}", 1);
    ::logging::debug("syncsafe", "not at Info");
    auto text = read_file(*path);
    EXPECT_NE(text.find("[INFO  app_core::logging] hello 1\n"), std::string::npos);
    EXPECT_EQ(text.find("not at Info"), std::string::npos);

    // The first installation stays in force: a second call fails, even with another verbosity, and
    // does not run the hooks again.
    auto second = init_logging(logs, true);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().starts_with("install logger: "));
    EXPECT_EQ(early, 1);
    ::logging::set_sink(prev);
}

TEST(InitLogging, UncreatableFolderFails) {
    testing_support::TempDir dir;
    // The parent is a regular file, so the folder cannot be created whatever rights the test runs
    // with.
    auto r = init_logging(dir.write("file", "x") / "logs", false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("create logs dir: "));
}
