/*
 * Writes the model files into two temporary folders first and sets the environment variables last,
 * so the variables never name a folder that is still being filled. Holding one instance for the
 * length of a test is enough.
 */
#pragma once
// Generated voiceprint and diarization models in a temporary folder, pointed at through the
// environment for one test.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.hpp"
#include "testing/onnx/voiceprint_model.hpp"
#include "testing/onnx/voxseg_models.hpp"
#include "testing/temp_dir.hpp"

namespace app_core_test {

class VoiceprintModels {
public:
    VoiceprintModels() {
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(testing_support::onnx::voiceprint::write_model(voiceprint_.path() / "model.onnx"));
        EXPECT_TRUE(testing_support::onnx::voxseg::write_models(voxseg_.path(), {}));
        EXPECT_TRUE(testing_support::onnx::voxseg::write_plda_files(voxseg_.path()));
        env_.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
            {"TAMSU_VOICEPRINT_DIR", voiceprint_.path().string()},
            {"VOXSEG_MODELS_DIR", voxseg_.path().string()},
            {"TAMSU_DIARIZE_MAX_SPEAKERS", std::nullopt},
            {"TAMSU_VOICEPRINT_THRESHOLD", std::nullopt}});
    }
    const std::filesystem::path& voiceprint_dir() const { return voiceprint_.path(); }

private:
    // Destroyed in reverse order: the environment goes before the folders it names.
    testing_support::TempDir voiceprint_, voxseg_;
    std::optional<ScopedEnv> env_;
};

}  // namespace app_core_test
