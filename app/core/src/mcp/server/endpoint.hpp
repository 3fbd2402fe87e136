#pragma once
// The HTTP side of /mcp: every request screened from its head (route, announced length, Origin, Host
// and bearer token) before its body is read, then for a POST the body read whole under its limit, the
// JSON-RPC layer on the request's pool worker and its outcome as an HTTP answer.
#include <httplib.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_core/mcp/server.hpp"
#include "http_front/front.hpp"

namespace app_core::mcp::server {

inline constexpr std::size_t BODY_LIMIT = 2 * 1024 * 1024;
// Request bodies held at once by all connections together: 16 whole ones (503 past it).
inline constexpr std::size_t BODIES_IN_FLIGHT = 16 * BODY_LIMIT;
inline constexpr std::string_view TEXT_PLAIN = "text/plain; charset=utf-8";
inline constexpr std::string_view BUFFER_FAILED = "Failed to buffer the request body";
inline constexpr std::string_view WRONG_BEARER = "missing or wrong bearer token";

// The first Authorization header is exactly "Bearer " and a credential of visible ASCII and tabs whose
// SHA-256 equals the expected token's, compared in full in constant time.
bool check_bearer(const httplib::Headers& headers, std::string_view expected);
// No Origin, or a loopback origin (http://127.0.0.1, http://localhost, http://[::1], any port).
bool origin_allowed(const httplib::Request& req);
// Host is 127.0.0.1 or localhost with the listener's port.
bool host_allowed(const httplib::Request& req, std::uint16_t port);
// The answer a request gets from its head alone (the router's 404 and 405, a body announced over the
// limit, a foreign origin or host, a missing or wrong bearer token), or the body limit it is read under.
http_front::Verdict screen_request(const McpServerCtx& ctx, const http_front::Head& head);
// The JSON-RPC work of one request; an exception from the tools passes through.
std::optional<nlohmann::json> run_rpc_blocking(const protocol::ToolHost& tools, std::string body);
// Every answer of a POST /mcp that passed screen_request; never throws.
void handle_mcp_post(const McpServerCtx& ctx, const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);

}  // namespace app_core::mcp::server
