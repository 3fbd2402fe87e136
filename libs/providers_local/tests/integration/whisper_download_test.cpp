/*
 * Runs download_whisper_model for the model "tiny" against a ModelServer that holds one generated
 * body, and checks the installed file, the messages and the number of requests. The fixture
 * redirects the hub URL to the server through an environment variable and replaces the digest for
 * ggml-tiny.bin with that of the body, so a plain download succeeds. Tests then change the digest
 * or place a file beforehand to reach the other outcomes. The request count tells a refusal made
 * before the network from one made after the transfer.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "providers_local/download.hpp"
#include "support/env_var.hpp"
#include "support/model_server.hpp"
#include "support/sha256_text.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace providers_local::download;
using providers_local_test::EnvVar;
using providers_local_test::ModelServer;
using providers_local_test::sha256_text;
using testing_support::TempDir;

constexpr const char* FILE_PATH = "/hub/ggml-tiny.bin";

class WhisperDownload : public ::testing::Test {
protected:
    ModelServer server;
    // Only the base of the address is replaced. The downloader adds the file name, so requests
    // arrive at /hub/ggml-tiny.bin, which must stay equal to FILE_PATH.
    EnvVar hub{std::string(MODEL_HUB_URL_ENV), server.url("/hub")};
    TempDir profile;
    fs::path models = profile / "models";
    const std::string body = std::string(300000, 'w') + "generated whisper file";
    int progress_events = 0;
    DownloadOptions options;

    void SetUp() override {
        server.serve(FILE_PATH, {body});
        options.digests["ggml-tiny.bin"] = sha256_text(body);
        // The callback writes to a member of the fixture, so it must not be called after the test
        // has ended.
        options.progress = [this](std::uint64_t, std::optional<std::uint64_t>) { ++progress_events; };
        options.sleep = [](std::chrono::milliseconds) {};
    }
    fs::path target() const { return models / "ggml-tiny.bin"; }
};

TEST_F(WhisperDownload, FetchesVerifiesAndInstallsUnderTheModelsFolder) {
    auto done = download_whisper_model("tiny", models, options);
    ASSERT_TRUE(done) << done.error().whole_text();
    EXPECT_EQ(*done, target());
    EXPECT_EQ(testing_support::read_file(target()), body);
    EXPECT_FALSE(fs::exists(models / "ggml-tiny.bin.part"));
    EXPECT_EQ(server.requests(FILE_PATH), 1);
    // The whole body, a little over 300,000 bytes, is reported in a single progress event.
    EXPECT_EQ(progress_events, 1);
}

TEST_F(WhisperDownload, APresentFileWithTheRightDigestMakesNoRequest) {
    profile.write("models/ggml-tiny.bin", body);
    auto done = download_whisper_model("tiny", models, options);
    ASSERT_TRUE(done) << done.error().whole_text();
    EXPECT_EQ(server.requests(FILE_PATH), 0);
    EXPECT_EQ(progress_events, 0);
}

TEST_F(WhisperDownload, AWrongOrEmptyPresentFileIsReplaced) {
    // A present file is kept only if its digest matches. An empty file is tried as well, since its
    // mere existence must not count as installed.
    for (const std::string& present : {std::string("stale bytes"), std::string()}) {
        profile.write("models/ggml-tiny.bin", present);
        // The server's count runs on through both passes, so each pass compares with the number
        // before its own download.
        const int before = server.requests(FILE_PATH);
        ASSERT_TRUE(download_whisper_model("tiny", models, options));
        EXPECT_EQ(testing_support::read_file(target()), body);
        EXPECT_EQ(server.requests(FILE_PATH), before + 1);
    }
}

TEST_F(WhisperDownload, AMismatchedDownloadNeverTakesTheModelsName) {
    // Has the length of a real digest, so it passes the format check and the mismatch is found
    // only once the body has been fetched and hashed.
    const std::string want = std::string(64, 'a');
    options.digests["ggml-tiny.bin"] = want;
    auto done = download_whisper_model("tiny", models, options);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "sha256 mismatch for tiny: got " + sha256_text(body) + ", want " + want);
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_FALSE(fs::exists(models / "ggml-tiny.bin.part"));
}

TEST_F(WhisperDownload, TheBuiltInDigestRefusesAGeneratedFile) {
    // With no replacement in the options, the digest built into the downloader applies, and the
    // generated body can't match it.
    options.digests.clear();
    auto done = download_whisper_model("tiny", models, options);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "sha256 mismatch for tiny: got " + sha256_text(body) +
                                        ", want be07e048e1e599ad46341c8d2a135645097a538221678b7acdd1b1919c6e1b21");
    EXPECT_FALSE(fs::exists(target()));
}

TEST_F(WhisperDownload, AMalformedReplacementDigestIsRefusedBeforeAnyRequest) {
    // Three characters can't be a sha256 digest, which takes 64 in hexadecimal. The request count
    // of 0 shows that the format is checked before anything is fetched.
    options.digests["ggml-tiny.bin"] = "ABC";
    auto done = download_whisper_model("tiny", models, options);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "malformed sha256 digest for ggml-tiny.bin: ABC");
    EXPECT_EQ(server.requests(FILE_PATH), 0);
}

TEST_F(WhisperDownload, TwoSimultaneousDownloadsMakeOneRequest) {
    // Set before the first download starts, so that its request is certain to be caught and can't
    // finish before the second one is launched.
    server.hold(FILE_PATH);
    auto first = std::async(std::launch::async, [&] { return download_whisper_model("tiny", models, options); });
    ASSERT_TRUE(server.wait_for_held_request());
    // The first holds the model's lock while its request waits; the second queues behind it.
    auto second = std::async(std::launch::async, [&] { return download_whisper_model("tiny", models, options); });
    // The second thread may not have reached the lock yet. The count is still one: whenever it
    // gets its turn, it finds a file with the right digest and makes no request.
    server.release();
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a) << a.error().whole_text();
    ASSERT_TRUE(b) << b.error().whole_text();
    EXPECT_EQ(server.requests(FILE_PATH), 1);
    EXPECT_EQ(testing_support::read_file(target()), body);
}

}  // namespace
