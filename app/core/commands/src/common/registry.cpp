/*
 * Holds the handler, argument shape and answer shape of each command and runs commands by name.
 * The state is one Table, built on first use from the FAMILIES functions and indexed by an entry's
 * position in COMMAND_TABLE. Building it also compares what the families registered with what the
 * command table says and keeps the differences as fault texts. register_commands can replace
 * handlers later, so reads of handlers and shapes go through the table's mutex.
 */
#include "app_core/commands/common/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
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

// Vault commands take the app and vault states instead of a Context, so each is wrapped in a
// lambda that unpacks the Context and turns the result into an Answer.
std::vector<Command> vault_table() {
    std::vector<Command> out;
    for (const auto& c : vault::vault_commands()) {
        // run is copied into the lambda because the wrapper outlives the list that c belongs to.
        Command command{c.name, [run = c.run](Context& ctx, const nlohmann::json& args) -> Answer {
                            auto answer = run(ctx.app, ctx.vault, args);
                            if (!answer) return std::unexpected(answer.error());
                            return Value(std::move(*answer));
                        }};
        command.args = c.args;
        command.answer = c.answer;
        out.push_back(std::move(command));
    }
    return out;
}

// Each family's table under the folder that implements it, as the command table names it.
struct FamilyTable {
    std::string_view family;
    std::vector<Command> (*commands)();
};
// A family may have several rows, as library does; their commands are registered under the same
// name.
constexpr FamilyTable FAMILIES[] = {
    {"vault", vault_table},
    {"settings", settings::settings_commands},
    {"summary", summary::summary_commands},
    {"prompts", prompts::prompt_commands},
    {"chapters", chapters::chapter_commands},
    {"llm_text", llm_text::live_chat_commands},
    {"pipeline", pipeline::pipeline_commands},
    {"voiceprints", voiceprints::voiceprint_commands},
    {"calendar", calendar::calendar_commands},
    {"workflows", workflows::workflow_commands},
    {"integrations", integrations::integration_commands},
    {"library", library::tag_commands},
    {"library", library::session_meta_commands},
    {"search", search::search_commands},
};

// One handler per entry of the command table, in its order, filled from the families' tables at the first use.
struct Table {
    // Guards the three arrays. faults is written only by the constructor and is therefore read
    // without the lock.
    std::mutex mutex;
    std::array<Handler, COMMAND_COUNT> handlers;
    std::array<ArgsShape, COMMAND_COUNT> shapes{};
    std::array<AnswerShape, COMMAND_COUNT> answers{};
    std::vector<std::string> faults;
    Table();
};

// Works by pointer distance, so the argument must refer to an element of COMMAND_TABLE itself. A
// copy of an entry would give a meaningless index.
std::size_t slot_of(const CommandEntry& entry) { return static_cast<std::size_t>(&entry - COMMAND_TABLE.data()); }

Table::Table() {
    std::vector<Registration> registrations;
    for (const auto& [family, commands] : FAMILIES) {
        for (auto& c : commands()) {
            registrations.push_back({family, &c.name.entry()});
            // If two families claim one entry, the later row of FAMILIES wins here, and the clash
            // shows up only in faults.
            handlers[slot_of(c.name.entry())] = std::move(c.run);
            shapes[slot_of(c.name.entry())] = c.args;
            answers[slot_of(c.name.entry())] = c.answer;
        }
    }
    faults = command_table_faults(registrations);
}

// The language builds a function-local static once even when threads race to the first call, so no
// lock is needed around the construction.
Table& seeded() {
    static Table t;
    return t;
}

}  // namespace

void register_commands(std::vector<Command> commands) {
    Table& t = seeded();
    std::lock_guard lock(t.mutex);
    for (auto& c : commands) {
        // The handler is replaced unconditionally, unlike the shapes below. An empty one would
        // take the command out of command_names and make it unknown to run_command.
        t.handlers[slot_of(c.name.entry())] = std::move(c.run);
        // A stand-in that reads its own arguments leaves the shape the family declared.
        if (c.args) t.shapes[slot_of(c.name.entry())] = c.args;
        if (c.answer) t.answers[slot_of(c.name.entry())] = c.answer;
    }
}

