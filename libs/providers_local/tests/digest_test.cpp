/*
 * Checks the parts of the download code that need no network: hashing a file, recognising a
 * digest's text, finding a Whisper digest by size name, refusing unknown models, joining error
 * texts, and the lock kept for each model. File checks work in a temporary folder, and the refusal
 * test also requires that this folder stays empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "providers_local/download.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace providers_local::download;
using testing_support::TempDir;

TEST(Sha256File, KnownDigestsAcrossChunkBoundaries) {
    TempDir dir;
    // Well-known SHA-256 test messages: nothing, three bytes, and a million times the letter a,
    // which is long enough to need many blocks.
    const std::pair<std::string, std::string> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [content, digest] : cases) {
        auto got = sha256_file(dir.write("f", content));
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, digest) << content.size();
    }
    // A file that cannot be opened gives an error, not the digest of empty input shown in the
    // first row.
    auto missing = sha256_file(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(std::errc::no_such_file_or_directory));
}

TEST(Sha256Text, OnlySixtyFourLowercaseHexDigits) {
    const std::string good(64, 'a');
    EXPECT_TRUE(is_sha256_hex(good));
    EXPECT_TRUE(is_sha256_hex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    // One digit short, one too many, upper case, a letter past f at the very end, and nothing at
    // all.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'), std::string(63, 'a') + "g",
                                  std::string()})
        EXPECT_FALSE(is_sha256_hex(bad)) << bad;
}

TEST(CatalogWhisperSha256, LooksUpBySizeName) {
    EXPECT_EQ(catalog_whisper_sha256("base.en"), "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002");
    EXPECT_EQ(catalog_whisper_sha256("large-v3-turbo"), "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69");
    EXPECT_EQ(catalog_whisper_sha256("huge"), std::nullopt);
    // The argument is the bare size name; a full file name is not stripped down to it.
    EXPECT_EQ(catalog_whisper_sha256("ggml-base.en.bin"), std::nullopt);
}

TEST(DownloadRefusals, UnknownModelsFailBeforeAnyRequest) {
    TempDir dir;
    auto whisper = download_whisper_model("huge", dir.path(), {});
    ASSERT_FALSE(whisper);
    EXPECT_EQ(whisper.error().message,
              "unknown whisper model size huge; known sizes: tiny, tiny.en, base, base.en, small, small.en, medium, "
              "medium.en, large-v3, large-v3-turbo");
    // The first two are catalog ids of other engines, so being in the catalog is not enough; the
    // last is the engine's name, not a model id.
    for (const char* id : {"ggml-base.bin", "speechanalyzer", "parakeet"}) {
        auto parakeet = download_parakeet_model(id, dir.path(), {});
        ASSERT_FALSE(parakeet);
        EXPECT_EQ(parakeet.error().message, std::string("unknown parakeet model ") + id);
    }
    // A refusal comes before any folder or partial file is made.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(DownloadErrorText, WholeTextJoinsTheCauses) {
    EXPECT_EQ((DownloadError{"GET x", {"connection failed: refused", "os"}}).whole_text(), "GET x: connection failed: refused: os");
    // With no causes the message stands alone, without a trailing colon.
    EXPECT_EQ((DownloadError{"write tmp file", {}}).whole_text(), "write tmp file");
}

TEST(ModelLock, OneLockPerId) {
    // A second call must find the lock made by the first; a new one each time would keep nobody
    // waiting.
    EXPECT_EQ(model_lock("ggml-tiny.bin"), model_lock("ggml-tiny.bin"));
    EXPECT_NE(model_lock("ggml-tiny.bin"), model_lock("ggml-base.bin"));
}

}  // namespace
