// The dispatcher and the invocation conventions: matching, synchronous and spawned runs, the argument
// reader's texts, managed state, error answers and their log lines, and calls left unanswered.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <pthread.h>

#include <filesystem>
#include <future>

#include "app_core/commands/common/registry.hpp"
#include "app_core/state.hpp"
#include "jsonrec/jsonrec.hpp"
#include "records/machine_settings.hpp"
#include "support/command_runner.hpp"
#include "tamsu_app/runtime.hpp"
#include "testing/eventually.hpp"
#include "testing/log_lines.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace tamsu_app;
using namespace tamsu_app::test;
using nlohmann::json;

class Dispatch : public ::testing::Test {
protected:
    testing_support::TempDir profile;
    AppHandle app;
    void SetUp() override {
        app.manage(std::make_shared<app_core::state::AppState>(profile.path(), app_core::settings::MachineScope{"dispatch-test", {}}));
        app.manage(std::make_shared<app_core::state::VaultState>());
    }
};

TEST_F(Dispatch, NamesOutsideTheTableAreNotHandledAndGetTheShellsNotFoundError) {
    for (std::string name : {"Dedup", "dedup ", "dedu"}) {
        PendingCall pending;
        Invoke call = make_invoke(name, Payload{}, pending);
        EXPECT_FALSE(dispatch_command(app, call)) << name;
        EXPECT_FALSE(pending.answered());
        EXPECT_EQ(run(app, name), "error: " + json("Command " + name + " not found").dump());
    }
    PendingCall pending;
    Invoke call = make_invoke("dedup", Payload{}, pending);
    EXPECT_TRUE(dispatch_command(app, call));
    EXPECT_EQ(pending.wait().substr(0, 7), "error: ");
}

// A table where a command has no handler: the registry's handler of NAME is taken away for the
// object's life and put back after.
class WithoutHandler {
public:
    explicit WithoutHandler(app_core::commands::CommandName name) : name_(name), kept_(app_core::commands::find_handler(name.entry())) {
        app_core::commands::register_commands({{name_, app_core::commands::Handler()}});
    }
    ~WithoutHandler() { app_core::commands::register_commands({{name_, std::move(kept_)}}); }
    WithoutHandler(const WithoutHandler&) = delete;
    WithoutHandler& operator=(const WithoutHandler&) = delete;

private:
    app_core::commands::CommandName name_;
    app_core::commands::Handler kept_;
};

// Synchronous or spawned, a command without its handler answers inside the call, and nothing else is
// touched: the same command answers as before once its handler is back.
TEST_F(Dispatch, ANameWithoutItsOperationAnswersAtOnceThatItIsNotAvailable) {
    const app_core::commands::CommandName names[] = {"list_tags", "rematch_all_sessions"};
    for (const auto name : names) {
        const std::string text(name.entry().name);
        SCOPED_TRACE(text);
        ASSERT_TRUE(command_available(name.entry()));
        {
            const WithoutHandler gone(name);
            EXPECT_FALSE(command_available(name.entry()));
            EXPECT_EQ(first_unavailable(), &name.entry());
            const PendingCall pending = start(app, text);
            ASSERT_TRUE(pending.answered());
            const json error = json::parse(pending.wait().substr(7));
            EXPECT_EQ(error["kind"], "Config");
            EXPECT_EQ(error["message"], "config: " + text + " is not available in this build yet");
        }
        EXPECT_TRUE(command_available(name.entry()));
        const std::string after = run(app, text);
        EXPECT_EQ(after.find("is not available in this build yet"), std::string::npos) << after;
    }
}

