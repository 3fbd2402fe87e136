#pragma once
// The content-security policy of the application's pages.
#include <span>
#include <string>
#include <string_view>

#include "tamsu_app/assets.hpp"

namespace tamsu_app {

// The origin under which the WebKitGTK shell answers commands.
inline constexpr std::string_view kSchemeIpcOrigin = "tamsu://localhost";
// The development server (development builds only).
inline constexpr std::string_view kDevServerHost = "localhost";
inline constexpr int kDevServerPort = 5173;

struct SecurityPolicy {
    std::string production;
    std::string development;
    bool dangerous_disable_asset_csp_modification = false;  // hashes and nonces are added
    bool freeze_prototype = false;
    bool asset_protocol_enabled = false;
};

// The eight directives with IPC_ORIGIN as the bridge's connect source; DEV adds the development server.
std::string policy_text(std::string_view ipc_origin, bool dev);
SecurityPolicy make_security_policy(std::string_view ipc_origin = kSchemeIpcOrigin);

// Adds HASHES to the policy: script hashes into a script-src made of default-src's sources plus the
// hashes (a script-src of the hash alone would block the page's own module script), style hashes
// into style-src. Nothing listed is removed.
std::string amend_policy(std::string_view policy, std::span<const CspHash> hashes);

}  // namespace tamsu_app
