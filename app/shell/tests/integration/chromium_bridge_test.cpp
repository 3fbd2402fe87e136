// The embedded page in Debian's Chromium, headless, served and answered by the loopback bridge.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>

#include "app_core/state.hpp"
#include "support/chromium_driver.hpp"
#include "support/config_home.hpp"
#include "support/running_bridge.hpp"
#include "tamsu_app/dispatcher.hpp"
#include "testing/loopback_serving.hpp"
#include "testing/private_prefix.hpp"
#include "testing/temp_dir.hpp"

namespace tamsu_app {
namespace {

using json = nlohmann::json;

// Calls one command the way the page's client does.
std::string invoke_script(std::string_view name, std::string_view args_json) {
    // The token comes from the page's own URL fragment and the window label from its root element.
    // The result is a pair of status and raw body text, so a JSON answer is still a string to be
    // parsed; a fetch that fails gives "error" in place of the status. args_json lands inside a
    // single-quoted script string, so it must hold no single quote or backslash.
    return "const token = location.hash.slice('#token='.length);\n"
           "fetch('/ipc/" + std::string(name) + "', {method: 'POST', headers: {'Authorization': 'Bearer ' + token, "
           "'X-Tamsu-Window': document.getElementById('root').dataset.label, 'Content-Type': 'application/json'}, body: '" +
           std::string(args_json) + "'}).then(r => r.text().then(t => done([r.status, t])), e => done(['error', String(e)]));";
}

class ChromiumBridge : public ::testing::Test {
protected:
    // A fatal assertion here makes GoogleTest skip the test body, so the tests can use driver
    // without checking it for null.
    void SetUp() override {
        auto d = test::ChromiumDriver::start();
        ASSERT_TRUE(d) << d.error();
        driver = std::move(*d);
    }
    // Only echo succeeds here. A test that sees another command answered with 200, or refused in
    // different words, knows that this handler did not produce the answer.
    test::RunningBridge bridge{[](Invoke call) {
        if (call.name == "echo") return call.responder.json(call.payload.data);
        call.responder.reject("Command " + call.name + " not found");
    }};
    // Declared after bridge so that it is destroyed first: the browser goes away while the server
    // behind its page still exists.
    std::unique_ptr<test::ChromiumDriver> driver;
};

TEST_F(ChromiumBridge, PageLoadsAndShowsItsLabel) {
    WindowConfig mini;
    mini.label = "mini";
    ASSERT_TRUE(bridge.bridge().create_window(mini));
    ASSERT_TRUE(driver->navigate(bridge.bridge().page_url("mini")));
    // Dataset values are strings, so the ready mark is compared as "1" and not as a number.
    auto label = driver->run("return [document.documentElement.dataset.ready, document.getElementById('root').dataset.label];");
    ASSERT_TRUE(label) << label.error();
    EXPECT_EQ(*label, json::parse(R"(["1","mini"])"));
}

TEST_F(ChromiumBridge, CommandRoundTripAndAllowListRefusal) {
    ASSERT_TRUE(driver->navigate(bridge.bridge().page_url("main")));
    // The accented letter checks that UTF-8 survives the script, the request body and the answer.
    auto echo = driver->run_async(invoke_script("echo", R"({"text":"héllo"})"));
    ASSERT_TRUE(echo) << echo.error();
    EXPECT_EQ(*echo, json::array({200, R"({"text":"héllo"})"}));
    auto refused = driver->run_async(invoke_script("plugin:window|close", "{}"));
    ASSERT_TRUE(refused) << refused.error();
    // The handler would have said "Command plugin:window|close not found"; the ACL wording shows
    // the call was turned down before reaching it.
    EXPECT_EQ(*refused, json::array({400, "\"Command plugin:window|close not allowed by ACL\""}));
    auto write = driver->run_async(invoke_script("plugin:clipboard-manager|write_text", R"({"text":"from the page"})"));
    ASSERT_TRUE(write);
    // The handler knows only echo, so a 200 means the bridge answered the clipboard command
    // itself.
    EXPECT_EQ((*write)[0], 200);
    // The refused close left the main window in place.
    EXPECT_EQ(bridge.bridge().window_state("main")->title, "Tamsu");
}

TEST_F(ChromiumBridge, EventsArriveOverTheEventStream) {
    ASSERT_TRUE(driver->navigate(bridge.bridge().page_url("main")));
    // EventSource cannot set request headers, so the token travels in the query. The promise is
    // kept on window because a later script has to await it, and done fires on open, not on the
    // message, so the test can emit once the stream is connected.
    auto opened = driver->run_async(
        "const token = location.hash.slice('#token='.length);\n"
        "window.received = new Promise(resolve => {\n"
        "  const es = new EventSource('/events?window=main&token=' + token);\n"
        "  es.onmessage = e => { es.close(); resolve(JSON.parse(e.data)); };\n"
        "  es.onopen = () => done(true);\n"
        "  es.onerror = () => done(false);\n"
        "});");
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_EQ(*opened, true);
    bridge.bridge().emit("library:changed", R"({"kind":"added","sessionId":"s9"})");
    // A promise keeps its value, so this works whether the event arrived before or after this
    // script starts.
    auto got = driver->run_async("window.received.then(done);");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, json::parse(R"({"event":"library:changed","payload":{"kind":"added","sessionId":"s9"}})"));
}

TEST_F(ChromiumBridge, APageSavesWhereItsSaveDialogPointedAndNowhereElse) {
    app_core_test::ConfigHome home;
    AppHandle app(&bridge.bridge());
    app.manage(std::make_shared<app_core::state::AppState>(home.root / "profile", app_core::settings::MachineScope{"bridge-test", {}}));
    app.manage(std::make_shared<app_core::state::VaultState>());
    // From here the page's calls reach the real commands, working on the profile under home.
    bridge.bridge().set_dispatcher(make_dispatcher(app));
    const std::string chosen = (home.root / "export" / "notes.md").string();
    const std::string other = (home.root / "elsewhere.md").string();
    auto c = bridge.client();
    // Queues the answer for the next save dialog, since a headless run has nobody to pick a file.
    ASSERT_EQ(c.Post("/shell/dialog", bridge.auth(), json(chosen).dump(), "application/json")->status, 200);

    ASSERT_TRUE(driver->navigate(bridge.bridge().page_url("main")));
    auto picked = driver->run_async(invoke_script("plugin:dialog|save", R"({"options":{"defaultPath":"notes.md"}})"));
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ(*picked, json::array({200, json(chosen).dump()}));
    // The dialog has already returned notes.md by now, so this shows that one choice does not open
    // up other paths.
    auto elsewhere = driver->run_async(invoke_script("save_text_file", json{{"path", other}, {"contents", "x"}}.dump()));
    ASSERT_TRUE(elsewhere) << elsewhere.error();
    // The body is JSON carried as text in the second element, hence the inner parse before message
    // can be read.
    EXPECT_EQ(json::parse((*elsewhere)[1].get<std::string>())["message"], "config: write: path was not chosen in the save dialog");
    auto saved = driver->run_async(invoke_script("save_text_file", json{{"path", chosen}, {"contents", "# Notes"}}.dump()));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, json::array({200, "null"}));
    EXPECT_EQ(testing_support::read_file(chosen), "# Notes");
    EXPECT_FALSE(std::filesystem::exists(other));
    // The dispatcher was built on app, a local of this test, while the bridge belongs to the
    // fixture and outlives it.
    bridge.bridge().set_dispatcher({});
}

