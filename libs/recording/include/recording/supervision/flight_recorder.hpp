#pragma once
// The session's flight recorder: metrics.jsonl, one compact JSON line per record, members in byte order of
// their keys. Queueing never blocks and never fails; a writer thread of the recorder's own ("tamsu-flight")
// puts the lines into the file. The last holder's drop waits until everything queued is written.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "audio_engine/channel.hpp"

namespace recording::flight_recorder {

inline constexpr std::string_view kMetricsFile = "metrics.jsonl";

// A record's member value. A double that is absent or not finite is written null.
using FieldValue = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, std::optional<double>, std::string>;
using Fields = std::vector<std::pair<std::string, FieldValue>>;

// A 32-bit float widened to double (0.02f is written 0.019999999552965164); null when absent or not finite.
FieldValue widened(std::optional<float> v);

// The line for one record, LF included: "t_ms", "kind" and the fields, sorted by key.
std::string record_line(std::int64_t t_ms, std::string_view kind, Fields fields);

class FlightRecorder {
public:
    // Never fails: when disabled, or when the file cannot be opened (one warning), every record is dropped.
    static std::shared_ptr<FlightRecorder> open(bool enabled, const std::filesystem::path& session_dir);
    FlightRecorder() = default;  // disabled
    ~FlightRecorder();           // close()
    FlightRecorder(const FlightRecorder&) = delete;
    FlightRecorder& operator=(const FlightRecorder&) = delete;

    bool enabled() const;
    void write_record(std::int64_t t_ms, std::string_view kind, Fields fields);
    // Stops queueing and waits until the writer has written what was queued.
    void close();

    void record_session(std::string_view mic, std::uint32_t mic_source_id, std::string_view system,
                        std::uint32_t sample_rate, std::optional<float> seed, bool mic_voice_processed);
    void record_mic_switch(std::uint32_t to_source_id, std::optional<float> seed, bool mic_voice_processed);
    void record_energy_gate(std::uint32_t gate_version, std::optional<float> speech_dbfs,
                            std::optional<float> residue_dbfs, std::optional<float> threshold_dbfs,
                            std::uint64_t speech_windows, std::uint64_t residue_windows, bool applied,
                            std::uint64_t dropped);
    void record_segment_gate(std::int64_t t_ms, std::int64_t end_ms, std::optional<float> peak_dbfs, bool kept);
    void record_aec(std::int64_t t_ms, bool active, std::uint64_t underrun_frames, std::optional<double> erl_db,
                    std::optional<double> erle_db, std::optional<double> residual_echo,
                    std::optional<std::uint32_t> delay_ms);
    void record_aec_probe(std::int64_t t_ms, std::int64_t offset, float ratio, bool applied);
    void record_clock(std::int64_t t_ms, std::uint64_t mic_ns, std::uint64_t system_ns, std::uint64_t mic_sample,
                      std::uint64_t system_sample, std::int64_t base_samples, std::int64_t divergence_samples);
    void record_agc(std::int64_t t_ms, std::string_view track, float gain, float env, float peak, float env_min);

private:
    mutable std::mutex queue_mutex_;  // the sender is dropped by close() while other threads may queue
    audio_engine::Sender<std::string> queue_;
    std::mutex writer_mutex_;
    std::thread writer_;
};

}  // namespace recording::flight_recorder