std::vector<std::string> command_names() {
    Table& t = seeded();
    std::lock_guard lock(t.mutex);
    std::vector<std::string> names;
    for (const auto& entry : COMMAND_TABLE)
        if (t.handlers[slot_of(entry)]) names.emplace_back(entry.name);
    std::ranges::sort(names);
    return names;
}

// A name outside the table and an entry without a handler give the same unknown-command error.
Answer run_command(std::string_view name, Context& ctx, const nlohmann::json& args) {
    const CommandEntry* entry = find_command(name);
    Handler run = entry ? find_handler(*entry) : Handler();
    if (!run) return std::unexpected(nlohmann::json(fmt::format("unknown command `{}`", name)));
    return run(ctx, args);
}

// Returns a copy, so the lock is released before the handler runs. A handler can thus take a long
// time or call the registry again without blocking on the mutex, which is not recursive.
Handler find_handler(const CommandEntry& entry) {
    Table& t = seeded();
    std::lock_guard lock(t.mutex);
    return t.handlers[slot_of(entry)];
}

ArgsShape find_args_shape(const CommandEntry& entry) {
    Table& t = seeded();
    std::lock_guard lock(t.mutex);
    return t.shapes[slot_of(entry)];
}

AnswerShape find_answer_shape(const CommandEntry& entry) {
    Table& t = seeded();
    std::lock_guard lock(t.mutex);
    return t.answers[slot_of(entry)];
}

// Gives the faults found when the table was built; later calls of register_commands don't change
// them.
std::vector<std::string> command_table_faults() { return seeded().faults; }

// Reports three kinds of fault: an entry registered twice, one registered by another family than
// its own, and one nobody registered. Entries of SHELL_FAMILY are exempt from the last check.
std::vector<std::string> command_table_faults(std::span<const Registration> registrations) {
    std::vector<std::string> faults;
    std::array<std::string_view, COMMAND_COUNT> registered_by{};
    for (const auto& [family, entry] : registrations) {
        std::string_view& first = registered_by[slot_of(*entry)];
        if (!first.empty()) faults.push_back(fmt::format("{}: registered by both {} and {}", entry->name, first, family));
        if (entry->family != family)
            faults.push_back(fmt::format("{}: registered by {}, but the command table names {}", entry->name, family, entry->family));
        // Set even after a clash, so a third registration is reported against the second: a, b and
        // c give "both a and b", then "both b and c".
        first = family;
    }
    for (const auto& entry : COMMAND_TABLE)
        if (entry.family != SHELL_FAMILY && registered_by[slot_of(entry)].empty())
            faults.push_back(fmt::format("{}: the command table names {}, which registers no handler for it", entry.name, entry.family));
    return faults;
}

// The pointer returned on success points into args, so args must outlive its use. A key that is
// present with a null value counts as found.
std::expected<const nlohmann::json*, nlohmann::json> find_arg(std::string_view command, const nlohmann::json& args, std::string_view key) {
    if (args.is_binary())
        return arg_error(command, key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
    // Arguments that aren't an object take the end iterator and are reported as a missing key.
    auto it = args.is_object() ? args.find(key) : args.end();
    if (it == args.end()) return arg_error(command, key, fmt::format("command {} missing required key {}", command, key));
    return &*it;
}

std::unexpected<nlohmann::json> arg_error(std::string_view command, std::string_view arg, std::string_view reason) {
    return std::unexpected(nlohmann::json(fmt::format("invalid args `{}` for command `{}`: {}", arg, command, reason)));
}

// JSON held as text is parsed here on each call, and parse throws if the text is malformed. An
// alternative that is neither form of JSON becomes null.
nlohmann::ordered_json answer_value(const Value& value) {
    if (const auto* json = std::get_if<nlohmann::ordered_json>(&value)) return *json;
    if (const auto* text = std::get_if<JsonText>(&value)) return nlohmann::ordered_json::parse(text->text);
    return nullptr;
}

Answer error_answer(const error::AppError& error) { return failure(error); }

std::unexpected<nlohmann::ordered_json> failure(const error::AppError& error) { return std::unexpected(error::serialize_command_error(error)); }

}  // namespace app_core::commands
