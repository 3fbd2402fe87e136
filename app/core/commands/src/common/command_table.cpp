/*
 * Finds a command's entry by name through an index computed at compile time. The static_asserts
 * stop the build when the table breaks a rule the lookup or the callers depend on. make_index then
 * groups the entries by name length, and find_command compares a name only with entries of its own
 * length.
 */
#include "app_core/commands/common/command_table.hpp"

#include <array>
#include <cstdint>

namespace app_core::commands {
namespace {

constexpr std::size_t count_sync() {
    std::size_t n = 0;
    for (const auto& e : COMMAND_TABLE) n += e.runs == Runs::Sync ? 1 : 0;
    return n;
}
// The length check also protects make_index, whose arrays have no slot for a name longer than
// LONGEST_COMMAND.
constexpr bool names_unique_and_in_bounds() {
    for (std::size_t i = 0; i < COMMAND_TABLE.size(); ++i) {
        const auto len = COMMAND_TABLE[i].name.size();
        if (len < SHORTEST_COMMAND || len > LONGEST_COMMAND) return false;
        for (std::size_t j = i + 1; j < COMMAND_TABLE.size(); ++j)
            if (COMMAND_TABLE[i].name == COMMAND_TABLE[j].name) return false;
    }
    return true;
}
// The recording's order is kept by a lane of spawned jobs; a synchronous command would bypass it.
constexpr bool recording_changes_are_spawned() {
    for (const auto& e : COMMAND_TABLE)
        if (e.changes_recording && e.runs != Runs::Spawned) return false;
    return true;
}
static_assert(count_sync() == 91, "91 synchronous commands, 58 spawned");
static_assert(names_unique_and_in_bounds());
static_assert(recording_changes_are_spawned());

// The entries grouped by name length: those of length L are order[start[L]] .. order[start[L + 1]].
struct LengthIndex {
    // Positions are kept in one byte, so COMMAND_COUNT must not exceed 255, the largest value that
    // start has to hold.
    std::array<std::uint8_t, COMMAND_COUNT> order{};
    std::array<std::uint8_t, LONGEST_COMMAND + 2> start{};
};

constexpr LengthIndex make_index() {
    LengthIndex index;
    std::array<std::size_t, LONGEST_COMMAND + 2> count{};
    // Lengths are counted one slot up, so the running sum leaves in count[L] the number of names
    // shorter than L. With lengths 4, 6, 4, count[5] is 2 and count[7] is 1; summed, length 4
    // starts at 0 and length 6 at 2.
    for (const auto& e : COMMAND_TABLE) ++count[e.name.size() + 1];
    for (std::size_t l = 1; l < count.size(); ++l) count[l] += count[l - 1];
    // The starts are saved first because the next loop advances count as it places entries.
    for (std::size_t l = 0; l < count.size(); ++l) index.start[l] = static_cast<std::uint8_t>(count[l]);
    for (std::size_t i = 0; i < COMMAND_TABLE.size(); ++i) index.order[count[COMMAND_TABLE[i].name.size()]++] = static_cast<std::uint8_t>(i);
    return index;
}
constexpr LengthIndex INDEX = make_index();

}  // namespace

std::span<const CommandEntry> command_table() { return COMMAND_TABLE; }

const CommandEntry* find_command(std::string_view name) {
    const std::size_t len = name.size();
    // Keeps both len and len + 1 inside the start array.
    if (len < SHORTEST_COMMAND || len > LONGEST_COMMAND) return nullptr;
    for (std::size_t k = INDEX.start[len]; k < INDEX.start[len + 1]; ++k) {
        const CommandEntry& e = COMMAND_TABLE[INDEX.order[k]];
        if (e.name == name) return &e;
    }
    return nullptr;
}

std::string_view runs_name(Runs runs) { return runs == Runs::Sync ? "sync" : "spawned"; }

}  // namespace app_core::commands
