/*
 * Gives the integration tests a temporary folder of generated models, loaded on the CPU provider,
 * and a similarity measure for embeddings.
 */
#pragma once
// Shared by the integration tests: a folder of generated models and the models loaded from it.
#include <gtest/gtest.h>

#include "testing/onnx/voxseg_models.hpp"
#include "testing/temp_dir.hpp"
#include "voxseg/inference/models.hpp"

namespace voxseg_test {

namespace gen = testing_support::onnx::voxseg;

// Keep this object alive while its files are needed. A test may replace a file between
// construction and `load`, as each call reads the folder anew.
struct ModelDir {
    testing_support::TempDir dir;
    // `extras` names the optional model files to write next to the two main ones.
    explicit ModelDir(const std::vector<std::string>& extras) {
        auto written = gen::write_models(dir.path(), extras);
        EXPECT_TRUE(written.has_value()) << (written ? "" : written.error());
    }
    std::filesystem::path segmentation() const { return dir.path() / "segmentation-3.0.onnx"; }
    std::filesystem::path embedding() const { return dir.path() / "wespeaker-voxceleb-resnet34.onnx"; }
    std::expected<voxseg::inference::Models, voxseg::Error> load() const {
        return voxseg::inference::load_models(segmentation(), embedding(), voxseg::ExecutionProvider::Cpu);
    }
};

// `b` must be at least as long as `a`. A zero vector gives 0 / 0, a NaN that fails a lower-bound
// check.
inline float cosine(std::span<const float> a, std::span<const float> b) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) ab += a[i] * b[i], aa += a[i] * a[i], bb += b[i] * b[i];
    return static_cast<float>(ab / std::sqrt(aa * bb));
}

}  // namespace voxseg_test
