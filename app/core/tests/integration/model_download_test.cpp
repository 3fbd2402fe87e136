// The download command against a model host on 127.0.0.1: progress events, cancel, the answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_core/models.hpp"
#include "support/model_server.hpp"
#include "support/recording_sink.hpp"
#include "support/outcome_text.hpp"
#include "support/scoped_env.hpp"
#include "support/sha256_text.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace models = app_core::models;
using app_core::state::AppState;
using app_core_test::outcome_text;
using app_core_test::ScopedEnv;
using providers_local_test::ModelServer;
using providers_local_test::sha256_text;
using testing_support::TempDir;

// Members are built in the order they are declared, so the server is running before env takes its
// URL, and the profile folder exists before app is built on it. A new fixture is made for each
// test, so request counts, events and installed files start from nothing.
class DownloadCommand : public ::testing::Test {
protected:
    ModelServer server;
    TempDir profile;
    // The hub URL ends in /hub to match the path SetUp serves. The two folder variables get no
    // value, because the tests look for models under the profile's own models folder.
    ScopedEnv env{{"TAMSU_MODEL_HUB_URL", server.url("/hub")},
                  {"TAMSU_WHISPER_MODEL_DIR", std::nullopt},
                  {"TAMSU_PARAKEET_MODEL_DIR", std::nullopt}};
    AppState app{profile.path(), {"models-test", {}}};
    app_core::events::EventBus bus;
    std::shared_ptr<app_core_test::RecordingSink> sink = std::make_shared<app_core_test::RecordingSink>();
    // The first test depends on this length: it is past the 524288 bytes asked of the first
    // progress event and gives the total of 1000000 in the last one.
    const std::string body = std::string(1000000, 'b');
    models::DownloadSeams seams;

    void SetUp() override {
        bus.set_page_sink(sink);
        server.serve("/hub/ggml-base.en.bin", {body});
        // The served bytes are not a real model, so their own digest has to be registered under
        // the file name for the download to be accepted.
        seams.digests["ggml-base.en.bin"] = sha256_text(body);
        // Returns at once, so a wait between tries costs the tests no time.
        seams.sleep = [](std::chrono::milliseconds) {};
    }
};

TEST_F(DownloadCommand, InstallsTheModelAndReportsProgressUnderTheRequestId) {
    ASSERT_EQ(outcome_text(models::download_asr_model(app, bus, "req-1", "ggml-base.en.bin", seams)), "<ok>");
    EXPECT_EQ(testing_support::read_file(profile / "models/ggml-base.en.bin"), body);
    const auto events = sink->payloads_of("asr-download:progress");
    ASSERT_EQ(events.size(), 2u);
    const auto first = nlohmann::json::parse(events[0]);
    EXPECT_EQ(first["request_id"], "req-1");
    // Only a lower bound is asked here, while the last event is compared as a whole string and
    // must report exactly the full size.
    EXPECT_GE(first["downloaded"].get<std::uint64_t>(), 524288u);
    EXPECT_EQ(events[1], R"({"request_id":"req-1","downloaded":1000000,"total":1000000})");
    EXPECT_EQ(models::installed_asr_models(app.load_machine_settings(), profile / "models").front().entry->id, "ggml-base.en.bin");

    // Present with the right digest: no request, no event.
    ASSERT_EQ(outcome_text(models::download_asr_model(app, bus, "req-2", "ggml-base.en.bin", seams)), "<ok>");
    // The server's count and the sink's events run over both calls, so 1 request and 2 events mean
    // that the second call added neither.
    EXPECT_EQ(server.requests("/hub/ggml-base.en.bin"), 1);
    EXPECT_EQ(sink->payloads_of("asr-download:progress").size(), 2u);
}

TEST_F(DownloadCommand, CancelStopsTheDownloadUnderThatRequestIdOnly) {
    // The interface's cancel arrives while the body streams: at the first progress event.
    bus.listen("asr-download:progress", [](std::string_view) {
        models::cancel_asr_download("someone-else");
        models::cancel_asr_download("req-c");
    });
    auto r = models::download_asr_model(app, bus, "req-c", "ggml-base.en.bin", seams);
    EXPECT_EQ(outcome_text(r), "Config: download model: download cancelled by user");
    EXPECT_EQ(r.error().code(), "TAMSU-E014");
    EXPECT_FALSE(fs::exists(profile / "models/ggml-base.en.bin.part"));
    EXPECT_FALSE(fs::exists(profile / "models/ggml-base.en.bin"));
    // Still one request: the cancel ended the download and was not followed by another try.
    EXPECT_EQ(server.requests("/hub/ggml-base.en.bin"), 1);

    // The flag went with the request: the same id downloads afresh, and a late cancel is no error.
    models::cancel_asr_download("req-c");
    // The listener on bus would cancel "req-c" again at its first progress event, so this download
    // needs a bus without it.
    app_core::events::EventBus quiet;
    ASSERT_EQ(outcome_text(models::download_asr_model(app, quiet, "req-c", "ggml-base.en.bin", seams)), "<ok>");
}

TEST_F(DownloadCommand, FailuresAnswerWithTheirOwnMessage) {
    // The listed statuses are all 503, so trying again does not turn this failure into a success.
    server.serve("/hub/ggml-base.en.bin", {body, true, {503, 503, 503}});
    EXPECT_EQ(outcome_text(models::download_asr_model(app, bus, "r", "ggml-base.en.bin", seams)),
              "Config: download model: GET " + server.url("/hub/ggml-base.en.bin") + " returned an error status: HTTP status 503");
    EXPECT_EQ(outcome_text(models::download_asr_model(app, bus, "r", "speechanalyzer", seams)),
              "Config: download model: SpeechAnalyzer is macOS-only");
    // The id must match in full; leaving off ".bin" does not find the model.
    EXPECT_EQ(outcome_text(models::download_asr_model(app, bus, "r", "ggml-base.en", seams)), "Config: unknown ASR model ggml-base.en");
    // No seams are passed here, so the digest registered in SetUp plays no part. The message names
    // the archive, not the id that was asked for.
    EXPECT_EQ(outcome_text(models::download_asr_model(app, bus, "r", "parakeet-tdt-0.6b-v2-int8")),
              "Config: download model: no published sha256 digest for parakeet-tdt-0.6b-v2-onnx.tar.gz");
    // The sink has collected since the test began, so this one check covers all four failures.
    EXPECT_TRUE(sink->payloads_of("asr-download:progress").empty());
}

}  // namespace
