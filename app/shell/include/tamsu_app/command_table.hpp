#pragma once
// The command surface's 149 names: how each runs (inside the dispatch call, or spawned on the async
// runtime) and the family it belongs to. The table is data; whether this build has an entry's
// operation is whether a handler of its name exists (command_available, dispatcher.hpp).
#include <cstddef>
#include <span>
#include <string_view>

namespace tamsu_app {

enum class Runs { Sync, Spawned };

struct CommandEntry {
    std::string_view name;
    Runs runs;
    std::string_view family;
};

inline constexpr std::size_t COMMAND_COUNT = 149;
inline constexpr std::size_t SHORTEST_COMMAND = 5;   // dedup
inline constexpr std::size_t LONGEST_COMMAND = 34;   // session_speaker_sample_audio_bytes

std::span<const CommandEntry> command_table();
// The entry whose name equals NAME byte for byte; null otherwise. Allocates nothing.
const CommandEntry* find_command(std::string_view name);
std::string_view runs_name(Runs runs);  // "sync" or "spawned"

}  // namespace tamsu_app
