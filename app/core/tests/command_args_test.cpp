// A command's arguments read as one record: the same values, and the same argument errors word for
// word, as the pages and tools have always been answered.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app_core/commands/common/registry.hpp"
#include "records/tags.hpp"
#include "support/config_home.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace cmds = app_core::commands;
using jsonrec::field;
using nlohmann::json;

// One member of each kind the reader handles: a required string, an optional number, a list and a
// nested record. The order in arg_fields matters as well as the names, because the first key in it
// that fails is the one an error names.
struct Sample {
    std::string id;
    std::optional<std::uint32_t> expected;
    std::vector<std::string> tags;
    records::CreateTagRequest req;
    static constexpr auto arg_fields = std::make_tuple(field("id", &Sample::id), field("expected", &Sample::expected),
                                                       field("tags", &Sample::tags), field("req", &Sample::req));
};

// Builds a fresh value on each call, so a test can erase or overwrite one key without touching
// what the next test sees.
json valid() { return json::parse(R"({"id":"a","expected":3,"tags":["t"],"req":{"name":"n","color_hex":"#000000"}})"); }

TEST(CommandArgs, ReadsEveryKeyOfTheRecord) {
    auto read = cmds::read_args<Sample>("sample", valid());
    ASSERT_TRUE(read) << read.error().dump();
    EXPECT_EQ(read->id, "a");
    EXPECT_EQ(read->expected, 3u);
    EXPECT_EQ(read->tags, std::vector<std::string>{"t"});
    EXPECT_EQ(read->req.name, "n");
}

// Null and absent both succeed and leave the optional empty. A required key gets no such leave:
// without id the whole read fails.
TEST(CommandArgs, AnOptionalKeyMayBeLeftOutOrNull) {
    json null_value = valid();
    null_value["expected"] = nullptr;
    json left_out = valid();
    left_out.erase("expected");
    for (const json& args : {null_value, left_out}) {
        auto read = cmds::read_args<Sample>("sample", args);
        ASSERT_TRUE(read) << read.error().dump();
        EXPECT_FALSE(read->expected) << args.dump();
    }
}

TEST(CommandArgs, TheFirstKeyThatDoesNotReadIsTheError) {
    struct Case {
        const char* what;
        json args;
        std::string error;
    };
    // Starts from a record that reads and spoils one key, so the error can only come from that
    // key. For example, with("id", 5) leaves expected, tags and req readable.
    auto with = [](const char* key, json value) {
        json a = valid();
        a[key] = std::move(value);
        return a;
    };
    json no_id = valid();
    no_id.erase("id");
    // A null payload is answered like an object without id, while raw bytes get a text of their
    // own. Being optional excuses absence but not a wrong type, so "x" for expected still fails. A
    // nested fault names the outer key, req, and gives the inner field in the reason. In
    // {"id":2,"tags":1} both keys are wrong, yet only id is reported, since reading stops at the
    // first.
    const std::vector<Case> cases{
        {"missing", no_id, "invalid args `id` for command `sample`: command sample missing required key id"},
        {"not an object", json(nullptr), "invalid args `id` for command `sample`: command sample missing required key id"},
        {"wrong type", with("id", 5), "invalid args `id` for command `sample`: invalid type: integer `5`, expected a string"},
        {"optional of the wrong type", with("expected", "x"),
         "invalid args `expected` for command `sample`: invalid type: string \"x\", expected u32"},
        {"nested", with("req", json::object({{"name", "n"}})), "invalid args `req` for command `sample`: missing field `color_hex`"},
        {"before a later fault", json{{"id", 2}, {"tags", 1}}, "invalid args `id` for command `sample`: invalid type: integer `2`, expected a string"},
        {"raw bytes", json::binary({1, 2}),
         "invalid args `id` for command `sample`: command sample expected a value for key id but the IPC call used a bytes payload"},
    };
    for (const auto& c : cases) {
        auto read = cmds::read_args<Sample>("sample", c.args);
        ASSERT_FALSE(read) << c.what;
        // The error has to be a plain JSON string. An object carrying the same text would not
        // compare equal.
        EXPECT_EQ(read.error(), json(c.error)) << c.what;
    }
}

// With no key to look up, the kind of payload does not matter. The same bytes given to Sample fail
// at id.
TEST(CommandArgs, RawBytesReachACommandWithoutArguments) {
    EXPECT_TRUE(cmds::read_args<cmds::NoArgs>("sample", json::binary({1, 2})));
    EXPECT_TRUE(cmds::read_args<cmds::NoArgs>("sample", json(nullptr)));
}

// The interface's arguments are checked against these records, so none may be left undeclared.
TEST(CommandArgs, EveryCommandOfTheFamiliesDeclaresItsRecord) {
    for (const auto& entry : cmds::COMMAND_TABLE) {
        // Shell commands and entries without a handler are exempt. EXPECT rather than ASSERT lets
        // one run list every undeclared command by name.
        if (entry.family == cmds::SHELL_FAMILY || !cmds::find_handler(entry)) continue;
        EXPECT_TRUE(cmds::find_args_shape(entry)) << entry.name;
    }
}

// Argument errors worded by the commands' own readers, refused before any work starts.
TEST(CommandArgs, RequestsReadByTheirOwnRulesKeepTheirTexts) {
    app_core_test::ConfigHome home;
    testing_support::TempDir profile;
    // The context is built from the state, vault and bus, so these are declared first and are
    // destroyed after it. The same holds for the folder that the state is given.
    app_core::state::AppState app{profile.path(), {"desk", {}}};
    app_core::state::VaultState vault;
    app_core::events::EventBus bus;
    cmds::Context ctx{app, vault, bus, nullptr, [] { return false; }};
    // Doubled braces make JSON objects: a pair that starts with a string becomes a key and its
    // value. The two streaming cases carry a complete req, so that the channel id is the only
    // fault left to report. Both -1 and 1.5 are refused there, one for its sign and the other for
    // its fraction.
    const std::vector<std::tuple<const char*, json, std::string>> cases{
        {"transcribe", {{"req", 1}}, "invalid args `req` for command `transcribe`: invalid type: expected a struct"},
        {"transcribe", {{"req", json::object()}}, "invalid args `req` for command `transcribe`: missing field `session_id`"},
        {"dedup", {{"req", {{"session_id", 4}}}}, "invalid args `req` for command `dedup`: invalid type for `session_id`: expected a string"},
        {"transcribe", {{"req", {{"session_id", "s"}, {"model", 4}}}}, "invalid args `req` for command `transcribe`: invalid type for `model`: expected a string"},
        {"qa_ask_stream", {{"req", {{"query", "q"}}}, {"onToken", -1}}, "invalid args `onToken` for command `qa_ask_stream`: expected a channel id, a whole number"},
        {"live_chat_send_stream", {{"req", {{"session_id", "s"}, {"user_text", "t"}}}, {"onToken", 1.5}},
         "invalid args `onToken` for command `live_chat_send_stream`: expected a channel id, a whole number"},
        {"switch_vault_mode", {{"newPassphrase", 3}}, "invalid args `newPassphrase` for command `switch_vault_mode`: invalid type: integer `3`, expected a string"},
    };
    for (const auto& [name, args, error] : cases) {
        // Goes through the dispatch by name, so a row also fails if its command is not found or
        // answers with another text.
        auto answer = cmds::run_command(name, ctx, args);
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(answer.error(), json(error)) << name;
    }
}

}  // namespace