TEST_F(ChromiumBridge, PolicyBlocksInlineScriptEvalAndOtherHosts) {
    // A second server on the loopback: the page must not reach it.
    const std::string prefix = testing_support::make_private_prefix();
    httplib::Server other;
    // Atomic because the handler runs on the server's threads while the test reads the count.
    std::atomic<int> hits{0};
    other.Get(prefix + "/.*", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        // Any origin is allowed, so a refused fetch cannot be blamed on CORS and must come from
        // the page's own policy.
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_content("reached", "text/plain");
    });
    testing_support::LoopbackServing serving(other, prefix);

    ASSERT_TRUE(driver->navigate(bridge.bridge().page_url("main")));
    // The violation event ends the script, and inlineRan is read at that moment: false means the
    // element was added but its text did not run.
    auto inline_ran = driver->run_async(
        "document.addEventListener('securitypolicyviolation', e => done([window.inlineRan === true, e.violatedDirective]), {once: true});\n"
        "const s = document.createElement('script');\n"
        "s.textContent = 'window.inlineRan = true';\n"
        "document.body.appendChild(s);");
    ASSERT_TRUE(inline_ran) << inline_ran.error();
    EXPECT_EQ((*inline_ran)[0], false);
    EXPECT_EQ((*inline_ran)[1], "script-src-elem");

    // Text evaluated as script never runs. The check runs in a later task of the page: the driver's own
    // evaluation is exempt from the page's policy.
    auto eval_blocked = driver->run_async(
        "setTimeout(() => {\n"
        "  let evalResult, fnResult;\n"
        "  try { evalResult = eval('\"ran\"'); } catch (e) { evalResult = e.name; }\n"
        "  try { fnResult = new Function('return \"ran\"')(); } catch (e) { fnResult = e.name; }\n"
        "  done([evalResult, fnResult]);\n"
        "}, 0);");
    ASSERT_TRUE(eval_blocked) << eval_blocked.error();
    // Had either text run, its slot would hold "ran" instead of the name of the exception.
    EXPECT_EQ(*eval_blocked, json::array({"EvalError", "EvalError"}));

    auto remote = driver->run_async("fetch('" + serving.base_url() +
                                    "/x').then(r => done('loaded ' + r.status), e => done('refused'));");
    ASSERT_TRUE(remote) << remote.error();
    EXPECT_EQ(*remote, "refused");
    // The fetch error alone could also mean a response hidden from the page; a count of zero shows
    // that the request never arrived.
    EXPECT_EQ(hits.load(), 0);
}

}  // namespace
}  // namespace tamsu_app
