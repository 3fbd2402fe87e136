/*
 * Checks how the window capability resolves against the permission catalog and how the resulting
 * authority answers calls. The fixture resolves the capability afresh for each test and builds the
 * authority from that list, and admitted reduces a check to yes or no. Later tests change copies
 * of the capability to see what resolution then yields or refuses.
 */
#include <gtest/gtest.h>

#include <set>

#include "tamsu_app/acl.hpp"

namespace tamsu_app {
namespace {

class Acl : public ::testing::Test {
protected:
    void SetUp() override {
        auto list = resolve_capability(build_permission_catalog(), window_capability());
        // A fatal failure here keeps the test body from running, so no test uses an empty list or
        // a null authority.
        ASSERT_TRUE(list) << list.error();
        allowed = *list;
        authority = std::make_unique<RuntimeAuthority>(build_permission_catalog(), *list);
    }
    // The one name fills both leading fields of the origin, as for a window whose webview shares
    // its label.
    bool admitted(std::string_view name, std::string_view window, bool local = true) {
        return authority->check(name, CallOrigin{std::string(window), std::string(window), local}).has_value();
    }
    AllowList allowed;
    std::unique_ptr<RuntimeAuthority> authority;
};

// A key is one command and may hold several entries, which is why 108 entries fit under 99 keys:
// listen alone has three.
TEST_F(Acl, ResolvedListHas99KeysAnd108Entries) {
    size_t entries = 0;
    for (const auto& [key, es] : allowed) {
        EXPECT_TRUE(key.starts_with("plugin:")) << key;
        for (const auto& e : es) {
            EXPECT_EQ(e.windows, (std::vector<std::string>{"main", "mini", "reminder"}));
            EXPECT_TRUE(e.webviews.empty());
            EXPECT_EQ(e.context, ExecutionContext::Local);
        }
        entries += es.size();
    }
    EXPECT_EQ(allowed.size(), 99u);
    EXPECT_EQ(entries, 108u);
    EXPECT_EQ(allowed.at("plugin:event|listen").size(), 3u);
    EXPECT_EQ(allowed.at("plugin:window|theme").size(), 2u);
    std::map<std::string, int> per_area;
    // Cuts the area out between "plugin:", which is 7 characters, and the bar. In
    // plugin:window|theme the bar is at 13, so 6 characters are taken, giving window. The counts
    // expected below add up to the 99 keys.
    for (const auto& [key, es] : allowed) per_area[key.substr(7, key.find('|') - 7)]++;
    EXPECT_EQ(per_area, (std::map<std::string, int>{{"app", 8}, {"clipboard-manager", 1}, {"dialog", 3}, {"event", 4},
                                                    {"image", 5}, {"menu", 22}, {"path", 8}, {"resources", 1},
                                                    {"tray", 12}, {"webview", 5}, {"window", 30}}));
}

// Names such as main-2 and minibar show that a window must match whole, not by prefix, and a
// caller named * is no wildcard. list_sessions is admitted although the resolved list holds only
// plugin keys, so commands without that prefix do not depend on it.
TEST_F(Acl, AdmitsAndRefusesPerWindow) {
    struct Case {
        const char* name;
        const char* window;
        bool ok;
    } cases[] = {
        {"plugin:window|start_dragging", "mini", true},
        {"plugin:window|start_dragging", "reminder", true},
        {"plugin:window|internal_toggle_maximize", "mini", true},
        {"plugin:window|close", "main", false},
        {"plugin:window|hide", "main", false},
        {"plugin:window|show", "main", false},
        {"plugin:window|set_focus", "main", false},
        {"plugin:window|set_size", "main", false},
        {"plugin:clipboard-manager|read_text", "main", false},
        {"plugin:clipboard-manager|write_text", "main", true},
        {"plugin:dialog|message", "main", true},
        {"plugin:dialog|open", "reminder", true},
        {"plugin:webview|set_webview_zoom", "main", true},
        {"plugin:window|set_theme", "main", true},
        {"plugin:event|listen", "main-2", false},
        {"plugin:event|listen", "minibar", false},
        {"plugin:event|listen", "", false},
        {"plugin:window|theme", "*", false},
        {"list_sessions", "main", true},
        {"list_sessions", "mini", true},
    };
    for (const auto& c : cases) EXPECT_EQ(admitted(c.name, c.window), c.ok) << c.name << " from " << c.window;
}

TEST_F(Acl, RefusalTextCarriesTheCalledName) {
    auto r = authority->check("plugin:window|close", CallOrigin{"main", "main", true});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Command plugin:window|close not allowed by ACL");
}

// With local set to false even list_sessions is refused, though the same call from the local main
// window is admitted.
TEST_F(Acl, ForeignPageGetsNothing) {
    for (const auto* name : {"plugin:event|listen", "plugin:dialog|open", "list_sessions"})
        EXPECT_FALSE(admitted(name, "main", false)) << name;
}

// Compares the sets of keys, not the entries: a repeated grant adds entries under keys that are
// already there, so the same commands stay reachable. The six grants kept must be the first ones,
// so their order in the capability matters here.
TEST_F(Acl, RepeatedGrantsChangeNoCheck) {
    Capability once = window_capability();
    once.permissions.resize(6);  // without the repeated event and theme grants
    auto list = resolve_capability(build_permission_catalog(), once);
    ASSERT_TRUE(list);
    std::set<std::string> a, b;
    for (const auto& [k, v] : *list) a.insert(k);
    for (const auto& [k, v] : allowed) b.insert(k);
    EXPECT_EQ(a, b);
    EXPECT_EQ(list->at("plugin:event|emit").size(), 1u);
}

TEST_F(Acl, UnknownGrantOrBadPatternFailsResolution) {
    Capability cap = window_capability();
    cap.permissions.push_back("core:window:allow-fly");
    EXPECT_FALSE(resolve_capability(build_permission_catalog(), cap));
    // Starts again from a good capability, so that the unknown grant above cannot be what makes
    // the next resolution fail.
    cap = window_capability();
    // The bracket is never closed. Window names are read as patterns, and a broken one fails the
    // whole resolution instead of being skipped.
    cap.windows.push_back("[main");
    EXPECT_FALSE(resolve_capability(build_permission_catalog(), cap));
}

// Ask and confirm have no commands of their own here; allowing or denying them acts on message.
// The clipboard's default set is empty, so its commands have to be granted by name.
TEST(AclCatalog, AskAndConfirmActOnMessage) {
    auto c = build_permission_catalog();
    EXPECT_EQ(c.at("dialog").permissions.at("allow-ask").allowed, std::vector<std::string>{"message"});
    EXPECT_EQ(c.at("dialog").permissions.at("deny-confirm").denied, std::vector<std::string>{"message"});
    EXPECT_TRUE(c.at("core").permissions.empty());
    EXPECT_TRUE(c.at("clipboard-manager").default_set.members.empty());
    EXPECT_EQ(c.size(), 12u);
}

}  // namespace
}  // namespace tamsu_app
