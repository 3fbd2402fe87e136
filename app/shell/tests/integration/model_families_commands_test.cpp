// model_families_status over the places the program looks: the profile's models folder first, then
// /var/lib/tamsu/models, then the resource folder as the set-up exports it; each family installed or
// not, the files missing where it comes closest, every place looked at, and the command that installs
// it by the path the user can type.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_core/machine_settings.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/shell_app.hpp"
#include "syncsafe/syncsafe.hpp"
#include "tamsu_app/setup.hpp"
#include "testing/onnx/silero_model.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void put(const fs::path& root, std::initializer_list<const char*> files) {
    for (const char* file : files) {
        fs::create_directories((root / file).parent_path());
        ASSERT_TRUE(syncsafe::write(root / file, "bytes"));
    }
}

class ModelFamilies : public ::testing::Test {
protected:
    tamsu_app::test::ShellApp s;
    testing_support::TempDir resources;
    app_core_test::ScopedEnv env{{"TAMSU_VAD_MODEL_DIR", std::nullopt},     {"VOXSEG_MODELS_DIR", std::nullopt},
                                 {"TAMSU_VOICEPRINT_DIR", std::nullopt},    {"TAMSU_EMBED_DIR", std::nullopt},
                                 {"TAMSU_WHISPER_MODEL_DIR", std::nullopt}, {"TAMSU_PARAKEET_MODEL_DIR", std::nullopt},
                                 {"TAMSU_RESOURCE_DIR", resources.path().string()}};
    json rows() { return json::parse(s.run("model_families_status")); }
    json row(const std::string& family) {
        for (auto& r : rows())
            if (r["family"] == family) return r;
        return nullptr;
    }
    std::string in_profile(const char* sub) const { return (s.profile() / "models" / sub).string(); }
    std::string in_resources(const char* sub) const { return (resources / "models" / sub).string(); }
};

TEST_F(ModelFamilies, EachFamilySaysWhereItIsWhatIsMissingWhereTheProgramLooksAndWhatInstallsIt) {
    put(resources.path(), {"models/vad/silero_vad_v5.onnx", "models/voxseg/segmentation-3.0.onnx", "models/embeddings/model.onnx",
                           "models/embeddings/tokenizer.json"});
    fs::create_directories(resources / "models/voiceprints");
    tamsu_app::export_model_dirs(resources.path());
    const std::vector<std::string> unpublished{"wespeaker-voxceleb-resnet34.onnx", "plda_mean1.npy", "plda_mean2.npy", "plda_lda.npy",
                                               "plda_mu.npy",                      "plda_tr.npy",    "plda_psi.npy"};
    const auto all = [&](std::vector<std::string> head) {
        head.insert(head.end(), unpublished.begin(), unpublished.end());
        return head;
    };
    const json want = {
        {{"family", "speech"}, {"installed", false}, {"folder", (s.profile() / "models").string()}, {"missing", json::array()},
         {"command", nullptr}, {"places", json::array()}},
        // Shipped in the resource folder: nothing to install.
        {{"family", "voice_gate"}, {"installed", true}, {"folder", in_resources("vad")}, {"missing", json::array()}, {"command", nullptr},
         {"places", {{{"place", "profile"}, {"folder", in_profile("vad")}, {"missing", {"silero_vad_v5.onnx"}}},
                     {{"place", "system"}, {"folder", "/var/lib/tamsu/models/vad"}, {"missing", {"silero_vad_v5.onnx"}}},
                     {{"place", "program"}, {"folder", in_resources("vad")}, {"missing", json::array()}}}}},
        // Not exported (incomplete), so the places are the profile's and the system's only; the script has
        // nothing more to add once the segmentation network is there, which it is not in either.
        {{"family", "speaker_separation"}, {"installed", false}, {"folder", in_profile("voxseg")}, {"missing", all({"segmentation-3.0.onnx"})},
         {"command", "scripts/download-diarization"},
         {"places", {{{"place", "profile"}, {"folder", in_profile("voxseg")}, {"missing", all({"segmentation-3.0.onnx"})}},
                     {{"place", "system"}, {"folder", "/var/lib/tamsu/models/voxseg"}, {"missing", all({"segmentation-3.0.onnx"})}}}}},
        {{"family", "known_voices"}, {"installed", false}, {"folder", in_profile("voiceprints")}, {"missing", {"model.onnx"}},
         {"command", "scripts/download-voiceprints.sh"},
         {"places", {{{"place", "profile"}, {"folder", in_profile("voiceprints")}, {"missing", {"model.onnx"}}},
                     {{"place", "system"}, {"folder", "/var/lib/tamsu/models/voiceprints"}, {"missing", {"model.onnx"}}},
                     {{"place", "program"}, {"folder", "models/voiceprints"}, {"missing", {"model.onnx"}}}}}},
        {{"family", "search"}, {"installed", true}, {"folder", in_resources("embeddings")}, {"missing", json::array()},
         {"command", "scripts/download-embeddings"},
         {"places", {{{"place", "profile"}, {"folder", in_profile("embeddings")}, {"missing", {"model.onnx", "tokenizer.json"}}},
                     {{"place", "system"}, {"folder", "/var/lib/tamsu/models/embeddings"}, {"missing", {"model.onnx", "tokenizer.json"}}},
                     {{"place", "program"}, {"folder", in_resources("embeddings")}, {"missing", json::array()}}}}},
    };
    const auto got = rows();
    EXPECT_EQ(got, want) << got.dump(1);
}

