// The settings page's MCP commands through the dispatcher: the status of a fresh profile, a listener
// started, asked and refused over HTTP, a new token that shuts the old one out, a port held by another
// program, the argument errors of the port test, the start deferred while the vault is locked and made
// by the unlock, and a log that never holds the token.
#include <gtest/gtest.h>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "records/manifest_store.hpp"
#include "support/mcp_server_fixture.hpp"
#include "support/shell_app.hpp"
#include "tamsu_app/mcp_server.hpp"
#include "tamsu_app/program_wiring.hpp"
#include "testing/log_lines.hpp"

namespace {

using nlohmann::json;
using tamsu_app::test::outcome;
using tamsu_app::test::ShellApp;
namespace server = app_core::mcp::server;

constexpr std::string_view PASSPHRASE = "correct horse battery staple 9!";

struct Rpc {
    int status = 0;
    json body;
};

class McpCommands : public ::testing::Test {
protected:
    testing_support::LogLines log{logging::Level::Debug};
    ShellApp s;
    std::shared_ptr<server::McpHandle> handle = std::make_shared<server::McpHandle>();

    McpCommands() {
        s.app.manage(handle);
        tamsu_app::wire_program(s.app, {.mcp = true});
    }
    ~McpCommands() override {
        // Nothing outlives the test: the running listener is stopped, and its thread and those of the
        // listeners stopped earlier are waited for.
        std::vector<std::shared_ptr<server::Listener>> listeners;
        {
            std::lock_guard lock(handle->mutex);
            if (handle->running) listeners.push_back(handle->running->shutdown.listener());
            handle->running.reset();
            for (const auto& weak : handle->stopped)
                if (auto stopped = weak.lock()) listeners.push_back(std::move(stopped));
        }
        for (const auto& listener : listeners) {
            if (listener) {
                EXPECT_TRUE(listener->wait_ended(std::chrono::seconds(30)));
            }
        }
    }

    json run_json(const std::string& name, const std::string& args = "{}") {
        const std::string answer = s.run(name, args);
        const json value = json::parse(answer, nullptr, false);
        EXPECT_FALSE(value.is_discarded()) << name << ": " << answer;
        return value;
    }
    void set_mcp(bool enabled, std::uint16_t port) {
        auto settings = json::parse(s.run("machine_settings"))["settings"];
        settings["mcp_enabled"] = enabled;
        settings["mcp_port"] = port;
        ASSERT_EQ(json::parse(s.run("update_machine_settings", json{{"settings", settings}}.dump()))["settings"]["mcp_port"], port);
    }
    // Enables the server on a free port and applies it; another port when one is taken meanwhile.
    json apply_on_free_port() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            set_mcp(true, app_core_test::free_port());
            const std::string answer = s.run("mcp_apply");
            if (!answer.starts_with("error: ")) return json::parse(answer);
            EXPECT_NE(answer.find("Address already in use"), std::string::npos) << answer;
        }
        ADD_FAILURE() << "no free port";
        return nullptr;
    }
    static Rpc rpc(std::uint16_t port, const std::string& token, const json& request) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(std::chrono::seconds(30));
        auto r = client.Post("/mcp", {{"Authorization", "Bearer " + token}}, request.dump(), "application/json");
        if (!r) return {};
        return {r->status, json::parse(r->body, nullptr, false)};
    }
    static json tools_list() { return {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}}; }
    void session(const std::string& id) {
        records::SessionManifest m;
        m.session_id = id;
        m.created_at_unix_seconds = 1772323200;
        m.title = "Budget review";
        const auto folder = s.profile() / "sessions" / id;
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(records::save_manifest(folder, m));
    }
    // No log line holds TOKEN.
    void expect_token_unlogged(const std::string& token) {
        ASSERT_FALSE(token.empty());
        EXPECT_TRUE(log.matching(token).empty()) << log.matching(token)[0];
    }
};

