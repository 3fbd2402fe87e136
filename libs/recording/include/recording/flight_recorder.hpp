#pragma once
// The session's flight recorder (metrics.jsonl). The live pipeline that fills it is not built yet, so every
// recorder drops its records; the recorder already queues the ones it owns, so nothing changes on its side
// when the writer arrives.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace recording::flight_recorder {

class FlightRecorder {
public:
    // Never fails: a recorder that cannot write drops every record.
    static std::shared_ptr<FlightRecorder> open(bool enabled, const std::filesystem::path& session_dir);

    bool enabled() const { return false; }
    void record_session(std::string_view mic, std::uint32_t mic_source_id, std::string_view system,
                        std::uint32_t sample_rate, std::optional<float> seed, bool mic_voice_processed);
    void record_mic_switch(std::uint32_t to_source_id, std::optional<float> seed, bool mic_voice_processed);
};

}  // namespace recording::flight_recorder
