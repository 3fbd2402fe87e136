// Alone in its executable: it needs the process's first session creation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "onnxrt/onnxrt.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/onnx/graph_builder.hpp"
#include "testing/temp_dir.hpp"

namespace {

TEST(OnnxStderrGuard, FirstSessionLeavesStandardErrorEmptyAndLogsWhatTheRuntimePrinted) {
    testing_support::TempDir dir;
    testing_support::onnx::GraphBuilder g("identity");
    g.input("x", {1});
    g.node("Identity", {"x"}, {}, "y");
    g.output("y", {1});
    ASSERT_TRUE(g.write(dir.path() / "m.onnx").has_value());

    std::mutex m;
    std::vector<std::pair<logging::Level, std::string>> lines;
    onnxrt::set_log_sink([&](logging::Level level, std::string_view text) {
        std::lock_guard lock(m);
        lines.emplace_back(level, std::string(text));
    });
    const auto err_file = dir.path() / "stderr.txt";
    // Text buffered before the swap must reach the real standard error, or it would land in the
    // file and fail the emptiness check.
    std::fflush(stderr);
    // Keeps a second handle on the original standard error. The swap is made on descriptor 2
    // itself, so it also catches output that bypasses the C and C++ streams.
    const int saved = dup(2);
    const int fd = open(err_file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    close(fd);
    auto s = onnxrt::Session::open(dir.path() / "m.onnx", {});
    // Flushed while descriptor 2 still points at the file, since text left in the buffer would
    // otherwise escape the check.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    onnxrt::set_log_sink({});
    // Checked only after descriptor 2 and the sink are restored, because a failed ASSERT returns
    // from the test at once.
    ASSERT_TRUE(s.has_value()) << s.error().message;
    auto printed = syncsafe::read(err_file);
    ASSERT_TRUE(printed.has_value());
    EXPECT_EQ(*printed, "");
    // Whatever the runtime printed went to the log at Debug.
    for (const auto& [level, text] : lines) {
        if (text.find("Schema error") != std::string::npos) {
            EXPECT_EQ(level, logging::Level::Debug);
        }
    }
}

}  // namespace