TEST_F(Dispatch, ASynchronousCommandAnswersBeforeTheCallReturnsASpawnedOneAfter) {
    EXPECT_TRUE(start(app, "build_info").answered());

    // A handler registered in the core's table runs as the table says: rematch_all_sessions is spawned.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto thread_name = std::make_shared<std::string>();
    app_core::commands::register_commands({{"rematch_all_sessions", [released, thread_name](app_core::commands::Context&, const json&) {
                                                char name[16] = {};
                                                pthread_getname_np(pthread_self(), name, sizeof name);
                                                *thread_name = name;
                                                released.wait_for(std::chrono::seconds(60));
                                                return app_core::commands::Answer(app_core::commands::Value(nlohmann::ordered_json{{"sessions_scanned", 0}}));
                                            }}});
    const PendingCall spawned = start(app, "rematch_all_sessions");
    EXPECT_FALSE(spawned.answered());
    release->set_value();
    EXPECT_EQ(spawned.wait(), R"({"sessions_scanned":0})");
    EXPECT_EQ(*thread_name, "tamsu-blocking");
    EXPECT_TRUE(command_available(*find_command("rematch_all_sessions")));
}

TEST_F(Dispatch, ArgumentErrorsAreJsonStringsInTheReadersForm) {
    const auto type_error = jsonrec::read_ipc<std::string>(json(5)).error();
    const struct {
        std::string name, args, expected;
    } cases[] = {
        {"set_active_asr_model", "{}",
         "invalid args `id` for command `set_active_asr_model`: command set_active_asr_model missing required key id"},
        {"set_active_asr_model", R"({"id":5})", "invalid args `id` for command `set_active_asr_model`: " + type_error},
        {"open_external", R"({"url":null})", "invalid args `url` for command `open_external`: " + jsonrec::read_ipc<std::string>(json(nullptr)).error()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args);
        EXPECT_EQ(run(app, c.name, c.args), "error: " + json(c.expected).dump());
    }
}

TEST_F(Dispatch, ARecordArgumentOfTheWrongShapeGetsTheReadersError) {
    // The machine record keeps keys it does not know, so its reader takes only the object form.
    const auto reason = jsonrec::read_ipc<records::MachineSettings>(json::parse("[null,null]")).error();
    EXPECT_EQ(reason, "invalid type: sequence, expected struct MachineSettings");
    EXPECT_EQ(run(app, "update_machine_settings", R"({"settings":[null,null]})"),
              "error: " + json("invalid args `settings` for command `update_machine_settings`: " + reason).dump());
}

TEST_F(Dispatch, UnknownExtraKeysAreIgnored) {
    const std::string answer = run(app, "set_active_asr_model", R"({"id":"no-such-model","extra":{"x":1}})");
    EXPECT_NE(answer.find(R"("message":"config: unknown ASR model no-such-model")"), std::string::npos) << answer;
}

TEST_F(Dispatch, KeyedArgumentsRejectABytesPayload) {
    // dedup and transcribe read their record by hand and are spawned; the text is the same.
    for (std::string name : {"set_active_asr_model", "dedup", "transcribe"}) {
        const std::string key = name == "set_active_asr_model" ? "id" : "req";
        PendingCall pending = start(app, name, "\x01\x02", true);
        EXPECT_EQ(pending.wait(), "error: " + json("invalid args `" + key + "` for command `" + name + "`: command " + name +
                                                  " expected a value for key " + key + " but the IPC call used a bytes payload")
                                                 .dump());
    }
    // A command without arguments does not look at the payload.
    EXPECT_EQ(start(app, "eula_status", "\x01", true).wait().substr(0, 6) == "error:", false);
}

