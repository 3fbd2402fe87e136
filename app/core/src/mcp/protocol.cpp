// The six methods and three errors of the MCP JSON-RPC layer. The request is read by the record
// layer's file reader straight from the body's bytes, so its failure texts carry line and column.
#include "app_core/mcp/protocol.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "jsonrec/jsonrec.hpp"
#include "jsonrec/messages.hpp"
#include "jsonrec/repeated_key.hpp"

namespace app_core::mcp::protocol {

using nlohmann::json;

namespace {

// Members other than these three, "jsonrpc" included, are skipped unread. The id and the params are
// kept as raw values so an id comes back exactly as sent.
struct RpcIn {
    std::optional<json> id;
    std::string method;
    json params;
};

}  // namespace
}  // namespace app_core::mcp::protocol

template <>
struct jsonrec::Record<app_core::mcp::protocol::RpcIn> {
    using T = app_core::mcp::protocol::RpcIn;
    static constexpr std::string_view name = "struct RpcIn";
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("method", &T::method), field("params", &T::params).with_default());
};

namespace app_core::mcp::protocol {

namespace {

constexpr std::string_view SERVER_NAME = "tamsu";
constexpr std::string_view SERVER_TITLE = "Tamsu meeting library";
constexpr std::string_view SERVER_VERSION = "1.3.0";

json success(json id, json result) {
    return json{{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

json tools_list(const ToolHost& host) {
    json tools = json::array();
    for (const auto& tool : host.tool_catalogue()) tools.push_back(tool_to_json(tool));
    return json{{"tools", std::move(tools)}};
}

}  // namespace

json rpc_error(const json& id, std::int64_t code, std::string_view message) {
    return json{{"error", {{"code", code}, {"message", std::string(message)}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

json tool_to_json(const ToolDef& tool) {
    return json{{"description", tool.description}, {"inputSchema", tool.input_schema}, {"name", tool.name}};
}

json initialize_result(const json& params) {
    std::string_view version = SUPPORTED_PROTOCOL_VERSIONS[0];
    if (params.is_object()) {
        auto asked = params.find("protocolVersion");
        if (asked != params.end() && asked->is_string()) {
            const auto& text = asked->get_ref<const std::string&>();
            if (std::ranges::find(SUPPORTED_PROTOCOL_VERSIONS, text) != SUPPORTED_PROTOCOL_VERSIONS.end()) version = text;
        }
    }
    return json{{"capabilities", {{"tools", json::object()}}},
                {"protocolVersion", std::string(version)},
                {"serverInfo", {{"name", SERVER_NAME}, {"title", SERVER_TITLE}, {"version", SERVER_VERSION}}}};
}

// A member named twice anywhere in the tool's arguments, as the record reader refuses it in a file.
std::optional<std::string> repeated_argument(std::string_view body) {
    static constexpr std::string_view ARGUMENTS[] = {"params", "arguments"};
    auto repeated = jsonrec::first_repeated_key(body, ARGUMENTS);
    if (!repeated) return std::nullopt;
    return std::move(repeated->key);
}

json tools_call(const ToolHost& host, const json& id, const json& params, const std::optional<std::string>& repeated_member) {
    std::string name;
    json args = json::object();
    if (params.is_object()) {
        if (auto n = params.find("name"); n != params.end() && n->is_string()) name = n->get<std::string>();
        if (auto a = params.find("arguments"); a != params.end()) args = *a;
    }
    const auto catalogue = host.tool_catalogue();
    const bool known = std::ranges::any_of(catalogue, [&](const ToolDef& t) { return t.name == name; });
    if (!known) return rpc_error(id, INVALID_PARAMS, "unknown tool: " + name);
    ToolOutcome outcome = repeated_member
                              ? ToolOutcome::failure(fmt::format("bad {} arguments: {}", name, jsonrec::msg::duplicate_field(*repeated_member)))
                              : host.call_tool(name, args);
    json content = json::array({json{{"text", std::move(outcome.text)}, {"type", "text"}}});
    return success(id, json{{"content", std::move(content)}, {"isError", outcome.is_error}});
}

std::optional<json> handle_rpc(const ToolHost& host, std::string_view body) {
    auto request = jsonrec::read_bytes<RpcIn>(body);
    if (!request) return rpc_error(nullptr, PARSE_ERROR, "parse error: " + request.error());
    if (!request->id) return std::nullopt;
    json& id = *request->id;
    const std::string& method = request->method;
    if (method == "tools/call") return tools_call(host, id, request->params, repeated_argument(body));
    if (method == "initialize") return success(std::move(id), initialize_result(request->params));
    if (method == "ping") return success(std::move(id), json::object());
    if (method == "tools/list") return success(std::move(id), tools_list(host));
    if (method == "resources/list") return success(std::move(id), json{{"resources", json::array()}});
    if (method == "prompts/list") return success(std::move(id), json{{"prompts", json::array()}});
    return rpc_error(id, METHOD_NOT_FOUND, "method not found: " + method);
}

std::string write_answer(const json& answer) {
    return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace app_core::mcp::protocol