// What a user's run of a download script leaves in the profile is found there first, with no variable;
// an empty or half-filled profile folder never hides the next place.
TEST_F(ModelFamilies, TheProfileComesFirstAndAnIncompleteFolderHidesNothing) {
    put(s.profile(), {"models/voxseg/segmentation-3.0.onnx", "models/voiceprints/model.onnx", "models/embeddings/model.onnx"});
    put(resources.path(), {"models/embeddings/model.onnx", "models/embeddings/tokenizer.json"});
    tamsu_app::export_model_dirs(resources.path());

    const auto voices = row("known_voices");
    EXPECT_EQ(voices["installed"], true);
    EXPECT_EQ(voices["folder"], in_profile("voiceprints"));
    EXPECT_EQ(voices["places"].size(), 1u);
    const auto search = row("search");
    EXPECT_EQ(search["installed"], true);
    EXPECT_EQ(search["folder"], in_resources("embeddings"));
    EXPECT_EQ(search["places"][0]["missing"], json({"tokenizer.json"}));
    // The script's part of the pipeline is in: the row names the rest and offers no command.
    const auto separation = row("speaker_separation");
    EXPECT_EQ(separation["installed"], false);
    EXPECT_EQ(separation["folder"], in_profile("voxseg"));
    EXPECT_EQ(separation["missing"].size(), 7u);
    EXPECT_EQ(separation["command"], nullptr);
}

// The commands by the path the user can type: an installed resource folder's scripts/, a checkout's
// scripts/ (where the voice gate is made again by the set-up and the run command).
TEST_F(ModelFamilies, CommandsNameTheScriptsOfTheInstalledProgramOrOfTheCheckout) {
    put(resources.path(), {"scripts/download-models"});
    EXPECT_EQ(row("search")["command"], (resources / "scripts/download-embeddings").string());
    EXPECT_EQ(row("voice_gate")["command"], nullptr);

    testing_support::TempDir checkout;
    put(checkout.path(), {"scripts/download-models", "scripts/setup", "build/app/shell/tamsu"});
    app_core_test::ScopedEnv at{{"TAMSU_RESOURCE_DIR", (checkout / "build/app/shell").string()}};
    EXPECT_EQ(row("known_voices")["command"], (checkout / "scripts/download-voiceprints.sh").string());
    EXPECT_EQ(row("voice_gate")["command"], "sudo " + (checkout / "scripts/setup").string() + " && " + (checkout / "scripts/run").string());
}

