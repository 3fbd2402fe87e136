// The preview mic meter's commands and the live transcript reading.
#include "commands/call.hpp"
#include "tamsu_app/live_transcript.hpp"
#include "tamsu_app/mic_meter.hpp"

namespace tamsu_app::commands {

namespace core = app_core::commands;

Answer start_mic_meter(Call& call, const nlohmann::json& args) {
    auto request_id = core::required_arg<std::string>(call.entry.name, args, "requestId");
    if (!request_id) return std::unexpected(request_id.error());
    auto source_id = core::required_arg<std::uint32_t>(call.entry.name, args, "sourceId");
    if (!source_id) return std::unexpected(source_id.error());
    tamsu_app::start_mic_meter(call.app, *request_id, *source_id);
    return null_answer();
}

Answer stop_mic_meter(Call& call, const nlohmann::json& args) {
    auto request_id = core::required_arg<std::string>(call.entry.name, args, "requestId");
    if (!request_id) return std::unexpected(request_id.error());
    tamsu_app::stop_mic_meter(*request_id);
    return null_answer();
}

Answer read_live_transcript(Call& call, const nlohmann::json& args) {
    auto session_id = core::required_arg<std::string>(call.entry.name, args, "sessionId");
    if (!session_id) return std::unexpected(session_id.error());
    auto state = call.app_state();
    if (!state) return std::unexpected(state.error());
    auto entries = tamsu_app::read_live_transcript((*state)->profile_dir(), *session_id);
    if (!entries) return core::error_answer(entries.error());
    return Value(ordered_json::parse(live_transcript_answer(*entries)));
}

}  // namespace tamsu_app::commands
