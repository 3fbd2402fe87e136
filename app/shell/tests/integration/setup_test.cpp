// The set-up hook's own steps: model folders to variables, and device changes settled into one
// "audio-sources-changed".
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/scoped_env.hpp"
#include "syncsafe/syncsafe.hpp"
#include "tamsu_app/setup.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace ev = audio_engine::device_event;

// A folder that holds its models replaces the variable; an empty or incomplete one (what an interrupted
// download leaves) leaves the variable the user set alone.
TEST(Setup, ModelFoldersThatHoldTheirModelsReplaceTheirVariablesOthersAreLeftAlone) {
    testing_support::TempDir resources;
    fs::create_directories(resources / "models/whisper");
    ASSERT_TRUE(syncsafe::write(resources / "models/whisper/ggml-base.en.bin", "bytes"));
    fs::create_directories(resources / "models/parakeet");
    fs::create_directories(resources / "models/embeddings");
    ASSERT_TRUE(syncsafe::write(resources / "models/embeddings/model.onnx", "bytes"));
    fs::create_directories(resources / "models/voiceprints");
    ASSERT_TRUE(syncsafe::write(resources / "models/voiceprints/model.onnx", "bytes"));
    app_core_test::ScopedEnv env{{"TAMSU_WHISPER_MODEL_DIR", "/old/whisper"}, {"TAMSU_PARAKEET_MODEL_DIR", "/old/parakeet"},
                                 {"TAMSU_EMBED_DIR", "/mine/embeddings"},     {"TAMSU_VOICEPRINT_DIR", std::nullopt},
                                 {"VOXSEG_MODELS_DIR", std::nullopt},         {"TAMSU_VAD_MODEL_DIR", std::nullopt}};
    tamsu_app::export_model_dirs(resources.path());
    EXPECT_EQ(std::string(std::getenv("TAMSU_WHISPER_MODEL_DIR")), (resources / "models/whisper").string());
    EXPECT_EQ(std::string(std::getenv("TAMSU_VOICEPRINT_DIR")), (resources / "models/voiceprints").string());
    EXPECT_STREQ(std::getenv("TAMSU_PARAKEET_MODEL_DIR"), "/old/parakeet");  // empty
    EXPECT_STREQ(std::getenv("TAMSU_EMBED_DIR"), "/mine/embeddings");        // no tokenizer.json
    EXPECT_EQ(std::getenv("VOXSEG_MODELS_DIR"), nullptr);
    EXPECT_EQ(std::getenv("TAMSU_VAD_MODEL_DIR"), nullptr);
}

// The variable wins; an installed layout (bin/ beside share/tamsu) is found from the executable; a tool
// of the build tree finds the program's folder; else the executable's own folder holds the resources.
TEST(Setup, ResourceFolderIsTheVariableThenTheInstalledShareFolderThenTheExecutablesFolder) {
    testing_support::TempDir installed, plain, build;
    fs::create_directories(build / "tools/tamsu-dev");
    fs::create_directories(build / "app/shell");
    ASSERT_TRUE(syncsafe::write(build / "app/shell/tamsu", "program"));
    fs::create_directories(installed / "bin");
    fs::create_directories(installed / "share/tamsu");
    fs::create_directories(plain / "bin");
    struct Case {
        const char* env;
        std::optional<fs::path> exe;
        std::optional<fs::path> want;
    };
    const Case cases[] = {
        {"/opt/tamsu-resources", installed / "bin", fs::path("/opt/tamsu-resources")},
        {"", installed / "bin", installed / "share/tamsu"},
        {nullptr, installed / "bin", installed / "share/tamsu"},
        {nullptr, plain / "bin", plain / "bin"},
        {nullptr, std::nullopt, std::nullopt},
        // A tool of the build tree serves the program built beside it; the program serves its own folder.
        {nullptr, build / "tools/tamsu-dev", build / "app/shell"},
        {nullptr, build / "app/shell", build / "app/shell"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tamsu_app::resource_dir_for(c.env, c.exe), c.want) << (c.env ? c.env : "unset") << " " << (c.exe ? c.exe->string() : "-");
}

// An installed layout's model folders, text embeddings included, become the engines' variables.
TEST(Setup, TheInstalledLayoutsModelFoldersAreExported) {
    testing_support::TempDir root;
    fs::create_directories(root / "bin");
    fs::create_directories(root / "share/tamsu/models/embeddings");
    for (const char* file : {"model.onnx", "tokenizer.json"}) ASSERT_TRUE(syncsafe::write(root / "share/tamsu/models/embeddings" / file, "bytes"));
    app_core_test::ScopedEnv env{{"TAMSU_EMBED_DIR", std::nullopt}};
    tamsu_app::export_model_dirs(*tamsu_app::resource_dir_for(nullptr, root / "bin"));
    ASSERT_NE(std::getenv("TAMSU_EMBED_DIR"), nullptr);
    EXPECT_TRUE(fs::equivalent(std::getenv("TAMSU_EMBED_DIR"), root / "share/tamsu/models/embeddings"));
}

struct Counted {
    tamsu_app::AppHandle app;
    std::atomic<int> changes = 0;
    Counted() {
        app.bus().listen(std::string(tamsu_app::AUDIO_SOURCES_CHANGED), [this](std::string_view) { ++changes; });
    }
    // Sends the events, closes the channel and waits for the thread to end.
    int run(std::vector<audio_engine::DeviceEvent> events) {
        auto [tx, rx] = audio_engine::channel<audio_engine::DeviceEvent>();
        std::thread t([&app = app, rx = std::move(rx)]() mutable { tamsu_app::run_ui_topology(std::move(rx), app, app.job_gate()); });
        for (auto& e : events) tx.send(std::move(e));
        { auto gone = std::move(tx); }
        t.join();
        return changes.load();
    }
};

TEST(Setup, ABurstOfDeviceChangesIsOneSourcesChangedAndOtherEventsAreNone) {
    EXPECT_EQ(Counted().run({ev::DeviceAdded{audio_engine::DeviceKey("mic-a"), {}}, ev::DeviceRemoved{audio_engine::DeviceKey("mic-b")}, ev::DeviceAdded{audio_engine::DeviceKey("mic-c"), {}}}), 1);
    EXPECT_EQ(Counted().run({ev::DefaultOutputChanged{}, ev::DefaultInputChanged{}}), 0);
    EXPECT_EQ(Counted().run({}), 0);
}

}  // namespace
