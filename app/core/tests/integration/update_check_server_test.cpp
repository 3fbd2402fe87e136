/*
 * Checks fetch_update_info against a real loopback HTTP server, from the parsed manifest to the
 * errors for bad statuses, bad bodies, timeouts and refused connections. The fixture registers a
 * configurable route and a slow one, then starts serving; a test sets status and body, calls the
 * client, and inspects the result and the user agent the handler stored. The handlers read these
 * shared fields at request time, so one test can change them between calls. The last two tests run
 * without the server and cover a refused connection and the built-in defaults.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "app_core/commands/update/update_check.hpp"
#include "support/scoped_env.hpp"
#include "testing/loopback_serving.hpp"
#include "testing/private_prefix.hpp"
#include "testing/loopback_ports.hpp"

using namespace app_core::commands::update;

namespace {

// A real HTTP server on 127.0.0.1 with a random port, serving <base>/linux/latest.json below its
// private prefix.
class UpdateServer : public ::testing::Test {
protected:
    const std::string prefix = testing_support::make_private_prefix();
    httplib::Server server;
    std::optional<testing_support::LoopbackServing> serving;
    // Atomic because TearDown sets it on the test thread while the slow handler may still be
    // polling it on a server thread.
    std::atomic<bool> stopping{false};
    int status = 200;
    std::string body;
    std::string user_agent;

    void SetUp() override {
        server.Get(prefix + "/updates/linux/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
            user_agent = req.get_header_value("User-Agent");
            res.status = status;
            res.set_content(body, "application/json");
        });
        server.Get(prefix + "/slow/linux/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            // Waits up to 100 × 20 ms = 2 s, ten times the 200 ms timeout of the test that uses
            // it, but rechecks stopping every 20 ms so that teardown needn't sit through the rest.
            for (int i = 0; i < 100 && !stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            res.set_content(R"({"version":"9.9.9"})", "application/json");
        });
        serving.emplace(server, prefix);
    }
    // The flag goes up before serving is reset, so a handler still sleeping leaves at its next
    // check instead of holding up the shutdown.
    void TearDown() override {
        stopping = true;
        serving.reset();
    }
    std::string url(const std::string& path) const { return serving->base_url() + path; }
    // Fills only the base URL; the timeout keeps its default unless the test sets it.
    UpdateCheckOptions at(const std::string& path) const { return {url(path)}; }
};

TEST_F(UpdateServer, AnswersFromTheServedManifest) {
    body = R"({"version":"1.10.0","notes":"Faster finalize","url":"https://dl.example/tamsu-1.10.0.deb"})";
    auto info = fetch_update_info(at("/updates"));
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(*info, (UpdateInfo{std::string(APP_VERSION), "1.10.0", true, "Faster finalize", "https://dl.example/tamsu-1.10.0.deb"}));
    EXPECT_EQ(user_agent, "tamsu/" + std::string(APP_VERSION));

    // Together with 1.10.0 above, this rules out comparing versions as text, where "1.10.0" sorts
    // before "1.2.10". Both checks hold while APP_VERSION is at least 1.2.10 and below 1.10.0, so
    // a version bump beyond that range means new numbers here.
    body = R"({"version":"1.2.10"})";
    EXPECT_FALSE(fetch_update_info(at("/updates"))->update_available);
}

TEST_F(UpdateServer, FailuresCarryTheirMessages) {
    struct Case {
        int status;
        std::string body;
        std::string detail_prefix;
    };
    // One case for each stage of the check: the first two fail on the HTTP status, the third on
    // parsing the JSON, and the fourth on valid JSON without a version. Only the start of the
    // detail is compared, which leaves room for the parser's own text.
    const Case cases[] = {
        {503, "busy", "update check: HTTP 503"},
        {404, "", "update check: HTTP 404"},
        {200, "not json", "update manifest parse: "},
        {200, R"({"latest":"1.4.0"})", "update manifest missing `version`"},
    };
    for (const auto& c : cases) {
        status = c.status;
        body = c.body;
        auto r = fetch_update_info(at("/updates"));
        ASSERT_FALSE(r) << c.status;
        EXPECT_EQ(r.error().kind(), app_core::error::ErrorKind::Provider);
        EXPECT_TRUE(r.error().detail().starts_with(c.detail_prefix)) << r.error().detail();
    }
}

TEST_F(UpdateServer, ASilentServerTimesOut) {
    auto options = at("/slow");
    options.timeout = std::chrono::milliseconds(200);
    auto r = fetch_update_info(options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), app_core::error::ErrorKind::Provider);
    EXPECT_TRUE(r.error().detail().starts_with("update check: ")) << r.error().detail();
    EXPECT_NE(r.error().detail().find("timed out"), std::string::npos) << r.error().detail();
}

TEST_F(UpdateServer, TheEnvironmentPointsTheDefaultOptionsAtAnotherService) {
    body = R"({"version":"9.0.0"})";
    {
        app_core_test::ScopedEnv env{{"TAMSU_UPDATE_BASE_URL", url("/updates")}};
        auto info = fetch_update_info();
        ASSERT_TRUE(info) << info.error().message();
        EXPECT_EQ(info->latest, "9.0.0");
    }
    app_core_test::ScopedEnv empty{{"TAMSU_UPDATE_BASE_URL", ""}};
    EXPECT_EQ(UpdateCheckOptions{}.base_url, std::string(UPDATE_BASE_URL));
}

TEST(UpdateCheckTransport, ARefusedConnectionIsAnUpdateCheckError) {
    // Kept in a named object so that it lives until the request has been made.
    const testing_support::RefusingPort refusing;
    auto r = fetch_update_info({"http://127.0.0.1:" + std::to_string(refusing.port()) + "/updates"});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().detail().starts_with("update check: ")) << r.error().detail();
}

TEST(UpdateCheckDefaults, TheBuildSettingsPointAtAnHttpsService) {
    EXPECT_TRUE(UpdateCheckOptions{}.base_url.starts_with("https://"));
    EXPECT_EQ(UpdateCheckOptions{}.timeout, std::chrono::seconds(10));
}

}  // namespace
