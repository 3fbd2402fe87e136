/*
 * Drives the JSON-RPC layer with raw request bodies and compares the text it answers. Bodies go
 * through handle_rpc, which returns nothing for a notification, and then through write_answer. A
 * fake host stands behind the protocol, so the tests see which tool calls got through, with what
 * arguments, and how often the catalogue was asked for. Expected texts list object members
 * alphabetically, because nlohmann::json keeps its keys sorted.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <vector>

#include "app_core/mcp/protocol.hpp"

using namespace app_core::mcp::protocol;
using nlohmann::json;

namespace {

// A host whose catalogue holds the named tools; every call is recorded and answered from `reply`.
class FakeHost : public ToolHost {
public:
    explicit FakeHost(std::vector<std::string> names) : names_(std::move(names)) {}
    std::vector<ToolDef> tool_catalogue() const override {
        // The interface methods are const, so the counters they update have to be mutable.
        ++catalogue_calls;
        std::vector<ToolDef> out;
        for (const auto& n : names_) out.push_back({n, "about " + n, json{{"type", "object"}, {"properties", json::object()}}});
        return out;
    }
    ToolOutcome call_tool(std::string_view name, const json& args) const override {
        // Recorded before replying and without a lock, so a test must call this host from one
        // thread at a time. The arguments are copied and can be compared after the request is
        // gone.
        calls.push_back({std::string(name), args});
        return reply;
    }

    std::vector<std::string> names_;
    // Tests replace this to choose the outcome of later calls.
    ToolOutcome reply = ToolOutcome::success("ok");
    mutable std::vector<std::pair<std::string, json>> calls;
    mutable std::atomic<int> catalogue_calls = 0;
};

std::string answer(const ToolHost& host, std::string_view body) {
    auto out = handle_rpc(host, body);
    return out ? write_answer(*out) : "<none>";
}

TEST(McpProtocol, AnswersByteForByte) {
    // The only tool is list_tags, so "LIST_TAGS" in the table shows that tool names are matched by
    // case.
    FakeHost host({"list_tags"});
    struct Case {
        std::string body;
        std::string want;
    };
    // The large ids sit at the edges of 64-bit integers: 18446744073709551615 is the largest
    // unsigned value, 18446744073709551616 is one past it, and -9223372036854775809 is one below
    // the smallest signed value. A missing id and a null id both make a request a notification.
    const Case cases[] = {
        {R"({"id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
         R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"tamsu","title":"Tamsu meeting library","version":"1.3.0"}}})"},
        {R"({"id":9,"method":"resources/list"})", R"({"id":9,"jsonrpc":"2.0","result":{"resources":[]}})"},
        {R"({"id":9,"method":"prompts/list","params":{"cursor":"x"}})", R"({"id":9,"jsonrpc":"2.0","result":{"prompts":[]}})"},
        {R"({"id":2,"method":"tools/list"})",
         R"({"id":2,"jsonrpc":"2.0","result":{"tools":[{"description":"about list_tags","inputSchema":{"properties":{},"type":"object"},"name":"list_tags"}]}})"},
        // Ids come back exactly as sent, in kind and value; the array form reads id, method, params.
        {R"({"id":"a-1","method":"ping"})", R"({"id":"a-1","jsonrpc":"2.0","result":{}})"},
        {R"({"id":1.5,"method":"ping"})", R"({"id":1.5,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":{"k":1},"method":"ping"})", R"({"id":{"k":1},"jsonrpc":"2.0","result":{}})"},
        {R"({"id":false,"method":"ping"})", R"({"id":false,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":-3,"method":"ping"})", R"({"id":-3,"jsonrpc":"2.0","result":{}})"},
        {R"([4,"ping"])", R"({"id":4,"jsonrpc":"2.0","result":{}})"},
        {R"([4,"ping",null])", R"({"id":4,"jsonrpc":"2.0","result":{}})"},
        {" \r\n\t{\"method\":\"ping\",\"id\":5} \n", R"({"id":5,"jsonrpc":"2.0","result":{}})"},
        // A number a double does not hold as written comes back in its own digits, in either form and
        // in error answers; an "id" deeper down is not the request's.
        {R"({"id":123456789012345678901234567890123456789,"method":"ping"})",
         R"({"id":123456789012345678901234567890123456789,"jsonrpc":"2.0","result":{}})"},
        {R"([18446744073709551616,"ping"])", R"({"id":18446744073709551616,"jsonrpc":"2.0","result":{}})"},
        {R"({"params":{"id":2.5},"id":-9223372036854775809,"method":"PING"})",
         R"({"error":{"code":-32601,"message":"method not found: PING"},"id":-9223372036854775809,"jsonrpc":"2.0"})"},
        {R"({"id":1.50,"method":"ping"})", R"({"id":1.50,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":18446744073709551615,"method":"ping"})", R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
        // Errors: no "data", the request's id, the method as sent.
        {R"({"id":3,"method":"PING"})", R"({"error":{"code":-32601,"message":"method not found: PING"},"id":3,"jsonrpc":"2.0"})"},
        {R"({"id":3,"method":"tools/call"})", R"({"error":{"code":-32602,"message":"unknown tool: "},"id":3,"jsonrpc":"2.0"})"},
        {R"({"id":3,"method":"tools/call","params":{"name":5}})", R"({"error":{"code":-32602,"message":"unknown tool: "},"id":3,"jsonrpc":"2.0"})"},
        {R"({"id":3,"method":"tools/call","params":{"name":"LIST_TAGS"}})",
         R"({"error":{"code":-32602,"message":"unknown tool: LIST_TAGS"},"id":3,"jsonrpc":"2.0"})"},
        // Notifications: no answer, whatever the method.
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "<none>"},
        {R"({"jsonrpc":"2.0","method":"ping"})", "<none>"},
        {R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"list_tags"}})", "<none>"},
        {R"({"id":null,"method":"nope"})", "<none>"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(host, c.body), c.want) << c.body;
    // One notification in the table names list_tags, which the host does have. The empty record
    // therefore shows that a call without an id is dropped and not run silently.
    EXPECT_TRUE(host.calls.empty());
}

// A member named twice in the arguments is refused before the tool runs: the parsed value would
// hand the tool only the later one. Repeats outside the arguments are not the tool's concern.
TEST(McpProtocol, AMemberRepeatedInTheArgumentsIsRefused) {
    FakeHost host({"import_session"});
    // The refusal is a tool result with isError set, not a JSON-RPC error object, so the request
    // keeps its id and has a normal "result".
    const std::string refused =
        R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"bad import_session arguments: duplicate field `notes_md`","type":"text"}],"isError":true}})";
    EXPECT_EQ(answer(host, R"({"id":1,"method":"tools/call","params":{"name":"import_session","arguments":{"notes_md":"a","notes_md":"b"}}})"),
              refused);
    // The repeat sits one level down, inside "x", and the tool's name comes after the arguments.
    // The check must cover nested objects and cannot depend on the order of the members.
    EXPECT_EQ(answer(host, R"({"id":1,"method":"tools/call","params":{"arguments":{"tag_ids":[],"x":{"notes_md":1,"notes_md":2},"notes_md":"a"},"name":"import_session"}})"),
              refused);
    EXPECT_TRUE(host.calls.empty());
    // Using notes_md once at each of two depths is no repeat, because a name has to be unique only
    // within its own object. The doubled "a" lies under "meta", outside the arguments, and is
    // ignored.
    EXPECT_EQ(answer(host, R"({"id":1,"method":"tools/call","meta":{"a":1,"a":2},"params":{"name":"import_session","arguments":{"notes_md":"a","x":{"notes_md":1}}}})"),
              R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"ok","type":"text"}],"isError":false}})");
    ASSERT_EQ(host.calls.size(), 1u);
}

TEST(McpProtocol, UnreadableBodiesGetOneParseErrorWithNullId) {
    FakeHost host({"list_tags"});
    // 200 nested arrays go past the reader's depth limit. The text before them takes 33 columns,
    // so the reported column 160 is the 127th bracket, which together with the outer object makes
    // level 128.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    struct Case {
        std::string body;
        std::string message;  // the reader's own text after "parse error: "
    };
    // Columns count from 1 and point at the character where reading stopped. The plain ping
    // request is 24 characters long, so whatever follows it is reported at column 25. The NUL case
    // is joined as a std::string, because a literal alone would end at the NUL.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {R"({"id":1,"method":"ping"}x)", "trailing characters at line 1 column 25"},
        {std::string(R"({"id":1,"method":"ping"})") + '\0' + "x", "trailing characters at line 1 column 25"},
        {R"({"id":1,"method":"ping"}{"id":2,"method":"ping"})", "trailing characters at line 1 column 25"},
        {R"({"id":1,"id":2,"method":"ping"})", "duplicate field `id` at line 1 column 12"},
        {R"({"id":1})", "missing field `method` at line 1 column 8"},
        {R"({"id":1,"method":5})", "invalid type: integer `5`, expected a string at line 1 column 18"},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", "invalid length 1, expected struct RpcIn with 3 elements at line 1 column 42"},
        {R"([1])", "invalid length 1, expected struct RpcIn with 3 elements at line 1 column 3"},
        {R"("ping")", "invalid type: string \"ping\", expected struct RpcIn at line 1 column 6"},
        {R"({"id":1,"method":"ping","params":)" + deep + "}", "recursion limit exceeded at line 1 column 160"},
    };
    for (const auto& c : cases) {
        auto out = handle_rpc(host, c.body);
        ASSERT_TRUE(out) << c.body;
        // The id is null even where the body holds a readable one, as in {"id":1,"method":5}.
        // Building the expected answer as json lets dump() escape the quotes and backquotes'
        // neighbours in the message.
        EXPECT_EQ(write_answer(*out), json({{"error", {{"code", -32700}, {"message", "parse error: " + c.message}}}, {"id", nullptr}, {"jsonrpc", "2.0"}}).dump())
            << c.body;
    }
    // A four-element array is refused as well (its text is the reader's).
    auto four = handle_rpc(host, R"([1,"ping",{},2])");
    ASSERT_TRUE(four);
    EXPECT_EQ((*four)["error"]["code"], -32700);
    EXPECT_TRUE((*four)["id"].is_null());
    EXPECT_TRUE(host.calls.empty());
}

TEST(McpProtocol, InitializeChoosesOnlyASupportedVersion) {
    struct Case {
        json params;
        std::string version;
    };
    // An unlisted version, a number, an array and a key in the wrong case get the same answer as
    // no parameters at all: the default 2025-06-18. None of them is an error.
    const Case cases[] = {
        {nullptr, "2025-06-18"},
        {json{{"protocolVersion", "2025-03-26"}}, "2025-03-26"},
        {json{{"protocolVersion", "2024-11-05"}, {"capabilities", {{"roots", json::object()}}}}, "2024-11-05"},
        {json{{"protocolVersion", "2099-01-01"}}, "2025-06-18"},
        {json{{"protocolVersion", 20250326}}, "2025-06-18"},
        {json::array({"2025-03-26"}), "2025-06-18"},
        {json{{"protocolversion", "2025-03-26"}}, "2025-06-18"},
    };
    for (const auto& c : cases) {
        json result = initialize_result(c.params);
        EXPECT_EQ(result["protocolVersion"], c.version) << c.params.dump();
        // The three members are capabilities, protocolVersion and serverInfo.
        EXPECT_EQ(result.size(), 3u);
    }
}

TEST(McpProtocol, ToolsCallHandsArgumentsAndWrapsTheOutcome) {
    FakeHost host({"list_tags", "get_summary"});
    struct Case {
        std::string body;
        json args;
    };
    // Left-out arguments reach the tool as an empty object, but an explicit null stays null and an
    // array stays an array. Judging the shape is left to the tool.
    const Case cases[] = {
        {R"({"id":1,"method":"tools/call","params":{"name":"get_summary"}})", json::object()},
        {R"({"id":1,"method":"tools/call","params":{"name":"get_summary","arguments":{"session_id":"s"}}})", json{{"session_id", "s"}}},
        {R"({"id":1,"method":"tools/call","params":{"name":"get_summary","arguments":[1,2]}})", json::array({1, 2})},
        {R"({"id":1,"method":"tools/call","params":{"name":"get_summary","arguments":null}})", nullptr},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so the count of one and index 0 belong to the current body.
        host.calls.clear();
        EXPECT_EQ(answer(host, c.body), R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"ok","type":"text"}],"isError":false}})");
        ASSERT_EQ(host.calls.size(), 1u);
        EXPECT_EQ(host.calls[0].first, "get_summary");
        EXPECT_EQ(host.calls[0].second, c.args) << c.body;
    }

    // A failing tool still gives a JSON-RPC "result"; only isError changes. Error codes are for
    // requests that never reach a tool, such as an unknown name.
    host.reply = ToolOutcome::failure("Tamsu's vault is locked — unlock the app first.");
    EXPECT_EQ(answer(host, R"({"id":"x","method":"tools/call","params":{"name":"list_tags"}})"),
              R"({"id":"x","jsonrpc":"2.0","result":{"content":[{"text":"Tamsu's vault is locked — unlock the app first.","type":"text"}],"isError":true}})");
}

TEST(McpProtocol, CatalogueIsAskedAfreshOnEveryListAndCall) {
    FakeHost host({"list_tags"});
    answer(host, R"({"id":1,"method":"tools/list"})");
    answer(host, R"({"id":1,"method":"tools/call","params":{"name":"list_tags"}})");
    // The host is changed between two requests. A catalogue remembered from the first list would
    // refuse this name as unknown.
    host.names_.push_back("import_session");
    EXPECT_EQ(answer(host, R"({"id":1,"method":"tools/call","params":{"name":"import_session"}})"),
              R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"ok","type":"text"}],"isError":false}})");
    // One for the list and one for each of the two calls, which look the name up before running
    // it.
    EXPECT_EQ(host.catalogue_calls, 3);
}

TEST(McpProtocol, AnswersAreWrittenEvenWithIllFormedText) {
    FakeHost host({"t"});
    // The byte 0xFF can't occur in UTF-8, and a default dump() throws on it. The answer must carry
    // U+FFFD, the bytes EF BF BD, in its place. The "b" is a separate literal because a hex escape
    // would otherwise take it in as another digit.
    host.reply = ToolOutcome::success(std::string("a\xff") + "b");
    EXPECT_EQ(answer(host, R"({"id":1,"method":"tools/call","params":{"name":"t"}})"),
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"a\xEF\xBF\xBD" "b\",\"type\":\"text\"}],\"isError\":false}}");
}

}  // namespace
