// The preview mic meter's commands and the live transcript reading.
#include "commands/call.hpp"
#include "tamsu_app/live_transcript.hpp"
#include "tamsu_app/mic_meter.hpp"

namespace tamsu_app::commands {

namespace core = app_core::commands;

Answer start_mic_meter(Call& call, const MeterArgs& args) {
    tamsu_app::start_mic_meter(call.app, args.request_id, args.source_id);
    return null_answer();
}

Answer stop_mic_meter(Call&, const RequestArgs& args) {
    tamsu_app::stop_mic_meter(args.value);
    return null_answer();
}

// A missing application state passes its error on as it is, while a reader's error goes through
// failure() first. The entries are moved out of the local result, so a long transcript is not
// copied.
Outcome<std::vector<LiveTranscriptEntry>> read_live_transcript(Call& call, const SessionArgs& args) {
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    auto entries = tamsu_app::read_live_transcript((*state)->profile_dir(), args.session_id);
    if (!entries) return failure(entries.error());
    return std::move(*entries);
}

}  // namespace tamsu_app::commands
