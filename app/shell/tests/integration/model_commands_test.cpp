// The speech-model commands through the dispatcher against a model host on 127.0.0.1: progress events
// to the pages, a cancel answered while its download runs, and two downloads under one request id.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>

#include "app_core/models.hpp"
#include "support/model_server.hpp"
#include "support/scoped_env.hpp"
#include "support/sha256_text.hpp"
#include "support/shell_app.hpp"

namespace {

using nlohmann::json;
using providers_local_test::ModelServer;
using tamsu_app::test::PendingCall;
using tamsu_app::test::ShellApp;

constexpr const char* PROGRESS = "asr-download:progress";

class ModelCommands : public ::testing::Test {
protected:
    // The server is declared before the environment because the initializer of `env` calls
    // server.url(); members are built in declaration order.
    ModelServer server;
    ShellApp s;
    app_core_test::ScopedEnv env{{"TAMSU_MODEL_HUB_URL", server.url("/hub")},
                                 {"TAMSU_WHISPER_MODEL_DIR", std::nullopt},
                                 {"TAMSU_PARAKEET_MODEL_DIR", std::nullopt}};
    // The two bodies differ in length so that the `total` of a progress event tells which download
    // sent it: 1000000 for base, 3000000 for tiny.
    const std::string base = std::string(1000000, 'b');
    const std::string tiny = std::string(3000000, 't');

    void SetUp() override {
        server.serve("/hub/ggml-base.en.bin", {base});
        server.serve("/hub/ggml-tiny.en.bin", {tiny});
        // The bodies are runs of one letter, so their own digests are supplied under the file
        // names. The sleep that does nothing keeps any wait made through it from slowing the
        // tests.
        auto seams = std::make_shared<app_core::models::DownloadSeams>();
        seams->digests["ggml-base.en.bin"] = providers_local_test::sha256_text(base);
        seams->digests["ggml-tiny.en.bin"] = providers_local_test::sha256_text(tiny);
        seams->sleep = [](std::chrono::milliseconds) {};
        s.app.manage(seams);
    }

    // An id that is not listed gives a null value; indexing that yields null again, so a
    // comparison with true or false fails the test instead of throwing.
    json row(const std::string& id) {
        for (const auto& r : json::parse(s.run("list_asr_models")))
            if (r["id"] == id) return r;
        return nullptr;
    }
};

TEST_F(ModelCommands, ADownloadReportsProgressToThePagesAndInstallsTheModel) {
    EXPECT_EQ(s.run("asr_model_available"), "false");
    EXPECT_EQ(s.run("download_asr_model", R"({"requestId":"r1","id":"ggml-base.en.bin"})"), "null");
    const auto events = s.payloads_of(PROGRESS);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.back(), R"({"request_id":"r1","downloaded":1000000,"total":1000000})");
    EXPECT_EQ(s.run("asr_model_available"), "true");
    EXPECT_EQ(row("ggml-base.en.bin")["installed"], true);
    EXPECT_EQ(row("ggml-base.en.bin")["active"], true);

    // Tiny is served by the host but was never downloaded, so choosing it must be refused.
    EXPECT_EQ(s.run("set_active_asr_model", R"({"id":"ggml-tiny.en.bin"})").find(R"("message":"config: model ggml-tiny.en.bin is not installed")") !=
                  std::string::npos,
              true);
    EXPECT_EQ(s.run("delete_asr_model", R"({"id":"ggml-base.en.bin"})"), "null");
    EXPECT_EQ(s.run("asr_model_available"), "false");
}

TEST_F(ModelCommands, ACancelIsAnsweredWhileItsDownloadRunsWhichThenFails) {
    std::string cancel_answer;
    // Starts as true so that the test fails if no progress event ever arrives.
    bool download_answered_at_cancel = true;
    PendingCall download;
    // The first progress event of the running download sends the cancel, as the page would.
    s.app.bus().listen(PROGRESS, [&](std::string_view) {
        // The answer doubles as the "already sent" mark: it is empty until the first event, then
        // holds "null", so later events send no second cancel.
        if (!cancel_answer.empty()) return;
        download_answered_at_cancel = download.answered();
        cancel_answer = s.run("cancel_asr_download", R"({"requestId":"r1"})");
    });
    // The pending call exists before the dispatch, since the listener asks it whether the download
    // was answered and may run as soon as the download starts.
    tamsu_app::make_dispatcher(s.app)(
        tamsu_app::test::make_invoke("download_asr_model", {false, R"({"requestId":"r1","id":"ggml-tiny.en.bin"})"}, download));
    // Skips the seven characters of "error: " to reach the JSON object.
    const json error = json::parse(download.wait().substr(7));
    EXPECT_EQ(cancel_answer, "null");
    EXPECT_FALSE(download_answered_at_cancel);
    EXPECT_EQ(error["kind"], "Config");
    EXPECT_EQ(error["message"], "config: download model: download cancelled by user");
    EXPECT_EQ(s.run("asr_model_available"), "false");
    // Nothing runs under the id any more: a cancel is a no-op answered with null.
    EXPECT_EQ(s.run("cancel_asr_download", R"({"requestId":"r1"})"), "null");
}

TEST_F(ModelCommands, ASecondDownloadUnderTheSameRequestIdTakesTheCancel) {
    // The first download waits at the host; the second, under the same id, replaces its cancel flag.
    server.hold("/hub/ggml-base.en.bin");
    PendingCall first = s.start("download_asr_model", R"({"requestId":"same","id":"ggml-base.en.bin"})");
    // Starting the second download only after the first has reached the host fixes which of them
    // registers last under the shared id.
    ASSERT_TRUE(server.wait_for_held_request());
    std::atomic<bool> cancelled = false;
    s.app.bus().listen(PROGRESS, [&](std::string_view payload) {
        // Events of the first download carry total 1000000 and return before the exchange, so they
        // cannot use up the single cancel.
        if (json::parse(payload)["total"] != 3000000 || cancelled.exchange(true)) return;
        s.run("cancel_asr_download", R"({"requestId":"same"})");
        // The first download is let go only after the cancel was answered, so it was still
        // unfinished when the cancel came; its success below shows that the cancel reached the
        // second alone.
        server.release();
    });
    PendingCall second = s.start("download_asr_model", R"({"requestId":"same","id":"ggml-tiny.en.bin"})");
    EXPECT_EQ(json::parse(second.wait().substr(7))["message"], "config: download model: download cancelled by user");
    EXPECT_EQ(first.wait(), "null");
    EXPECT_EQ(row("ggml-base.en.bin")["installed"], true);
    EXPECT_EQ(row("ggml-tiny.en.bin")["installed"], false);
}

}  // namespace
