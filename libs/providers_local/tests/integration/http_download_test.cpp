/*
 * Drives http_download against a ModelServer and checks the file it leaves, the progress it
 * reports, the requests it sends and the waits between attempts. The fixture puts its own
 * callbacks into the options, so progress lands in one list and waits in another, and a retry
 * costs no real waiting. Each test first tells the server how to answer, then downloads, then
 * compares those records with the files on disk. Failures are checked by their text as well, since
 * it must name the URL, status or path involved.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "providers_local/download.hpp"
#include "support/model_server.hpp"
#include "testing/loopback_ports.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace providers_local::download;
using providers_local_test::ModelServer;
using testing_support::TempDir;
using std::chrono::milliseconds;

struct Event {
    std::uint64_t downloaded;
    std::optional<std::uint64_t> total;
    bool operator==(const Event&) const = default;
};

// The same n gives the same bytes, so a body can be compared whole. Without the i / 251 term the
// pattern would repeat every 256 bytes, and swapped or repeated blocks could go unseen; with it,
// byte 0 is 0 and byte 256 is 1.
std::string generated(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
    return s;
}

class HttpDownload : public ::testing::Test {
protected:
    ModelServer server;
    TempDir dir;
    std::vector<Event> events;
    std::vector<milliseconds> waits;
    DownloadOptions options;

    void SetUp() override {
        options.progress = [this](std::uint64_t d, std::optional<std::uint64_t> t) { events.push_back({d, t}); };
        // Records the wait and returns at once, so tests can check the exact backoff without
        // spending it.
        options.sleep = [this](milliseconds w) { waits.push_back(w); };
    }
    fs::path tmp() const { return dir / "model.bin.part"; }
    fs::path final_path() const { return dir / "model.bin"; }
    Result<fs::path> fetch(const std::string& path = "/model.bin") { return http_download(server.url(path), tmp(), final_path(), options); }
};

TEST_F(HttpDownload, ReportsProgressEvery512KiBAndAtTheEnd) {
    const std::string body = generated(1000000);
    server.serve("/model.bin", {body});
    auto done = fetch();
    ASSERT_TRUE(done) << done.error().whole_text();
    EXPECT_EQ(*done, final_path());
    EXPECT_EQ(testing_support::read_file(final_path()), body);
    EXPECT_FALSE(fs::exists(tmp()));
    ASSERT_EQ(events.size(), 2u);
    // The first report comes with the read that crosses the step, so it may overshoot by less than
    // one chunk. The remaining bytes are fewer than a second step, which leaves only the report at
    // the end.
    EXPECT_GE(events[0].downloaded, PROGRESS_STEP_BYTES);
    EXPECT_LT(events[0].downloaded, PROGRESS_STEP_BYTES + CHUNK_BYTES);
    EXPECT_EQ(events[0].total, 1000000u);
    EXPECT_EQ(events[1], (Event{1000000, 1000000}));
    EXPECT_TRUE(waits.empty());
}

TEST_F(HttpDownload, WithoutADeclaredLengthTheTotalIsAbsent) {
    server.serve("/model.bin", {generated(1000000), false});
    ASSERT_TRUE(fetch());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].total, std::nullopt);
    EXPECT_EQ(events[1], (Event{1000000, std::nullopt}));
}

TEST_F(HttpDownload, ABodyJustUnderOneStepReportsOnlyAtItsEnd) {
    // 524287 is one byte short of 512 KiB, so the step is never reached and the single event is
    // the one for the end.
    server.serve("/model.bin", {generated(524287)});
    ASSERT_TRUE(fetch());
    EXPECT_EQ(events, (std::vector<Event>{{524287, 524287}}));
}

TEST_F(HttpDownload, AnEmptyBodyMakesAnEmptyFileAndNoEvent) {
    server.serve("/model.bin", {""});
    ASSERT_TRUE(fetch());
    EXPECT_EQ(fs::file_size(final_path()), 0u);
    EXPECT_TRUE(events.empty());
}

TEST_F(HttpDownload, GatewayErrorsAreRetriedAfterGrowingWaits) {
    const std::string body = generated(70000);
    // The listed statuses are used up one per request: two 503 answers, then the body on the
    // third, with a wait after each failure.
    server.serve("/model.bin", {body, true, {503, 503}});
    auto done = fetch();
    ASSERT_TRUE(done) << done.error().whole_text();
    EXPECT_EQ(testing_support::read_file(final_path()), body);
    EXPECT_EQ(server.requests("/model.bin"), 3);
    EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(250), milliseconds(500)}));
}

TEST_F(HttpDownload, ThreeFailuresGiveTheLastAttemptsError) {
    // Three different statuses show which attempt the error comes from: 503, the last one.
    server.serve("/model.bin", {generated(10), true, {502, 504, 503}});
    auto done = fetch();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "GET " + server.url("/model.bin") + " returned an error status");
    EXPECT_EQ(done.error().whole_text(), done.error().message + ": HTTP status 503");
    EXPECT_EQ(server.requests("/model.bin"), 3);
    // No wait follows the third failure, as no attempt comes after it.
    EXPECT_EQ(waits.size(), 2u);
    EXPECT_FALSE(fs::exists(tmp()));
    EXPECT_FALSE(fs::exists(final_path()));
}

TEST_F(HttpDownload, OtherStatusesFailAtOnce) {
    for (int status : {404, 500, 403}) {
        server.serve("/model.bin", {generated(10), true, {status}});
        // Read after serve() and compared as a difference, so the check holds whether or not the
        // count carries over from the previous status.
        const int before = server.requests("/model.bin");
        auto done = fetch();
        ASSERT_FALSE(done) << status;
        EXPECT_EQ(done.error().whole_text(), "GET " + server.url("/model.bin") + " returned an error status: HTTP status " +
                                                 std::to_string(status));
        EXPECT_EQ(server.requests("/model.bin"), before + 1);
    }
    EXPECT_TRUE(waits.empty());
}

TEST_F(HttpDownload, CancelBetweenChunksStopsRemovesThePartAndIsNotRetried) {
    server.serve("/model.bin", {generated(1000000)});
    options.cancel = std::make_shared<std::atomic<bool>>(false);
    // Replaces the fixture's callback. The flag is set at the first report, past 512 KiB, so the
    // report at 1000000 must never come.
    options.progress = [this](std::uint64_t d, std::optional<std::uint64_t> t) {
        events.push_back({d, t});
        options.cancel->store(true);
    };
    auto done = fetch();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().whole_text(), "download cancelled by user");
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(server.requests("/model.bin"), 1);
    EXPECT_TRUE(waits.empty());
    EXPECT_FALSE(fs::exists(tmp()));
    EXPECT_FALSE(fs::exists(final_path()));
}

TEST_F(HttpDownload, ACancelSetBeforeTheResponseStopsBeforeTheFirstRead) {
    server.serve("/model.bin", {generated(1000)});
    options.cancel = std::make_shared<std::atomic<bool>>(true);
    auto done = fetch();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "download cancelled by user");
    // The request is still sent with the flag already set; the cancel takes effect before any of
    // the body is reported.
    EXPECT_EQ(server.requests("/model.bin"), 1);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(fs::exists(tmp()));
}

TEST_F(HttpDownload, ARefusedConnectionIsRetriedAndNamesTheAddress) {
    const testing_support::RefusingPort refusing;
    const std::string url = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/model.bin";
    // Called directly because fetch() always asks the fixture's server.
    auto done = http_download(url, tmp(), final_path(), options);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "GET " + url);
    EXPECT_NE(done.error().whole_text().find("connection"), std::string::npos) << done.error().whole_text();
    EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(250), milliseconds(500)}));
}

TEST_F(HttpDownload, AStalledBodyTimesOutAndIsRetried) {
    server.serve("/model.bin", {"", true, {}, true});
    // Each of the three attempts has to run into this limit, so it is kept short; the test lasts
    // about three seconds.
    options.timeouts.stall = std::chrono::seconds(1);
    auto done = fetch();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "read response body");
    EXPECT_NE(done.error().whole_text().find("timed out"), std::string::npos) << done.error().whole_text();
    EXPECT_EQ(server.requests("/model.bin"), 3);
    EXPECT_FALSE(fs::exists(tmp()));
}

TEST_F(HttpDownload, AnUnwritableTemporaryFileFailsWithItsPath) {
    server.serve("/model.bin", {generated(10)});
    // The parent folder does not exist, so the file cannot be created. The count of one below
    // shows that the request goes out first and that this failure is not retried.
    const fs::path bad = dir / "missing-folder" / "model.bin.part";
    auto done = http_download(server.url("/model.bin"), bad, final_path(), options);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "create " + bad.string());
    EXPECT_EQ(server.requests("/model.bin"), 1);
}

}  // namespace
