/*
 * Pins the values and texts that callers of the configuration can observe: the default run
 * options, the name and build feature of each listed execution provider, and the wording of
 * errors. The tests are independent and need no model or audio. A changed default or message
 * therefore shows up here directly.
 */
#include <gtest/gtest.h>

#include "voxseg/config.hpp"

namespace {

using voxseg::ExecutionProvider;

TEST(VoxsegRunOptions, DefaultsAreThePackageDefaults) {
    const voxseg::RunOptions o;
    ASSERT_TRUE(o.selection_tolerance.has_value());
    EXPECT_FLOAT_EQ(*o.selection_tolerance, 0.1f);
    EXPECT_EQ(o.min_on_frames, 0u);
    EXPECT_EQ(o.min_off_frames, 0u);
    EXPECT_EQ(o.pad_onset_frames, 0u);
    EXPECT_EQ(o.pad_offset_frames, 0u);
    EXPECT_EQ(o.onset, 0.5f);
    EXPECT_EQ(o.offset, 0.5f);
    EXPECT_EQ(o.ahc_threshold, 0.6f);
    // The comparison is exact and against a double. A field narrowed to float would fail, since
    // 0.07f and 0.07 are different values; the same holds for 0.8, 0.0001 and 0.0000001.
    EXPECT_EQ(o.fa, 0.07);
    EXPECT_EQ(o.fb, 0.8);
    EXPECT_EQ(o.max_iters, 20u);
    EXPECT_EQ(o.epsilon, 0.0001);
    EXPECT_EQ(o.init_smoothing, 7.0);
    EXPECT_EQ(o.prior_floor, 0.0000001);
    EXPECT_EQ(o.merge_gap, 0.0);
}

// The fast variants share the build feature of their plain provider but keep their own name, so
// the refusal for `cuda-fast` asks for the `cuda` feature.
TEST(VoxsegProvider, NamesFeaturesAndRefusalText) {
    struct Row {
        ExecutionProvider p;
        const char* name;
        const char* feature;
    };
    const Row rows[] = {{ExecutionProvider::Cpu, "cpu", nullptr},
                        {ExecutionProvider::CoreMl, "coreml", "coreml"},
                        {ExecutionProvider::CoreMlFast, "coreml-fast", "coreml"},
                        {ExecutionProvider::Cuda, "cuda", "cuda"},
                        {ExecutionProvider::CudaFast, "cuda-fast", "cuda"},
                        {ExecutionProvider::MiGraphX, "migraphx", "migraphx"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(voxseg::provider_name(r.p), r.name);
        const auto feature = voxseg::provider_feature(r.p);
        // The CPU provider needs no feature, so there is no refusal text to check for it.
        if (!r.feature) {
            EXPECT_FALSE(feature.has_value());
            continue;
        }
        ASSERT_TRUE(feature.has_value());
        EXPECT_EQ(*feature, r.feature);
        const auto text = voxseg::Error::provider_unavailable(r.p).message();
        EXPECT_EQ(text, std::string(r.name) + " execution provider requires the `" + r.feature + "` build feature");
    }
}

// The text must come through without a prefix, and the numeric code 3 must not appear in it.
TEST(VoxsegError, RuntimeMessagesPassUnchanged) {
    const auto e = voxseg::Error::model({3, "File at `/m/x.onnx` does not exist"});
    EXPECT_EQ(e.kind, voxseg::Error::Kind::Model);
    EXPECT_EQ(e.message(), "File at `/m/x.onnx` does not exist");
    EXPECT_EQ(voxseg::Error::plda_error("plda psi contained zeros").message(), "plda psi contained zeros");
}

}  // namespace