TEST_F(McpCommands, AFreshProfileIsDisabledWithoutAToken) {
    EXPECT_EQ(s.run("mcp_status"),
              R"({"enabled":false,"running":false,"port":32479,"token":"","endpoint":"http://127.0.0.1:32479/mcp","claude_command":""})");
    // Enabled but locked: no token can be read, so none is shown, and the start waits for the unlock.
    set_mcp(true, 32479);
    EXPECT_EQ(s.run("mcp_apply"),
              R"({"enabled":true,"running":false,"port":32479,"token":"","endpoint":"http://127.0.0.1:32479/mcp","claude_command":""})");
    EXPECT_FALSE(log.matching("mcp: enabled but vault locked; deferring start until unlock").empty());
}

TEST_F(McpCommands, AppliedTheListenerAnswersItsTokenAloneUntilANewOneReplacesIt) {
    ASSERT_EQ(s.run("init_vault", json{{"passphrase", PASSPHRASE}}.dump()), "null");
    session("2026-03-01-a");
    const json status = apply_on_free_port();
    ASSERT_TRUE(status.is_object());
    const std::uint16_t port = status["port"];
    const std::string token = status["token"];
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    EXPECT_EQ(status["enabled"], true);
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(status["endpoint"], endpoint);
    EXPECT_EQ(status["claude_command"],
              "claude mcp add --transport http tamsu " + endpoint + " --header \"Authorization: Bearer " + token + "\"");
    EXPECT_EQ(run_json("mcp_status"), status);
    EXPECT_EQ(s.run("mcp_port_available", json{{"port", port}}.dump()), "true");  // its own port, though a bind would fail

    const Rpc listed = rpc(port, token, tools_list());
    ASSERT_EQ(listed.status, 200);
    // Logged by the listener's thread before it serves, so there by now: the log is the one scanned below.
    EXPECT_FALSE(log.matching("mcp: listening on " + endpoint).empty());
    const json tools = listed.body["result"]["tools"];
    ASSERT_FALSE(tools.empty());
    const Rpc sessions = rpc(port, token, {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                                           {"params", {{"name", tools[0]["name"]}, {"arguments", json::object()}}}});
    ASSERT_EQ(sessions.status, 200);
    EXPECT_NE(sessions.body.dump().find("2026-03-01-a"), std::string::npos) << sessions.body.dump();
    EXPECT_EQ(rpc(port, token + "x", tools_list()).status, 401);

    const json renewed = run_json("mcp_regenerate_token");
    const std::string fresh = renewed["token"];
    EXPECT_EQ(renewed["running"], true);
    EXPECT_EQ(fresh.size(), 43u);
    EXPECT_NE(fresh, token);
    EXPECT_EQ(rpc(port, token, tools_list()).status, 401);
    EXPECT_EQ(rpc(port, fresh, tools_list()).status, 200);

    // Turned off: the listener stops, the status says so.
    set_mcp(false, port);
    const json off = run_json("mcp_apply");
    EXPECT_EQ(off["running"], false);
    EXPECT_EQ(off["token"], "");
    EXPECT_EQ(off["claude_command"], "");
    expect_token_unlogged(token);
    expect_token_unlogged(fresh);
}

TEST_F(McpCommands, APortHeldByAnotherProgramIsAnIoErrorAndNothingRuns) {
    ASSERT_EQ(s.run("init_vault", json{{"passphrase", PASSPHRASE}}.dump()), "null");
    app_core_test::ForeignListener other;
    set_mcp(true, other.port());
    const std::string prefix = "Io: io: mcp: bind 127.0.0.1:" + std::to_string(other.port()) + ": ";
    EXPECT_EQ(outcome(s.run("mcp_apply")).substr(0, prefix.size()), prefix);
    EXPECT_EQ(run_json("mcp_status")["running"], false);
    EXPECT_EQ(s.run("mcp_port_available", json{{"port", other.port()}}.dump()), "false");
    EXPECT_EQ(outcome(s.run("mcp_regenerate_token")).substr(0, prefix.size()), prefix);
}

TEST_F(McpCommands, ThePortTestTakesAnUnsigned16BitPort) {
    struct Row {
        std::string args, expect;
    };
    const std::string bad = "arg: invalid args `port` for command `mcp_port_available`: ";
    for (const auto& r : std::vector<Row>{{R"({"port":-1})", bad}, {R"({"port":65536})", bad}, {R"({"port":1.5})", bad},
                                          {R"({"port":"80"})", bad}, {"{}", bad}, {R"({"port":0})", "false"}}) {
        const std::string got = outcome(s.run("mcp_port_available", r.args));
        EXPECT_EQ(got.substr(0, r.expect.size()), r.expect) << r.args << " -> " << got;
    }
}

TEST_F(McpCommands, EnabledWhileLockedTheUnlockStartsIt) {
    ASSERT_EQ(s.run("init_vault", json{{"passphrase", PASSPHRASE}}.dump()), "null");
    ASSERT_EQ(s.run("lock_vault"), "null");
    const std::uint16_t port = app_core_test::free_port();
    set_mcp(true, port);
    const json deferred = run_json("mcp_apply");
    EXPECT_EQ(deferred["running"], false);
    EXPECT_FALSE(log.matching("mcp: enabled but vault locked; deferring start until unlock").empty());
    EXPECT_EQ(outcome(s.run("mcp_regenerate_token")), "VaultLocked: vault is locked");

    ASSERT_EQ(s.run("unlock_vault", json{{"passphrase", PASSPHRASE}}.dump()), "null");
    const json started = run_json("mcp_status");
    if (started["running"] != true) {
        // The port was taken meanwhile: the unlock logged why and goes on.
        ASSERT_FALSE(log.matching("mcp: post-unlock start: ").empty());
        GTEST_SKIP() << "port " << port << " was taken meanwhile";
    }
    EXPECT_EQ(rpc(port, started["token"], tools_list()).status, 200);
    expect_token_unlogged(started["token"]);
}

}  // namespace