// The parsed value would keep the later of two equal keys; the reader refuses them as it does in a
// file, naming the argument that holds them, at any depth inside it.
TEST_F(Dispatch, AKeyRepeatedInsideAnArgumentIsRefused) {
    const struct {
        std::string name, args, key, field;
    } cases[] = {
        {"create_tag", R"({"req":{"name":"a","name":"b","color_hex":"#abc"}})", "req", "name"},
        {"create_tag", R"({"req":{"name":"a","color_hex":"#abc","x":{"y":1,"y":2}}})", "req", "y"},
        {"create_tag", R"({"other":[{"k":1}],"req":[{"k":1,"k":2}]})", "req", "k"},
        {"set_active_asr_model", R"({"id":"m","extra":{"a":1,"a":1}})", "extra", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run(app, c.name, c.args),
                  "error: " + json("invalid args `" + c.key + "` for command `" + c.name + "`: duplicate field `" + c.field + "`").dump());
    }
    EXPECT_FALSE(std::filesystem::exists(profile / "tags.json"));
    // Equal keys in different objects are no repeat; a repeated top-level key is the parser's affair.
    EXPECT_NE(run(app, "create_tag", R"({"req":{"name":"a","color_hex":"#abc","x":{"name":1}}})").substr(0, 6), "error:");
}

// A page may send a body of millions of nested brackets; the parsed tree would be copied and
// written out level by level until the stack ran out. Past the readers' budget the argument is
// refused, naming the member that holds it, and the program goes on answering.
TEST_F(Dispatch, AnArgumentNestedPastTheBudgetIsRefusedWithoutParsingIt) {
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    const struct {
        std::string name, args, answer;
    } cases[] = {
        {"set_active_asr_model", R"({"id":)" + nested(1'000'000) + "}",
         "invalid args `id` for command `set_active_asr_model`: recursion limit exceeded"},
        {"set_active_asr_model", R"({"id":"m","extra":{"a":)" + nested(200) + "}}",
         "invalid args `extra` for command `set_active_asr_model`: recursion limit exceeded"},
        {"eula_status", nested(1'000'000), "invalid arguments of eula_status: recursion limit exceeded"},
        // The depth is answered even when a repeated key came first.
        {"set_active_asr_model", R"({"extra":{"a":1,"a":2},"id":)" + nested(300) + "}",
         "invalid args `id` for command `set_active_asr_model`: recursion limit exceeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.substr(0, 40));
        EXPECT_EQ(run(app, c.name, c.args), "error: " + json(c.answer).dump());
    }
    // Within the budget an unknown member is still ignored.
    const std::string answer = run(app, "set_active_asr_model", R"({"id":"no-such-model","extra":)" + nested(100) + "}");
    EXPECT_NE(answer.find(R"("message":"config: unknown ASR model no-such-model")"), std::string::npos) << answer;
}

TEST(DispatchState, StateThatWasNeverManagedIsRejectedInTheTwoForms) {
    AppHandle bare;
    EXPECT_EQ(run(bare, "list_asr_models"),
              "error: " + json("state not managed for field `state` on command `list_asr_models`. You must call `.manage()` before using this command").dump());
    EXPECT_EQ(run(bare, "recordings_stats"), "error: " + json("state() called before manage() for app_core::state::AppState").dump());
}

TEST_F(Dispatch, FailuresAnswerTheErrorObjectAndLogAtTheVariantsLevel) {
    testing_support::LogLines log(logging::Level::Info);
    const json config = json::parse(run(app, "set_active_asr_model", R"({"id":"nope"})").substr(7));
    EXPECT_EQ(config["kind"], "Config");
    EXPECT_EQ(config["code"], "TAMSU-E014");
    EXPECT_EQ(config["message"], "config: unknown ASR model nope");
    EXPECT_EQ(config["friendly"], "unknown ASR model nope");
    EXPECT_EQ(log.matching("command error").size(), 1u);
    EXPECT_TRUE(log.contains("WARN app_core::error command error [TAMSU-E014] config: unknown ASR model nope"));

    log.clear();
    const json locked = json::parse(run(app, "list_providers").substr(7));
    EXPECT_EQ(locked["kind"], "VaultLocked");
    EXPECT_TRUE(log.matching("command error").empty());

    testing_support::LogLines debug(logging::Level::Debug);
    run(app, "list_providers");
    EXPECT_TRUE(debug.contains("DEBUG app_core::error command error [TAMSU-E017] vault is locked"));
}

TEST_F(Dispatch, ACommandWithoutAResultAnswersNull) { EXPECT_EQ(run(app, "lock_vault"), "null"); }

TEST_F(Dispatch, AHandlerThatEndsWithoutAnsweringStillAnswersThePage) {
    testing_support::LogLines log(logging::Level::Info);
    app_core::commands::register_commands({{"workflow_history_read", [](app_core::commands::Context&, const json&) -> app_core::commands::Answer {
                                                throw std::runtime_error("boom");
                                            }}});
    EXPECT_EQ(run(app, "workflow_history_read"), "error: " + json("command workflow_history_read dropped without an answer").dump());
    EXPECT_TRUE(log.contains("ERROR tamsu_app command workflow_history_read dropped without an answer"));

    // A spawned task's failure is its join error.
    app_core::commands::register_commands({{"qa_ask_stream", [](app_core::commands::Context&, const json&) -> app_core::commands::Answer {
                                                throw std::runtime_error("boom");
                                            }}});
    const json joined = json::parse(run(app, "qa_ask_stream").substr(7));
    EXPECT_EQ(joined["message"], "config: qa_ask_stream task failed: boom");
    // A profile move names its task in words.
    app_core::commands::register_commands({{"move_profile", [](app_core::commands::Context&, const json&) -> app_core::commands::Answer {
                                                throw std::runtime_error("boom");
                                            }}});
    EXPECT_EQ(json::parse(run(app, "move_profile").substr(7))["message"], "config: move profile task failed: boom");
}

TEST_F(Dispatch, AHandlesEndWaitsForTheTaskRunningWithIt) {
    // A spawned task holds the handle while it runs: the handle's end must not free it under the task.
    auto handle = std::make_unique<AppHandle>();
    handle->manage(std::make_shared<app_core::state::AppState>(profile.path(), app_core::settings::MachineScope{"dispatch-test", {}}));
    handle->manage(std::make_shared<app_core::state::VaultState>());
    const auto gate = handle->job_gate();
    struct Seen {
        std::atomic<bool> entered{false}, ended{false}, ended_under_the_task{false};
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
    };
    auto seen = std::make_shared<Seen>();
    app_core::commands::register_commands({{"rematch_all_sessions", [seen](app_core::commands::Context& ctx, const json&) {
                                                seen->entered = true;
                                                seen->released.wait();
                                                seen->ended_under_the_task = seen->ended.load();
                                                (void)ctx.bus.emit("dispatch-test", "null");
                                                return app_core::commands::Answer(app_core::commands::Value(nullptr));
                                            }}});
    const PendingCall spawned = start(*handle, "rematch_all_sessions");
    ASSERT_TRUE(testing_support::eventually([&] { return seen->entered.load(); }));
    std::thread ender([&] {
        handle.reset();
        seen->ended = true;
    });
    // Once the end has begun, no new task gets a pass; the running one still holds its own.
    EXPECT_TRUE(testing_support::eventually([&] { return !JobGate::enter(gate); }));
    seen->release.set_value();
    ender.join();
    EXPECT_FALSE(seen->ended_under_the_task);
    EXPECT_EQ(spawned.wait(), "null");
}

TEST_F(Dispatch, ATaskThatFirstRunsAfterTheHandlesEndIsRefusedWithoutTouchingIt) {
    // Every runtime worker held, so the spawned command's coroutine cannot begin before the handle is gone.
    auto handle = std::make_unique<AppHandle>();
    handle->manage(std::make_shared<app_core::state::AppState>(profile.path(), app_core::settings::MachineScope{"dispatch-test", {}}));
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    auto held = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < tamsu_app::runtime::WORKER_THREADS; ++i)
        asio::post(tamsu_app::runtime::executor(), [released, held] {
            ++*held;
            released.wait();
        });
    ASSERT_TRUE(testing_support::eventually([&] { return held->load() == tamsu_app::runtime::WORKER_THREADS; }));
    auto ran = std::make_shared<std::atomic<bool>>(false);
    app_core::commands::register_commands({{"rematch_all_sessions", [ran](app_core::commands::Context&, const json&) {
                                                *ran = true;
                                                return app_core::commands::Answer(app_core::commands::Value(nullptr));
                                            }}});
    const PendingCall late = start(*handle, "rematch_all_sessions");
    handle.reset();
    release.set_value();
    const std::string answer = late.wait();
    ASSERT_TRUE(answer.starts_with("error: ")) << answer;
    EXPECT_EQ(json::parse(answer.substr(7))["message"], "config: rematch_all_sessions was not run: the program is ending");
    EXPECT_FALSE(ran->load());
}

}  // namespace
