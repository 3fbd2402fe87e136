/*
 * Builds tiny ONNX graphs in a temporary folder, opens them as sessions and checks results small
 * enough to work out by hand. Several tests share one affine graph with two outputs, while the
 * integer and log tests build their own. Session options vary from test to test, so threading,
 * arena, optimization and device policy settings are exercised along the way. Failures are
 * expected to come back as values carrying a message, not as exceptions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "onnxrt/onnxrt.hpp"
#include "testing/onnx/graph_builder.hpp"
#include "testing/temp_dir.hpp"

namespace {

using testing_support::onnx::GraphBuilder;

onnxrt::SessionOptions threads_one() {
    onnxrt::SessionOptions o;
    o.intra_op_threads = o.inter_op_threads = 1;
    return o;
}
onnxrt::SessionOptions no_arena() {
    onnxrt::SessionOptions o;
    o.cpu_mem_arena = false;
    return o;
}

// y = x * 2 + b, z = sum over the last axis of x.
std::filesystem::path affine_model(const std::filesystem::path& dir) {
    GraphBuilder g("affine");
    // The leading -1 leaves the row count open, so callers may pass {2, 3} or {1, 3}; the second
    // axis is fixed at 3.
    g.input("x", {-1, 3});
    const auto two = g.initializer("two", {1}, {2.0f});
    const auto b = g.initializer("b", {3}, {1.0f, 2.0f, 3.0f});
    // The inner call yields the name of Mul's output, which becomes Add's first input; only the
    // last node is given an explicit name, y.
    g.node("Add", {g.node("Mul", {"x", two}), b}, {}, "y");
    // With keepdims 0 the summed axis disappears, so an input of shape {2, 3} gives z the shape
    // {2}.
    g.node("ReduceSum", {"x", g.initializer_i64("axes", {1}, {1})}, {{"keepdims", std::int64_t{0}}}, "z");
    g.output("y", {-1, 3});
    g.output("z", {-1});
    const auto path = dir / "affine.onnx";
    // ASSERT cannot be used in a function that returns a value, so a failed write is recorded here
    // and the path is still returned.
    EXPECT_TRUE(g.write(path).has_value());
    return path;
}

TEST(OnnxSession, RunsNamedInputsAndReturnsNamedOutputs) {
    testing_support::TempDir dir;
    auto s = onnxrt::Session::open(affine_model(dir.path()), threads_one());
    ASSERT_TRUE(s.has_value()) << s.error().message;
    EXPECT_EQ(s->input_names(), std::vector<std::string>{"x"});
    EXPECT_EQ(s->output_names(), (std::vector<std::string>{"y", "z"}));
    const std::vector<float> x{1, 2, 3, 4, 5, 6};
    const onnxrt::Input in{"x", x, {2, 3}};
    auto all = s->run({&in, 1});
    ASSERT_TRUE(all.has_value()) << all.error().message;
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].shape, (std::vector<std::int64_t>{2, 3}));
    // b is broadcast over both rows: the second row 4, 5, 6 doubles to 8, 10, 12 and becomes 9,
    // 12, 15.
    EXPECT_EQ((*all)[0].values, (std::vector<float>{3, 6, 9, 9, 12, 15}));
    EXPECT_EQ((*all)[1].values, (std::vector<float>{6, 15}));
    // Naming the outputs limits the result to them, so z comes first here although it is second in
    // the model.
    const std::vector<std::string> only_z{"z"};
    auto z = s->run({&in, 1}, only_z);
    ASSERT_TRUE(z.has_value());
    EXPECT_EQ(z->front().values, (std::vector<float>{6, 15}));
}

TEST(OnnxSession, WritesIntoAPreallocatedOutputWithRunOptions) {
    testing_support::TempDir dir;
    auto s = onnxrt::Session::open(affine_model(dir.path()), no_arena());
    ASSERT_TRUE(s.has_value());
    auto opts = onnxrt::RunOptions::create();
    ASSERT_TRUE(opts.has_value());
    ASSERT_TRUE(opts->add_config_entry("disable_synchronize_execution_providers", "1").has_value());
    const std::vector<float> x{0, 0, 1};
    // Filled with -1, which is none of the expected results, so a buffer the run never wrote to
    // would fail the comparison.
    std::vector<float> y(3, -1.0f);
    const onnxrt::Input in{"x", x, {1, 3}};
    // The counter carries over from earlier runs, so the test compares the difference and not an
    // absolute count.
    const auto before = onnxrt::run_stats().runs;
    auto r = s->run_into({&in, 1}, {"y", y, {1, 3}}, &*opts);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(y, (std::vector<float>{1, 2, 5}));
    EXPECT_EQ(onnxrt::run_stats().runs, before + 1);
}

TEST(OnnxSession, IntegerInputsAndOutputs) {
    testing_support::TempDir dir;
    GraphBuilder g("ints");
    using testing_support::onnx::Element;
    g.input("sr", {1}, Element::Int64);
    g.input("n", {2}, Element::Int32);
    g.node("Add", {"sr", g.initializer_i64("one", {1}, {1})}, {}, "next");
    g.node("Neg", {"n"}, {}, "neg");
    g.output("next", {1}, Element::Int64);
    g.output("neg", {2}, Element::Int32);
    ASSERT_TRUE(g.write(dir / "ints.onnx").has_value());
    auto s = onnxrt::Session::open(dir / "ints.onnx", {});
    ASSERT_TRUE(s.has_value()) << s.error().message;
    const std::vector<std::int64_t> sr{16000};
    const std::vector<std::int32_t> n{3, -4};
    const onnxrt::Input inputs[] = {{"sr", std::span<const std::int64_t>(sr), {1}}, {"n", std::span<const std::int32_t>(n), {2}}};
    auto out = s->run(inputs);
    ASSERT_TRUE(out.has_value()) << out.error().message;
    // Both integer types are read back through ints as 64-bit values; element still tells which
    // type the model produced, and values stays empty.
    EXPECT_EQ((*out)[0].ints, std::vector<std::int64_t>{16001});
    EXPECT_EQ((*out)[1].ints, (std::vector<std::int64_t>{-3, 4}));
    EXPECT_TRUE((*out)[0].values.empty());
    EXPECT_EQ((*out)[0].element, onnxrt::Element::Int64);
    EXPECT_EQ((*out)[1].element, onnxrt::Element::Int32);
}

TEST(OnnxSession, TheDeviceSelectionPolicyRunsOnTheCpu) {
    testing_support::TempDir dir;
    onnxrt::SessionOptions o;
    o.optimization = onnxrt::GraphOptimization::Layout;
    o.device_policy = onnxrt::DevicePolicy::MaxEfficiency;
    auto s = onnxrt::Session::open(affine_model(dir.path()), o);
    ASSERT_TRUE(s.has_value()) << s.error().message;
    const std::vector<float> x{1, 2, 3};
    const onnxrt::Input in{"x", x, {1, 3}};
    // Returns a single output instead of a list: y, the first one the graph declares.
    auto y = s->run_first({&in, 1});
    ASSERT_TRUE(y.has_value()) << y.error().message;
    EXPECT_EQ(y->element, onnxrt::Element::Float);
    EXPECT_EQ(y->values, (std::vector<float>{3, 6, 9}));
}

TEST(OnnxSession, TheRuntimeLogGoesToTheSink) {
    testing_support::TempDir dir;
    GraphBuilder g("unused");
    g.input("x", {1});
    // No node reads this initializer, which makes the runtime warn about it by name while the
    // session is opened.
    g.initializer("never_read", {1}, {1.0f});
    g.node("Identity", {"x"}, {}, "y");
    g.output("y", {1});
    ASSERT_TRUE(g.write(dir / "unused.onnx").has_value());
    std::vector<std::pair<logging::Level, std::string>> lines;
    onnxrt::set_log_sink([&](logging::Level level, std::string_view text) { lines.emplace_back(level, std::string(text)); });
    auto s = onnxrt::Session::open(dir / "unused.onnx", {});
    // The sink refers to the local lines, so it is removed before they go out of scope.
    onnxrt::set_log_sink({});
    ASSERT_TRUE(s.has_value());
    const auto found = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.second.find("never_read") != std::string::npos; });
    ASSERT_NE(found, lines.end());
    EXPECT_EQ(found->first, logging::Level::Warn);
}

TEST(OnnxSession, FailuresAreValuesWithTheRuntimeCodeAndMessage) {
    testing_support::TempDir dir;
    auto missing = onnxrt::Session::open(dir.path() / "absent.onnx", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_FALSE(missing.error().message.empty());

    auto s = onnxrt::Session::open(affine_model(dir.path()), {});
    ASSERT_TRUE(s.has_value());
    const std::vector<float> x{1, 2};
    // The two values do fill the shape {1, 2}; the run is refused because the model fixes the
    // second axis at 3.
    const onnxrt::Input wrong_shape{"x", x, {1, 2}};
    auto r = s->run({&wrong_shape, 1});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, static_cast<int>(onnxrt::Code::InvalidArgument));
    // Only the failure itself is checked for an unknown input name, not its code.
    const onnxrt::Input wrong_name{"nope", x, {1, 2}};
    EXPECT_FALSE(s->run({&wrong_name, 1}).has_value());
}

}  // namespace
