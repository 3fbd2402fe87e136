#pragma once
// Splitting a session in two at a point of its timeline: everything recorded after the point becomes
// a new session "tamsu-<its start second>", the source keeps what lies before.
#include <cstdint>
#include <string>
#include <string_view>

#include "app_core/commands/library/session_cut.hpp"
#include "app_core/commands/recording/recording.hpp"
#include "app_core/events.hpp"
#include "app_core/state.hpp"
#include "jsonrec/codec.hpp"

namespace app_core::commands::library {

struct SplitOutcome {
    std::string new_session_id;
    std::uint64_t chunks_moved = 0;  // chunks of the new session, the cut chunk's tail piece included
    std::uint64_t chunks_kept = 0;   // chunks left in the source, the trimmed cut chunk included
    bool operator==(const SplitOutcome&) const = default;
};
// {"new_session_id","chunks_moved","chunks_kept"}, compact.
std::string to_json(const SplitOutcome& outcome);

// The longest tail in whole seconds at RATE; 0 without tails.
std::uint64_t tail_duration_seconds(const CutTails& tails, std::uint32_t rate);

// The core, holding the session's finalize guard throughout (Config "finalize already running for
// <id>"). Until the source itself is first changed a failure undoes the split: the moved chunk folders
// go back and the new folder is removed, leaving the source as it was. Config "nothing recorded after
// that point", "session <new id> already exists", "uuid: <error>", Io "create …", "move … -> …: …",
// "write …", and the errors of the cut machinery.
CutResult<SplitOutcome> split_session_at(state::AppState& app, std::string_view session_id, std::uint64_t cut_ms);

// The command body: a session being recorded is refused (Config "session <id> is being recorded"),
// then the core, the integrity repair of the source and of the new session, and "library:changed"
// "finalized" for each, the source first. A failed core runs neither repair nor event.
CutResult<SplitOutcome> split_session_command(state::AppState& app, state::VaultState& vault, events::EventBus& bus,
                                              recording::ActiveRecordingHandle& active, std::string_view session_id, std::uint64_t cut_ms);

}  // namespace app_core::commands::library

template <>
struct jsonrec::Record<app_core::commands::library::SplitOutcome> {
    using T = app_core::commands::library::SplitOutcome;
    static constexpr std::string_view name = "struct SplitOutcome";
    static constexpr auto fields = std::make_tuple(field("new_session_id", &T::new_session_id), field("chunks_moved", &T::chunks_moved),
                                                   field("chunks_kept", &T::chunks_kept));
};
