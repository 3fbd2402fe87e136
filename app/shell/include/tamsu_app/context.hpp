#pragma once
// The application context: everything fixed at build time that the desktop shell is started with.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tamsu_app/acl.hpp"
#include "tamsu_app/assets.hpp"
#include "tamsu_app/csp.hpp"

namespace tamsu_app {

// One window's settings, in logical pixels; an empty optional leaves the shell's behaviour.
struct WindowConfig {
    std::string label;
    std::string url = "index.html";  // a page of the application's own assets
    std::string title;
    bool create = true;
    double width = 800, height = 600;
    std::optional<double> x, y;
    bool center = false;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<bool> prevent_overflow;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool fullscreen = false, maximized = false;
    bool focus = true, focusable = true, visible = true;
    bool decorations = true, shadow = true, transparent = false;
    bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
    bool skip_taskbar = false, content_protected = false;
    bool drag_drop_enabled = false;    // drags inside the page stay DOM drag events
    bool zoom_hotkeys_enabled = false;  // the page has its own text-size keys
    bool browser_extensions_enabled = false, incognito = false;
    bool use_https_scheme = false;
    bool javascript_disabled = false;
    std::optional<std::string> theme;
    std::optional<bool> devtools;
};

struct SemVer {
    uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;
};
std::expected<SemVer, std::string> parse_semver(std::string_view text);

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

struct DevServer {
    std::string scheme = "http";
    std::string host;
    int port = 0;
    std::string path = "/";
};

struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    struct App {
        std::vector<WindowConfig> windows;
        SecurityPolicy security;
        bool with_global_script_api = false;
    } app;
    struct Build {
        DevServer dev_url;
        std::string frontend_dist;
    } build;
    struct Bundle {
        std::vector<std::string> icons;
        std::string license_file;
    } bundle;
    std::map<std::string, std::string> plugins;  // plug-in name to its settings (JSON text)
};

inline constexpr int kIconSide = 32;
struct WindowIcon {
    std::span<const uint8_t> rgba;  // kIconSide x kIconSide, 4 bytes per pixel, in read-only data
    int width = kIconSide, height = kIconSide;
};

struct AppContext {
    ShellConfig config;
    PackageInfo package_info;
    WindowIcon default_window_icon;
    std::unique_ptr<AssetSet> assets;
    std::unique_ptr<RuntimeAuthority> authority;
};

// Assembles the context from compiled-in values. Fails only on a fault of those values.
std::expected<AppContext, std::string> generated_context(AssetSet assets);

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
std::expected<AppContext, std::string> build_context_on_thread(AssetSet assets);

}  // namespace tamsu_app
