#pragma once
// The JSON-RPC layer of the MCP server: one request body in, one answer value (or none for a
// notification) out. It keeps no state between requests and reaches the tools only through ToolHost.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_core::mcp::protocol {

// One entry of the tool catalogue.
struct ToolDef {
    std::string name;
    std::string description;
    nlohmann::json input_schema;
};

// What a tool call gives back: a failure is still a successful JSON-RPC answer with "isError" true.
struct ToolOutcome {
    bool is_error = false;
    std::string text;

    static ToolOutcome success(std::string text) { return {false, std::move(text)}; }
    static ToolOutcome failure(std::string text) { return {true, std::move(text)}; }
    bool operator==(const ToolOutcome&) const = default;
};

// The tools as the layer sees them. Both operations may run on several threads at once.
class ToolHost {
public:
    virtual ~ToolHost() = default;
    // The catalogue in its fixed order, built anew on every call.
    virtual std::vector<ToolDef> tool_catalogue() const = 0;
    // Runs one tool; the arguments are lent for the call.
    virtual ToolOutcome call_tool(std::string_view name, const nlohmann::json& args) const = 0;
};

inline constexpr std::array<std::string_view, 3> SUPPORTED_PROTOCOL_VERSIONS = {"2025-06-18", "2025-03-26", "2024-11-05"};

inline constexpr int PARSE_ERROR = -32700;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;

// The whole answer to one request body, or none when nothing is to be sent back. Every failure it
// knows becomes an error answer; an exception thrown by a tool leaves it unchanged. An id sent as a
// number that a double does not hold as written (an integer past 64 bits, 1.50) is kept as its text
// in a binary value, which write_answer writes back as those digits.
std::optional<nlohmann::json> handle_rpc(const ToolHost& host, std::string_view body);

// The result object of "initialize".
nlohmann::json initialize_result(const nlohmann::json& params);
// The complete answer (success or error) of "tools/call". `repeated_member`: a member named twice in
// the arguments' text, which the parsed `params` no longer shows; the call is refused for it.
nlohmann::json tools_call(const ToolHost& host, const nlohmann::json& id, const nlohmann::json& params,
                          const std::optional<std::string>& repeated_member = std::nullopt);
// {"description","inputSchema","name"}.
nlohmann::json tool_to_json(const ToolDef& tool);
// {"error":{"code","message"},"id","jsonrpc":"2.0"}.
nlohmann::json rpc_error(const nlohmann::json& id, std::int64_t code, std::string_view message);

// An answer as the endpoint sends it: compact, keys in ascending byte order, the id as it was sent;
// ill-formed UTF-8 in a text becomes U+FFFD rather than failing the request.
std::string write_answer(const nlohmann::json& answer);

}  // namespace app_core::mcp::protocol
