#include "app_core/commands/common/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "app_core/commands/calendar/commands.hpp"
#include "app_core/commands/chapters/chapters.hpp"
#include "app_core/commands/integrations/commands.hpp"
#include "app_core/commands/library/commands.hpp"
#include "app_core/commands/llm_text/live_chat.hpp"
#include "app_core/commands/prompts/prompts.hpp"
#include "app_core/commands/pipeline/commands.hpp"
#include "app_core/commands/search/commands.hpp"
#include "app_core/commands/settings/settings.hpp"
#include "app_core/commands/summary/summary.hpp"
#include "app_core/commands/voiceprints/commands.hpp"
#include "app_core/commands/workflows/commands.hpp"
#include "app_core/commands/vault/commands.hpp"

namespace app_core::commands {
namespace {

std::vector<Command> vault_table() {
    std::vector<Command> out;
    for (const auto& c : vault::vault_commands()) {
        out.push_back({std::string(c.name), [run = c.run](Context& ctx, const nlohmann::json& args) -> Answer {
                           auto answer = run(ctx.app, ctx.vault, args);
                           if (!answer) return std::unexpected(answer.error());
                           return Value(std::move(*answer));
                       }});
    }
    return out;
}

struct Table {
    std::mutex mutex;
    std::vector<Command> commands;
    bool seeded = false;
};

Table& table() {
    static Table t;
    return t;
}

void add_locked(Table& t, std::vector<Command> commands) {
    for (auto& c : commands) {
        auto same = std::ranges::find(t.commands, c.name, &Command::name);
        if (same != t.commands.end())
            *same = std::move(c);
        else
            t.commands.push_back(std::move(c));
    }
}

// The built-in tables, added once before the first use.
Table& seeded() {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    if (!t.seeded) {
        t.seeded = true;
        std::vector<Command> registered = std::move(t.commands);
        t.commands.clear();
        add_locked(t, vault_table());
        add_locked(t, settings::settings_commands());
        add_locked(t, summary::summary_commands());
        add_locked(t, prompts::prompt_commands());
        add_locked(t, chapters::chapter_commands());
        add_locked(t, llm_text::live_chat_commands());
        add_locked(t, pipeline::pipeline_commands());
        add_locked(t, voiceprints::voiceprint_commands());
        add_locked(t, calendar::calendar_commands());
        add_locked(t, workflows::workflow_commands());
        add_locked(t, integrations::integration_commands());
        add_locked(t, library::tag_commands());
        add_locked(t, library::session_meta_commands());
        add_locked(t, search::search_commands());
        add_locked(t, std::move(registered));
    }
    return t;
}

}  // namespace

void register_commands(std::vector<Command> commands) {
    Table& t = seeded();
    std::lock_guard lock(t.mutex);
    add_locked(t, std::move(commands));
}

std::vector<std::string> command_names() {
    Table& t = seeded();
    std::lock_guard lock(t.mutex);
    std::vector<std::string> names;
    for (const auto& c : t.commands) names.push_back(c.name);
    std::ranges::sort(names);
    return names;
}

Answer run_command(std::string_view name, Context& ctx, const nlohmann::json& args) {
    Handler run;
    {
        Table& t = seeded();
        std::lock_guard lock(t.mutex);
        auto it = std::ranges::find(t.commands, name, &Command::name);
        if (it == t.commands.end()) return std::unexpected(nlohmann::json(fmt::format("unknown command `{}`", name)));
        run = it->run;
    }
    return run(ctx, args);
}

Handler find_handler(std::string_view name) {
    Table& t = seeded();
    std::lock_guard lock(t.mutex);
    auto it = std::ranges::find(t.commands, name, &Command::name);
    return it == t.commands.end() ? Handler() : it->run;
}

std::expected<const nlohmann::json*, nlohmann::json> find_arg(std::string_view command, const nlohmann::json& args, const char* key) {
    if (args.is_binary())
        return arg_error(command, key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
    auto it = args.is_object() ? args.find(key) : args.end();
    if (it == args.end()) return arg_error(command, key, fmt::format("command {} missing required key {}", command, key));
    return &*it;
}

std::unexpected<nlohmann::json> arg_error(std::string_view command, std::string_view arg, std::string_view reason) {
    return std::unexpected(nlohmann::json(fmt::format("invalid args `{}` for command `{}`: {}", arg, command, reason)));
}

Answer error_answer(const error::AppError& error) { return std::unexpected(error::serialize_command_error(error)); }

}  // namespace app_core::commands
