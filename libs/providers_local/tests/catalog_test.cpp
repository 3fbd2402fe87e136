/*
 * Checks the built-in table of speech models and what is derived from it: lookup by id, the
 * digests and sizes, the download addresses, and whether a model is installed in a folder. Several
 * tests address rows by position, so adding or moving a row means changing the indices and counts
 * here as well. Digests and sizes are compared with a JSON file whose path is fixed at build time.
 * The installation tests lay out small dummy files in a temporary folder, since presence alone
 * decides there and contents do not.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include "providers_local/catalog.hpp"
#include "providers_local/download.hpp"
#include "support/env_var.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace providers_local;
using testing_support::TempDir;

TEST(CatalogLookup, MatchesIdsExactly) {
    const auto* base_en = find_catalog_entry("ggml-base.en.bin");
    ASSERT_NE(base_en, nullptr);
    // Compares addresses: a lookup must return the table's own row, not a copy, and `catalog()`
    // must give the same storage on each call.
    EXPECT_EQ(base_en, &catalog()[3]);
    EXPECT_EQ(base_en->display_name, "Base (English)");
    EXPECT_EQ(find_catalog_entry("speechanalyzer"), &catalog()[11]);
    // Case, surrounding spaces, a lacking prefix or suffix, and a leading folder each make a miss;
    // nothing is normalised before the comparison.
    for (const char* miss : {"GGML-BASE.EN.BIN", " ggml-base.en.bin", "ggml-base.en", "base.en", "", "ggml-base.en.bin ",
                             "models/ggml-base.en.bin"})
        EXPECT_EQ(find_catalog_entry(miss), nullptr) << '"' << miss << '"';
}

TEST(CatalogTable, KeepsItsOrderShapeAndFiles) {
    const auto rows = catalog();
    ASSERT_EQ(rows.size(), 12u);
    std::set<std::string_view> ids;
    size_t digests = 0;
    for (const auto& e : rows) {
        // `insert` reports false for an id already in the set, so this catches duplicates.
        EXPECT_TRUE(ids.insert(e.id).second) << e.id;
        digests += e.files.size();
        if (e.engine == AsrEngineKind::Whisper) {
            EXPECT_TRUE(e.id.starts_with("ggml-") && e.id.ends_with(".bin")) << e.id;
            // Must stop the test on failure, because the next line reads the first file.
            ASSERT_EQ(e.files.size(), 1u);
            EXPECT_EQ(e.files[0].name, e.id);
        }
    }
    // Ten Whisper rows with one file each, eight Parakeet files, and none for the recogniser of
    // the operating system.
    EXPECT_EQ(digests, 18u);
    EXPECT_EQ(rows[0].id, "ggml-tiny.bin");
    EXPECT_EQ(rows[9].id, "ggml-large-v3-turbo.bin");
    const auto& parakeet = rows[10];
    EXPECT_EQ(parakeet.id, PARAKEET_MODEL_ID);
    // The row refers to the shared list of files itself, so the two cannot drift apart.
    EXPECT_EQ(parakeet.files.data(), PARAKEET_FILES.data());
    EXPECT_EQ(parakeet.files.front().name, "encoder.int8.onnx");
    EXPECT_EQ(parakeet.files.back().name, "model_desc.json");
    EXPECT_EQ(parakeet.size_bytes, 661328880u);
    EXPECT_TRUE(parakeet.has_platform("linux"));
    EXPECT_EQ(rows[11].engine, AsrEngineKind::SpeechAnalyzer);
    EXPECT_TRUE(rows[11].files.empty());
    EXPECT_EQ(engine_string(AsrEngineKind::Whisper), "whisper");
    EXPECT_EQ(engine_string(AsrEngineKind::Parakeet), "parakeet");
}

// The built-in digests are the published ones, and the shown sizes are those files' sizes in whole
// decimal megabytes; no digest is made up for files whose digest was never published.
TEST(CatalogTable, DigestsAndSizesAreThePublishedOnes) {
    std::ifstream in(TAMSU_MODEL_DIGESTS_JSON);
    ASSERT_TRUE(in) << TAMSU_MODEL_DIGESTS_JSON;
    const auto published = nlohmann::json::parse(in);
    const auto& whisper = published.at("whisper");
    size_t whisper_rows = 0;
    for (const auto& e : catalog()) {
        if (e.engine != AsrEngineKind::Whisper) continue;
        ++whisper_rows;
        // Stops here with the id in the message; `at` below would throw on a key that is not
        // there.
        ASSERT_TRUE(whisper.contains(std::string(e.id))) << e.id;
        const auto& record = whisper.at(std::string(e.id));
        EXPECT_EQ(e.files[0].sha256, record.at("sha256").get<std::string>()) << e.id;
        EXPECT_TRUE(download::is_sha256_hex(e.files[0].sha256)) << e.id;
        // Rounds to the nearest megabyte of 1000000 bytes: a file of 77600000 bytes has to be
        // shown as 78000000.
        const double megabytes = std::round(record.at("size").get<double>() / 1e6);
        EXPECT_EQ(e.size_bytes, static_cast<std::uint64_t>(megabytes) * 1000000u) << e.id;
    }
    // Each row was found in the JSON above; equal counts also rule out a published model that the
    // table lacks.
    EXPECT_EQ(whisper_rows, whisper.size());
    // The empty digests below are right only while the JSON has none. Once it gains one, this
    // stops the test and the table has to follow.
    ASSERT_TRUE(published.at("parakeet").at("files").is_null());
    ASSERT_TRUE(published.at("parakeet").at("archive").is_null());
    for (const auto& f : PARAKEET_FILES) EXPECT_TRUE(f.sha256.empty()) << f.name;
    EXPECT_TRUE(download::PARAKEET_ARCHIVE_SHA256.empty());
}

// Out of the box the Whisper files come from the public hub's ggml repository, each checked against a
// digest and shown with a size; a non-empty variable points either address elsewhere.
TEST(ModelSources, TheHubByDefaultAndTheVariablesWhenSet) {
    using providers_local_test::EnvVar;
    {
        EnvVar hub{std::string(download::MODEL_HUB_URL_ENV), ""};
        EnvVar archive{std::string(download::PARAKEET_ARCHIVE_URL_ENV), ""};
        // Both variables exist but are empty, which counts the same as not being set.
        const auto whisper = download::model_hub_source();
        EXPECT_EQ(whisper.url, "https://huggingface.co/ggerganov/whisper.cpp/resolve/main");
        EXPECT_EQ(whisper.origin, "default");
        EXPECT_EQ(download::parakeet_archive_source().origin, "default");
        EXPECT_EQ(download::parakeet_archive_url(), download::DEFAULT_PARAKEET_ARCHIVE_URL);
    }
    {
        EnvVar hub{std::string(download::MODEL_HUB_URL_ENV), "http://127.0.0.1:9/hub"};
        EnvVar archive{std::string(download::PARAKEET_ARCHIVE_URL_ENV), "http://127.0.0.1:9/p.tar.gz"};
        // The same process has already read the default above, so the address must be looked up on
        // each call and not remembered from the first.
        EXPECT_EQ(download::model_hub_source().url, "http://127.0.0.1:9/hub");
        EXPECT_EQ(download::model_hub_source().origin, "environment");
        EXPECT_EQ(download::model_hub_url(), "http://127.0.0.1:9/hub");
        EXPECT_EQ(download::parakeet_archive_source().url, "http://127.0.0.1:9/p.tar.gz");
        EXPECT_EQ(download::parakeet_archive_source().origin, "environment");
    }
    for (const auto& e : catalog()) {
        if (e.engine != AsrEngineKind::Whisper) continue;
        EXPECT_TRUE(download::is_sha256_hex(e.files[0].sha256)) << e.id;
        EXPECT_GT(e.size_bytes, 0u) << e.id;
    }
}

TEST(CatalogInstalled, OsRecogniserHasNoPathAndIsNeverInstalled) {
    TempDir dir;
    // A file with the row's id as its name is present, so the result below comes from the kind of
    // row and not from an empty folder.
    dir.write("speechanalyzer", "x");
    const auto& os = *find_catalog_entry("speechanalyzer");
    EXPECT_EQ(model_path_in(os, dir.path()), std::nullopt);
    EXPECT_FALSE(is_model_installed_in(os, dir.path()));
}

TEST(CatalogInstalled, WhisperFileIsPresentAtAnySize) {
    TempDir dir;
    const auto& tiny = *find_catalog_entry("ggml-tiny.bin");
    EXPECT_EQ(model_path_in(tiny, dir.path()), dir / "ggml-tiny.bin");
    EXPECT_FALSE(is_model_installed_in(tiny, dir.path()));
    // An empty file is enough: neither size nor digest is looked at when asking whether a model is
    // installed.
    dir.write("ggml-tiny.bin", "");
    EXPECT_TRUE(is_model_installed_in(tiny, dir.path()));
    // The name alone does not count either; a folder in the file's place is not an installed
    // model.
    fs::create_directory(dir / "ggml-base.bin");
    EXPECT_FALSE(is_model_installed_in(*find_catalog_entry("ggml-base.bin"), dir.path()));
}

TEST(CatalogInstalled, ParakeetNeedsEveryFileInItsOwnFolder) {
    const auto& parakeet = *find_catalog_entry(PARAKEET_MODEL_ID);
    enum class Layout { AllPlusOthers, SevenOfEight, TokensIsDirectory, FilesDirectlyInDir, LinkToFile };
    const std::pair<Layout, bool> cases[] = {
        {Layout::AllPlusOthers, true},       {Layout::SevenOfEight, false}, {Layout::TokensIsDirectory, false},
        {Layout::FilesDirectlyInDir, false}, {Layout::LinkToFile, true},
    };
    for (const auto& [layout, installed] : cases) {
        TempDir dir;
        // In this layout all the files exist, but beside the place where the model's own folder
        // belongs, and that must not count.
        const fs::path folder = layout == Layout::FilesDirectlyInDir ? dir.path() : dir / PARAKEET_MODEL_ID;
        fs::create_directories(folder);
        for (const auto& f : PARAKEET_FILES) {
            const fs::path p = folder / f.name;
            if (f.name == "tokens.txt" && layout == Layout::SevenOfEight) continue;
            if (f.name == "tokens.txt" && layout == Layout::TokensIsDirectory) {
                fs::create_directory(p);
            } else if (f.name == "tokens.txt" && layout == Layout::LinkToFile) {
                // The target lies outside the model's folder, so the check has to follow the link
                // to find a regular file.
                dir.write("elsewhere/tokens.txt", "a\n");
                fs::create_symlink(dir / "elsewhere/tokens.txt", p);
            } else {
                std::ofstream(p) << "x";
            }
        }
        // A file that is not on the list does no harm in any layout.
        std::ofstream(folder / "README.md") << "extra";
        EXPECT_EQ(is_model_installed_in(parakeet, dir.path()), installed) << static_cast<int>(layout);
    }
    TempDir empty;
    // The path is where the model would go, so it is given even though nothing is there yet.
    EXPECT_EQ(model_path_in(parakeet, empty.path()), empty / PARAKEET_MODEL_ID);
}

}  // namespace
