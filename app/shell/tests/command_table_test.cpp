#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app_core/commands/common/registry.hpp"
#include "tamsu_app/dispatcher.hpp"

namespace {

using tamsu_app::find_command;

TEST(CommandTable, Holds149NamesOnce91OfThemSynchronous) {
    const auto table = tamsu_app::command_table();
    ASSERT_EQ(table.size(), 149u);
    std::set<std::string_view> names;
    std::size_t sync = 0;
    for (const auto& e : table) {
        names.insert(e.name);
        sync += e.runs == tamsu_app::Runs::Sync ? 1 : 0;
    }
    EXPECT_EQ(names.size(), 149u);
    EXPECT_EQ(sync, 91u);
}

TEST(CommandTable, MatchesNamesExactlyByBytes) {
    const struct {
        std::string_view name;
        bool found;
    } cases[] = {
        {"dedup", true},
        {"session_speaker_sample_audio_bytes", true},
        {"Dedup", false},
        {"dedup ", false},
        {"dedu", false},
        {" dedup", false},
        {"", false},
        {"session_speaker_sample_audio_bytes_", false},
        {"plugin:event|listen", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        const auto* e = find_command(c.name);
        EXPECT_EQ(e != nullptr, c.found);
        if (e) {
            EXPECT_EQ(e->name, c.name);
        }
    }
    const std::string with_nul("dedup\0", 6);
    EXPECT_EQ(find_command(with_nul), nullptr);
}

TEST(CommandTable, FindsEveryEntryUnderItsOwnName) {
    for (const auto& e : tamsu_app::command_table()) EXPECT_EQ(find_command(std::string(e.name)), &e) << e.name;
}

// Availability is the handler's existence; every name of the surface has one in this build.
TEST(CommandTable, EveryEntryHasAHandler) {
    for (const auto& e : tamsu_app::command_table()) EXPECT_TRUE(tamsu_app::command_available(e)) << e.name << " has no handler";
}

// Each handler comes from the family the table names: app_core's families register their own
// commands once each and leave none of theirs without a handler (the shell's are checked as they compile).
TEST(CommandTable, TheFamiliesHandlersAreTheOnesItNames) {
    for (const auto& fault : app_core::commands::command_table_faults()) ADD_FAILURE() << fault;
}

// The check itself, on registrations that disagree with the table in each way it reports.
TEST(CommandTable, FaultsNameEachDisagreementWithTheTable) {
    using app_core::commands::CommandName;
    constexpr CommandName read_settings = "read_settings";
    constexpr CommandName dedup = "dedup";
    const app_core::commands::Registration registrations[] = {
        {"settings", &read_settings.entry()}, {"prompts", &read_settings.entry()}, {"settings", &dedup.entry()}};
    const auto faults = app_core::commands::command_table_faults(registrations);
    const auto line_of = [&](std::string_view name) {
        std::vector<std::string> lines;
        for (const auto& f : faults)
            if (f.starts_with(std::string(name) + ":")) lines.push_back(f);
        return lines;
    };
    EXPECT_EQ(line_of("read_settings"), (std::vector<std::string>{"read_settings: registered by both settings and prompts",
                                                                  "read_settings: registered by prompts, but the command table names settings"}));
    EXPECT_EQ(line_of("dedup"), (std::vector<std::string>{"dedup: registered by settings, but the command table names pipeline"}));
    EXPECT_EQ(line_of("write_settings"),
              (std::vector<std::string>{"write_settings: the command table names settings, which registers no handler for it"}));
    // The shell binds its own commands; none of them is missing from app_core's tables.
    EXPECT_TRUE(line_of("start_recording").empty());
}

// Only the recording's own commands wait for the ones sent before them.
TEST(CommandTable, NamesTheCommandsThatChangeTheRecording) {
    std::set<std::string_view> changing;
    for (const auto& e : tamsu_app::command_table())
        if (e.changes_recording) changing.insert(e.name);
    EXPECT_EQ(changing, (std::set<std::string_view>{"start_recording", "stop_recording", "cancel_recording", "pause_recording",
                                                   "resume_recording", "switch_recording_mic"}));
}

// The table is the one list of names: a handler registered under a name it lacks could never be called.
TEST(CommandTable, EveryRegisteredHandlerHasAnEntry) {
    for (const auto& name : app_core::commands::command_names())
        EXPECT_NE(find_command(name), nullptr) << name << " is registered but not in the command table";
}

}  // namespace
