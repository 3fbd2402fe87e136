// The program's own copy of a model family: beside a build's executable, in the installed layout, or
// the relative folder; never a folder of the build machine.
#include <gtest/gtest.h>

#include <filesystem>

#include "onnxrt/model_folder.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(ModelFolder, BesideTheExecutableThenTheInstalledLayoutThenRelative) {
    testing_support::TempDir root;
    const fs::path build = root / "build/app/shell", installed = root / "usr/bin", bare = root / "opt/bin";
    fs::create_directories(build / "models/embeddings");
    fs::create_directories(installed);
    fs::create_directories(root / "usr/share/tamsu/models/embeddings");
    fs::create_directories(bare);
    fs::create_directories(root / "opt/share/tamsu/models/voiceprints");
    struct Case {
        fs::path exe_dir;
        const char* folder;
        fs::path want;
    };
    const Case cases[] = {
        {build, "embeddings", build / "models/embeddings"},
        {installed, "embeddings", root / "usr/share/tamsu/models/embeddings"},
        {bare, "embeddings", "models/embeddings"},
        {bare, "voiceprints", root / "opt/share/tamsu/models/voiceprints"},
        {fs::path(), "voiceprints", "models/voiceprints"},
    };
    for (const auto& c : cases) EXPECT_EQ(onnxrt::model_folder_beside(c.exe_dir, c.folder), c.want) << c.exe_dir << " " << c.folder;
}

}  // namespace