// The start-up's account in the log: each family found (and where) or what it lacks, and the voice gate
// the live engines would use, loaded once: a gate that loads, one that does not, none when the
// faint-audio marker is off. The handle's end joins the load, so its line is in before the handle goes.
TEST(ModelReport, TheLogSaysWhereEachFamilyIsAndWhetherTheVoiceGateLoads) {
    struct Case {
        const char* name;
        const char* gate;  // "model", "garbage" or none in the resource folder's models/vad
        bool marker;
        std::vector<std::string> want;  // the lines of the report's target about the gate, in order
    };
    const Case cases[] = {
        {"a gate that loads", "model", true, {"INFO tamsu_app voice gate: @/models/vad/silero_vad_v5.onnx", "INFO tamsu_app voice gate: loaded @/models/vad/silero_vad_v5.onnx"}},
        {"a gate that does not", "garbage", true, {"INFO tamsu_app voice gate: @/models/vad/silero_vad_v5.onnx", "WARN tamsu_app voice gate: @/models/vad/silero_vad_v5.onnx does not load"}},
        {"the marker off", "model", false, {"INFO tamsu_app voice gate: none (faint-audio markers off)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir resources;
        const fs::path gate = resources / "models/vad/silero_vad_v5.onnx";
        fs::create_directories(gate.parent_path());
        if (std::string_view(c.gate) == "model") ASSERT_TRUE(testing_support::onnx::silero::write_model(gate));
        else ASSERT_TRUE(syncsafe::write(gate, "not a model"));
        app_core_test::ScopedEnv env{{"TAMSU_VAD_MODEL_DIR", std::nullopt}, {"VOXSEG_MODELS_DIR", std::nullopt},
                                     {"TAMSU_VOICEPRINT_DIR", std::nullopt}, {"TAMSU_EMBED_DIR", std::nullopt},
                                     {"TAMSU_RESOURCE_DIR", resources.path().string()}};
        tamsu_app::export_model_dirs(resources.path());
        app_core_test::LogCapture log;
        fs::path profile;
        {
            tamsu_app::test::ShellApp s;
            profile = s.profile();
            put(s.profile(), {"models/embeddings/model.onnx", "models/embeddings/tokenizer.json", "models/voiceprints/model.onnx"});
            auto settings = s.state->load_machine_settings();
            settings.asr.faint_audio_marker = c.marker;
            ASSERT_TRUE(app_core::settings::save_machine_settings(settings, s.state->settings_path(), s.state->machine()));
            tamsu_app::report_models(s.app);
        }
        const auto in = [&](std::string line) {
            if (const auto at = line.find('@'); at != std::string::npos) line.replace(at, 1, resources.path().string());
            return line;
        };
        const auto family = [&](const std::string& text) { return log.contains("INFO tamsu_app model family " + text); };
        EXPECT_TRUE(family("search: installed in " + (profile / "models/embeddings").string()));
        EXPECT_TRUE(family("known_voices: installed in " + (profile / "models/voiceprints").string()));
        EXPECT_TRUE(family("voice_gate: installed in " + (resources / "models/vad").string()));
        EXPECT_TRUE(family("speech: not installed"));
        EXPECT_TRUE(family("speaker_separation: not installed (missing segmentation-3.0.onnx, wespeaker-voxceleb-resnet34.onnx, plda_mean1.npy, "
                           "plda_mean2.npy, plda_lda.npy, plda_mu.npy, plda_tr.npy, plda_psi.npy)"));
        std::vector<std::string> got;
        // A failure's reason is ONNX Runtime's own text.
        for (auto line : log.matching("tamsu_app voice gate: ")) {
            if (const auto at = line.find(" does not load ("); at != std::string::npos) line.resize(at + std::string_view(" does not load").size());
            got.push_back(line);
        }
        std::vector<std::string> want;
        for (const auto& line : c.want) want.push_back(in(line));
        EXPECT_EQ(got, want);
    }
}

}  // namespace
