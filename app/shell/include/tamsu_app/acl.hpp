#pragma once
// The shell's permission catalog, the window capability's allow-list and the access check.
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsu_app {

struct Permission {
    std::string name;  // "allow-set-theme"
    std::vector<std::string> allowed;  // operations ("set_theme")
    std::vector<std::string> denied;
};

struct PermissionSet {
    std::string identifier = "default";
    std::string description;
    std::vector<std::string> members;  // permission names, or "area:set" identifiers of other areas
};

struct AreaManifest {
    PermissionSet default_set;
    std::map<std::string, Permission> permissions;
};

// Area name ("core:window", "dialog") to its manifest.
using PermissionCatalog = std::map<std::string, AreaManifest>;

enum class ExecutionContext { Local, Remote };

struct AllowEntry {
    ExecutionContext context = ExecutionContext::Local;
    std::vector<std::string> windows;   // glob patterns
    std::vector<std::string> webviews;  // glob patterns
    std::optional<std::string> scope;
};

// Command key ("plugin:window|theme") to its entries.
using AllowList = std::map<std::string, std::vector<AllowEntry>>;

struct Capability {
    std::vector<std::string> windows;
    std::vector<std::string> permissions;  // "core:default", "core:window:allow-start-dragging", ...
};

PermissionCatalog build_permission_catalog();
// The application's one capability: the three windows, local pages only.
Capability window_capability();
// Resolves the capability against the catalog: one entry per allowed operation per grant.
// Fails when a grant names nothing in the catalog or a pattern does not parse.
std::expected<AllowList, std::string> resolve_capability(const PermissionCatalog& catalog, const Capability& cap);

// "plugin:" + area without "core:" + "|" + operation.
std::string command_key(std::string_view area, std::string_view operation);

struct CallOrigin {
    std::string window;   // label of the calling window
    std::string webview;  // label of the calling web view
    bool local = false;   // the page is one of the application's own
};

class RuntimeAuthority {
public:
    RuntimeAuthority(PermissionCatalog catalog, AllowList allowed);

    // Admits or refuses a call; the refusal is the text the page's call is rejected with.
    // Application commands (no "plugin:" prefix) are admitted for local pages only.
    std::expected<std::vector<AllowEntry>, std::string> check(std::string_view name, const CallOrigin& origin) const;

    const PermissionCatalog& catalog() const { return catalog_; }
    const AllowList& allowed() const { return allowed_; }
    const AllowList& denied() const { return denied_; }

private:
    PermissionCatalog catalog_;
    AllowList allowed_;
    AllowList denied_;
    mutable std::mutex mutex_;
};

std::string acl_refusal(std::string_view name);

}  // namespace tamsu_app
