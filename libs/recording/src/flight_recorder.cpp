/*
 * Accepts recording metrics and drops them. open() logs a debug line when metrics were asked for
 * and returns an object either way, so callers can record without testing for null.
 */
#include "recording/flight_recorder.hpp"

#include "logging/log.hpp"

namespace recording::flight_recorder {

std::shared_ptr<FlightRecorder> FlightRecorder::open(bool enabled, const std::filesystem::path& session_dir) {
    if (enabled)
        logging::debug("recording::flight_recorder", "metrics for {} are not recorded by this build",
                       session_dir.string());
    return std::make_shared<FlightRecorder>();
}

void FlightRecorder::record_session(std::string_view, std::uint32_t, std::string_view, std::uint32_t,
                                    std::optional<float>, bool) {}
void FlightRecorder::record_mic_switch(std::uint32_t, std::optional<float>, bool) {}

}  // namespace recording::flight_recorder
