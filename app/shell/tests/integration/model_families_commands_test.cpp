// model_families_status over a resource folder as the set-up exports it: each family installed or not
// where its engine looks, the files that are missing there, and the command that installs it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/scoped_env.hpp"
#include "support/shell_app.hpp"
#include "syncsafe/syncsafe.hpp"
#include "tamsu_app/setup.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(ModelFamilies, EachFamilySaysWhetherItIsInstalledWhatIsMissingAndWhatInstallsIt) {
    tamsu_app::test::ShellApp s;
    testing_support::TempDir resources;
    for (const char* file : {"models/vad/silero_vad_v5.onnx", "models/voxseg/segmentation-3.0.onnx", "models/embeddings/model.onnx",
                             "models/embeddings/tokenizer.json"}) {
        fs::create_directories((resources / file).parent_path());
        ASSERT_TRUE(syncsafe::write(resources / file, "bytes"));
    }
    fs::create_directories(resources / "models/voiceprints");
    app_core_test::ScopedEnv env{{"TAMSU_VAD_MODEL_DIR", std::nullopt},   {"VOXSEG_MODELS_DIR", std::nullopt},
                                 {"TAMSU_VOICEPRINT_DIR", std::nullopt},  {"TAMSU_EMBED_DIR", std::nullopt},
                                 {"TAMSU_WHISPER_MODEL_DIR", std::nullopt}, {"TAMSU_PARAKEET_MODEL_DIR", std::nullopt}};
    tamsu_app::export_model_dirs(resources.path());

    const auto got = json::parse(s.run("model_families_status"));
    const auto in = [&](const char* sub) { return (resources / sub).string(); };
    const json want = json::parse(R"([
        {"family":"speech","installed":false,"folder":")" + (s.profile() / "models").string() + R"(","missing":[],"command":null},
        {"family":"voice_gate","installed":true,"folder":")" + in("models/vad") + R"(","missing":[],
         "command":"sudo scripts/setup && scripts/run"},
        {"family":"speaker_separation","installed":false,"folder":")" + in("models/voxseg") + R"(",
         "missing":["wespeaker-voxceleb-resnet34.onnx","plda_mean1.npy","plda_mean2.npy","plda_lda.npy","plda_mu.npy","plda_tr.npy","plda_psi.npy"],
         "command":"scripts/download-diarization"},
        {"family":"known_voices","installed":false,"folder":")" + in("models/voiceprints") + R"(","missing":["model.onnx"],
         "command":"scripts/download-voiceprints.sh"},
        {"family":"search","installed":true,"folder":")" + in("models/embeddings") + R"(","missing":[],
         "command":"scripts/download-embeddings"}
    ])");
    EXPECT_EQ(got, want) << got.dump(1);

    // Without the set-up's folders no diarization folder is named; the gate is looked for in the profile.
    app_core_test::ScopedEnv unset{{"TAMSU_VAD_MODEL_DIR", std::nullopt}, {"VOXSEG_MODELS_DIR", std::nullopt}};
    const auto bare = json::parse(s.run("model_families_status"));
    EXPECT_EQ(bare[1]["folder"], (s.profile() / "models/vad").string());
    EXPECT_EQ(bare[1]["installed"], false);
    EXPECT_EQ(bare[2]["folder"], nullptr);
    EXPECT_EQ(bare[2]["missing"].size(), 8u);
}

}  // namespace
