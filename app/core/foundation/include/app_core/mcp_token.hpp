#pragma once
// The MCP server's bearer token, kept in the vault's plaintext.
#include <expected>
#include <optional>
#include <string>

namespace app_core::state {

// 32 bytes from the system's secure generator as unpadded URL-safe Base64: 43 characters.
std::expected<std::string, std::string> generate_mcp_token();

struct EnsuredToken {
    std::string token;
    bool changed = false;  // a new token was stored; the caller writes the vault back
};
// Keeps a stored token that is not blank (returned as stored), else stores a new one.
std::expected<EnsuredToken, std::string> ensure_mcp_token(std::optional<std::string>& mcp_token);

}  // namespace app_core::state
