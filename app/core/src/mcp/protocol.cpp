// The six methods and three errors of the MCP JSON-RPC layer. The request is read by the record
// layer's file reader straight from the body's bytes, so its failure texts carry line and column.
#include "app_core/mcp/protocol.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "app_core/commands/update/update_check.hpp"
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

json success(json id, json result) {
    return json{{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

// The text of the request's id as it stands in BODY (a body the reader took, so well-formed), when the
// id is a number read as a float: an integer past 64 bits, or a fraction or exponent whose digits a
// double would not give back.
class FloatIdText final : public nlohmann::json_sax<json> {
public:
    std::optional<std::string> text;

    bool null() override { return passed(); }
    bool boolean(bool) override { return passed(); }
    bool number_integer(number_integer_t) override { return passed(); }
    bool number_unsigned(number_unsigned_t) override { return passed(); }
    bool number_float(number_float_t, const string_t& digits) override {
        if (!at_id()) return passed();
        text = digits;
        return false;
    }
    bool string(string_t&) override { return passed(); }
    bool binary(binary_t&) override { return passed(); }
    bool start_object(std::size_t) override { return open(false); }
    bool key(string_t& name) override {
        if (depth_ == 1) id_key_ = name == "id";
        return true;
    }
    bool end_object() override { return --depth_, true; }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return --depth_, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // The object form names the id; the array form has it first.
    bool at_id() const { return depth_ == 1 && (top_array_ ? index_ == 0 : id_key_); }
    // One value of the top level has gone by: the id, when it was that, is not a float.
    bool passed() {
        if (at_id()) return false;
        if (depth_ == 1 && top_array_) ++index_;
        return true;
    }
    bool open(bool array) {
        if (depth_ == 0) top_array_ = array;
        else if (!passed()) return false;
        return ++depth_, true;
    }

    int depth_ = 0;
    bool top_array_ = false;
    bool id_key_ = false;
    std::size_t index_ = 0;
};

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
                {"serverInfo", {{"name", SERVER_NAME}, {"title", SERVER_TITLE}, {"version", commands::update::APP_VERSION}}}};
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
    if (id.is_number_float()) {
        FloatIdText digits;
        json::sax_parse(body, &digits);
        if (digits.text) id = json::binary(std::vector<std::uint8_t>(digits.text->begin(), digits.text->end()));
    }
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
    const auto dump = [](const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); };
    const auto id = answer.is_object() ? answer.find("id") : answer.end();
    if (id == answer.end() || !id->is_binary()) return dump(answer);
    std::string out = "{";
    for (auto it = answer.begin(); it != answer.end(); ++it) {
        if (out.size() > 1) out += ',';
        out += dump(it.key()) + ':';
        if (it == id)
            out.append(id->get_binary().begin(), id->get_binary().end());
        else
            out += dump(*it);
    }
    return out + '}';
}

}  // namespace app_core::mcp::protocol
