#pragma once
// Truncating a session: everything recorded after a point of its timeline is deleted, the rest stays
// the same session.
#include <cstdint>
#include <string>
#include <string_view>

#include "app_core/commands/library/session_cut.hpp"
#include "app_core/commands/recording/recording.hpp"
#include "app_core/events.hpp"
#include "app_core/state.hpp"
#include "jsonrec/codec.hpp"

namespace app_core::commands::library {

struct TruncateOutcome {
    std::uint64_t chunks_removed = 0;  // chunks that started after the cut, dropped whole
    std::uint64_t chunks_kept = 0;     // the trimmed cut chunk included
    std::int64_t duration_seconds = 0; // end of the last kept chunk minus the session's creation
    bool operator==(const TruncateOutcome&) const = default;
};
// {"chunks_removed","chunks_kept","duration_seconds"}, compact.
std::string to_json(const TruncateOutcome& outcome);

// The core, holding the session's finalize guard throughout. The kept side is written first, then the
// cut chunk's heads replaced, then the far chunk folders deleted, so the manifest never names audio
// that is gone. Io "remove <folder>: <error>" and the errors of the cut machinery.
CutResult<TruncateOutcome> truncate_session_after(state::AppState& app, std::string_view session_id, std::uint64_t cut_ms);

// The command body: a session being recorded is refused, then the core, the integrity repair and
// "library:changed" "finalized". A failed core runs neither repair nor event.
CutResult<TruncateOutcome> truncate_session_command(state::AppState& app, state::VaultState& vault, events::EventBus& bus,
                                                    recording::ActiveRecordingHandle& active, std::string_view session_id,
                                                    std::uint64_t cut_ms);

}  // namespace app_core::commands::library

template <>
struct jsonrec::Record<app_core::commands::library::TruncateOutcome> {
    using T = app_core::commands::library::TruncateOutcome;
    static constexpr std::string_view name = "struct TruncateOutcome";
    static constexpr auto fields = std::make_tuple(field("chunks_removed", &T::chunks_removed), field("chunks_kept", &T::chunks_kept),
                                                   field("duration_seconds", &T::duration_seconds));
};
