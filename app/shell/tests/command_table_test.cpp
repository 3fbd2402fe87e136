#include <gtest/gtest.h>

#include <set>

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
