// The permission catalog, the resolution of the window capability into the allow-list, and the check.
#include "tamsu_app/acl.hpp"

#include <fnmatch.h>

#include <functional>

namespace tamsu_app {
namespace {

// Permission names use dashes where operation names use underscores: set_webview_zoom becomes
// set-webview-zoom. Both area and allow_all build their names through this function, so the
// members of a default set find the permissions they name.
std::string dashed(std::string_view op) {
    std::string s(op);
    for (char& c : s)
        if (c == '_') c = '-';
    return s;
}

// Gives each operation two permissions, one allowing and one denying it, keyed by the dashed name
// while the operation inside keeps its underscores, because command_key needs that spelling. The
// default members are stored unchecked: one that names no permission only shows when
// resolve_capability reaches it and fails with "unknown permission".
AreaManifest area(std::vector<std::string_view> operations, std::vector<std::string> default_members) {
    AreaManifest m;
    m.default_set.members = std::move(default_members);
    for (auto op : operations) {
        m.permissions["allow-" + dashed(op)] = Permission{"allow-" + dashed(op), {std::string(op)}, {}};
        m.permissions["deny-" + dashed(op)] = Permission{"deny-" + dashed(op), {}, {std::string(op)}};
    }
    return m;
}

// The names carry no area prefix, so resolve_capability looks them up in the area whose default
// set holds them.
std::vector<std::string> allow_all(std::vector<std::string_view> ops) {
    std::vector<std::string> out;
    for (auto op : ops) out.push_back("allow-" + dashed(op));
    return out;
}

// A pattern parses when its brackets close.
bool pattern_parses(std::string_view p) {
    // Only the state after the last bracket counts: "[ab" fails, while "[ab]", a lone "]" and the
    // empty pattern pass.
    bool open = false;
    for (size_t i = 0; i < p.size(); ++i) {
        // A backslash takes the next character with it, so an escaped bracket neither opens nor
        // closes a set.
        if (p[i] == '\\') ++i;
        else if (p[i] == '[') open = true;
        else if (p[i] == ']') open = false;
    }
    return !open;
}

// With no flags set, a star also matches slashes and a leading dot. A result other than 0, an
// fnmatch error included, counts as no match.
bool glob_match(const std::string& pattern, const std::string& text) { return fnmatch(pattern.c_str(), text.c_str(), 0) == 0; }

}  // namespace

// The form in which pages name shell operations, and the key of the allow-list. Area core:window
// with set_theme gives "plugin:window|set_theme"; clipboard-manager has no core: prefix and stays
// whole. RuntimeAuthority::check looks the name up exactly, so a change to this form must be made
// on the calling side too.
std::string command_key(std::string_view area, std::string_view operation) {
    if (area.starts_with("core:")) area.remove_prefix(5);
    return "plugin:" + std::string(area) + "|" + std::string(operation);
}

std::string acl_refusal(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

// Keys are full area names with their core: prefix, since capabilities and default sets refer to
// areas that way; the prefix is dropped only in command_key. An operation left out of its area's
// default set is still grantable, but a capability has to name its permission.
PermissionCatalog build_permission_catalog() {
    PermissionCatalog c;
    const std::vector<std::string_view> app_default = {"version", "name", "shell_version", "identifier", "bundle_type",
                                                       "register_listener", "remove_listener", "supports_multiple_windows"};
    auto app_ops = app_default;
    // These get permissions but stay out of the default set, which is built from app_default
    // alone.
    app_ops.insert(app_ops.end(), {"app_show", "app_hide", "default_window_icon", "set_app_theme", "set_dock_visibility",
                                   "fetch_data_store_identifiers", "remove_data_store"});
    c["core:app"] = area(app_ops, allow_all(app_default));

    const std::vector<std::string_view> event_ops = {"listen", "unlisten", "emit", "emit_to"};
    c["core:event"] = area(event_ops, allow_all(event_ops));

    const std::vector<std::string_view> image_ops = {"new", "from_bytes", "from_path", "rgba", "size"};
    c["core:image"] = area(image_ops, allow_all(image_ops));

    const std::vector<std::string_view> menu_ops = {
        "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
        "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
        "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"};
    c["core:menu"] = area(menu_ops, allow_all(menu_ops));

    const std::vector<std::string_view> path_ops = {"resolve_directory", "resolve", "normalize", "join",
                                                    "dirname", "extname", "basename", "is_absolute"};
    c["core:path"] = area(path_ops, allow_all(path_ops));

    c["core:resources"] = area({"close"}, allow_all({"close"}));

    const std::vector<std::string_view> tray_ops = {
        "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"};
    c["core:tray"] = area(tray_ops, allow_all(tray_ops));

    const std::vector<std::string_view> webview_default = {"get_all_webviews", "webview_position", "webview_size",
                                                           "internal_toggle_devtools"};
    auto webview_ops = webview_default;
    // None of these come with core:webview:default, which is why window_capability names
    // allow-set-webview-zoom itself.
    webview_ops.insert(webview_ops.end(), {"create_webview", "create_webview_window", "webview_close", "set_webview_size",
                                           "set_webview_position", "set_webview_focus", "set_webview_zoom", "webview_hide",
                                           "webview_show", "print", "reparent", "clear_all_browsing_data",
                                           "set_webview_background_color", "set_webview_auto_resize"});
    c["core:webview"] = area(webview_ops, allow_all(webview_default));

    const std::vector<std::string_view> window_default = {
        "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
        "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
        "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
        "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"};
    auto window_ops = window_default;
    window_ops.insert(window_ops.end(),
                      {"create", "center", "request_user_attention", "set_enabled", "set_resizable", "set_maximizable",
                       "set_minimizable", "set_closable", "set_title", "maximize", "unmaximize", "minimize", "unminimize",
                       "show", "hide", "close", "destroy", "set_decorations", "set_shadow", "set_effects",
                       "set_always_on_top", "set_always_on_bottom", "set_content_protected", "set_size", "set_min_size",
                       "set_max_size", "set_size_constraints", "set_position", "set_fullscreen", "set_simple_fullscreen",
                       "set_focus", "set_focusable", "set_skip_taskbar", "set_cursor_grab", "set_cursor_visible",
                       "set_cursor_icon", "set_cursor_position", "set_ignore_cursor_events", "start_dragging",
                       "start_resize_dragging", "set_progress_bar", "set_badge_count", "set_overlay_icon",
                       "set_badge_label", "set_icon", "set_title_bar_style", "set_theme",
                       "set_visible_on_all_workspaces", "set_background_color", "toggle_maximize"});
    c["core:window"] = area(window_ops, allow_all(window_default));

    // The default set is empty, so granting clipboard-manager:default would allow nothing; each
    // clipboard operation has to be granted by name.
    c["clipboard-manager"] = area({"read_text", "write_text", "read_image", "write_image", "write_html", "clear"}, {});

    auto dialog = area({"open", "save", "message"}, {"allow-message", "allow-save", "allow-open"});
    // Asking and confirming are forms of the message dialog.
    for (std::string_view op : {"ask", "confirm"}) {
        // Written by hand because area would derive an operation called ask or confirm. Granting
        // allow-ask puts "plugin:dialog|message" on the allow-list, the same key as allow-message,
        // so the check cannot tell the forms apart.
        dialog.permissions["allow-" + std::string(op)] = Permission{"allow-" + std::string(op), {"message"}, {}};
        dialog.permissions["deny-" + std::string(op)] = Permission{"deny-" + std::string(op), {}, {"message"}};
    }
    c["dialog"] = std::move(dialog);

    AreaManifest core;
    // This area has no operations of its own. Its members carry their area, so core:default leads
    // to core:path:default and from there to allow-resolve, two levels below the capability's
    // entry.
    core.default_set.members = {"core:path:default", "core:event:default", "core:window:default",
                                "core:webview:default", "core:app:default", "core:image:default",
                                "core:resources:default", "core:menu:default", "core:tray:default"};
    c["core"] = std::move(core);
    return c;
}

Capability window_capability() {
    Capability cap;
    // Window labels, matched as glob patterns by the check. A window whose label matches none of
    // them is refused every plugin: operation, so a new window needs its label here.
    cap.windows = {"main", "mini", "reminder"};
    // Start-dragging, set-theme and set-webview-zoom are named singly because the default sets of
    // their areas leave them out.
    cap.permissions = {"core:default",
                       "core:window:allow-start-dragging",
                       "core:window:allow-set-theme",
                       "core:webview:allow-set-webview-zoom",
                       "clipboard-manager:allow-write-text",
                       "dialog:default"};
    // The event operations and the window theme are granted again; a repeat changes no check.
    for (int i = 0; i < 2; ++i)
        for (const char* p : {"core:event:allow-listen", "core:event:allow-unlisten", "core:event:allow-emit", "core:event:allow-emit-to"})
            cap.permissions.push_back(p);
    cap.permissions.push_back("core:window:allow-theme");
    return cap;
}

// Stops at the first bad pattern or unknown name and returns its text, so a caller never receives
// a partly filled list.
std::expected<AllowList, std::string> resolve_capability(const PermissionCatalog& catalog, const Capability& cap) {
    for (const auto& w : cap.windows)
        if (!pattern_parses(w)) return std::unexpected("invalid window pattern: " + w);
    AllowList allowed;
    // One entry is copied under every granted command. It lists windows and no webviews, so
    // entries made here match by window label only.
    const AllowEntry entry{ExecutionContext::Local, cap.windows, {}, std::nullopt};
    // Held in a std::function so that the lambda can call itself for nested sets.
    std::function<std::expected<void, std::string>(std::string_view, std::string_view, int)> grant =
        [&](std::string_view area_name, std::string_view name, int depth) -> std::expected<void, std::string> {
        // Sets that name each other would otherwise recurse without end. The capability's own
        // entries start at depth 0.
        if (depth > 8) return std::unexpected("permission sets nest too deeply");
        auto a = catalog.find(std::string(area_name));
        if (a == catalog.end()) return std::unexpected("unknown permission area: " + std::string(area_name));
        if (name == a->second.default_set.identifier) {
            for (const auto& member : a->second.default_set.members) {
                // Splits at the last colon because area names contain one themselves:
                // core:window:default is area core:window, name default. A member without a colon
                // belongs to the current area.
                const size_t colon = member.rfind(':');
                auto r = colon == std::string::npos ? grant(area_name, member, depth + 1)
                                                    : grant(std::string_view(member).substr(0, colon),
                                                            std::string_view(member).substr(colon + 1), depth + 1);
                if (!r) return r;
            }
            return {};
        }
        auto p = a->second.permissions.find(std::string(name));
        if (p == a->second.permissions.end())
            return std::unexpected("unknown permission: " + std::string(area_name) + ":" + std::string(name));
        // Appends without looking for duplicates. In window_capability, listen is granted once
        // through core:default and twice by the loop, so its key holds three equal entries and a
        // check from the main window returns all three.
        for (const auto& op : p->second.allowed) allowed[command_key(area_name, op)].push_back(entry);
        return {};
    };
    for (const auto& id : cap.permissions) {
        const size_t colon = id.rfind(':');
        if (colon == std::string::npos) return std::unexpected("invalid permission identifier: " + id);
        if (auto r = grant(std::string_view(id).substr(0, colon), std::string_view(id).substr(colon + 1), 0); !r)
            return std::unexpected(r.error());
    }
    return allowed;
}

RuntimeAuthority::RuntimeAuthority(PermissionCatalog catalog, AllowList allowed)
    : catalog_(std::move(catalog)), allowed_(std::move(allowed)) {}

// Success means the call may go on, and the value holds the entries that allowed it. Each refusal
// carries the same text, so the caller cannot tell an unknown operation from a window without the
// grant.
std::expected<std::vector<AllowEntry>, std::string> RuntimeAuthority::check(std::string_view name, const CallOrigin& origin) const {
    std::lock_guard lock(mutex_);
    // Comes before the prefix test, so a page that is not local is refused application commands as
    // well.
    if (!origin.local) return std::unexpected(acl_refusal(name));
    // Application commands are not in the catalog: a local page may call them from whichever
    // window it is in. The list is empty here although the call is allowed, so callers must test
    // for the error and not for emptiness.
    if (!name.starts_with("plugin:")) return std::vector<AllowEntry>{};
    // Tested before the allow-list, so a command found in both is refused.
    if (denied_.contains(std::string(name))) return std::unexpected(acl_refusal(name));
    auto it = allowed_.find(std::string(name));
    if (it == allowed_.end()) return std::unexpected(acl_refusal(name));
    std::vector<AllowEntry> matching;
    for (const auto& e : it->second) {
        if (e.context != ExecutionContext::Local) continue;
        bool hit = false;
        // One matching window or webview pattern is enough, and an entry is added once however
        // many of its patterns match.
        for (const auto& w : e.windows) hit = hit || glob_match(w, origin.window);
        for (const auto& w : e.webviews) hit = hit || glob_match(w, origin.webview);
        if (hit) matching.push_back(e);
    }
    // The operation is granted, but not to this window or webview.
    if (matching.empty()) return std::unexpected(acl_refusal(name));
    return matching;
}

}  // namespace tamsu_app
