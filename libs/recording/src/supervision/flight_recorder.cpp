/*
 * Appends diagnostic records to a metrics file, one JSON object per line, without making the
 * recording threads wait for the disk. Each record_ method turns its arguments into named fields,
 * record_line() sorts and serialises them, and write_record() queues the finished line. A writer
 * thread started by open() takes lines from the queue until the sender is dropped or a write
 * fails. A recorder that is disabled, or whose file could not be opened, simply has no queue, and
 * every record call on it returns early. close() has to drop the sender before it joins the
 * writer.
 */
#include "recording/supervision/flight_recorder.hpp"

#include <algorithm>
#include <cmath>

#include <pthread.h>

#include "jsonrec/writer.hpp"
#include "logging/log.hpp"
#include "syncsafe/syncsafe.hpp"

namespace recording::flight_recorder {
namespace {

constexpr std::string_view kTarget = "recording::flight_recorder";

// Writes one FieldValue as JSON, with one overload per alternative of the variant. JSON has no NaN
// or infinity, so a double that is empty or not finite is written as null.
struct WriteValue {
    jsonrec::Writer& w;
    void operator()(std::nullptr_t) const { w.null(); }
    void operator()(bool v) const { w.boolean(v); }
    void operator()(std::int64_t v) const { w.i64(v); }
    void operator()(std::uint64_t v) const { w.u64(v); }
    void operator()(const std::optional<double>& v) const {
        if (v && std::isfinite(*v)) {
            w.f64(*v);
        } else {
            w.null();
        }
    }
    void operator()(const std::string& v) const { w.string(v); }
};

// Passes empty and non-finite values through unchanged; WriteValue turns them into null later.
FieldValue number(std::optional<double> v) { return v; }
FieldValue plain(float v) { return widened(v); }

// Owns the file and the receiving end for the whole life of the thread. recv() returns empty when
// the queue is over, which ends the loop and closes the file.
void write_lines(syncsafe::File file, audio_engine::Receiver<std::string> lines) {
    while (auto line = lines.recv()) {
        if (!file.write_all(*line)) break;  // the rest is lost without a word
    }
    (void)file.close();
}

}  // namespace

FieldValue widened(std::optional<float> v) {
    // Becomes null here already, whereas a finite float is widened exactly: 0.1f is stored as the
    // double 0.10000000149011612.
    if (!v || !std::isfinite(*v)) return nullptr;
    return std::optional<double>(static_cast<double>(*v));
}

// Takes the fields by value because it adds to them and sorts them. Fields b and a, for example,
// come out in the order a, b, kind, t_ms.
std::string record_line(std::int64_t t_ms, std::string_view kind, Fields fields) {
    // Appended after the caller's fields, so the stable sort puts a caller's own "t_ms" or "kind"
    // first and that one is kept.
    fields.emplace_back("t_ms", t_ms);
    fields.emplace_back("kind", std::string(kind));
    // Byte order of the keys; a key given twice keeps its first value.
    std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    jsonrec::Writer w(false);
    w.begin_object();
    // Points into fields, which must not change during the loop.
    const std::string* previous = nullptr;
    for (const auto& [key, value] : fields) {
        if (previous && *previous == key) continue;
        previous = &key;
        w.key(key);
        std::visit(WriteValue{w}, value);
    }
    w.end_object();
    std::string line = w.take();
    line.push_back('\n');
    return line;
}

// Always returns a recorder, never null, so callers need no separate path for disabled metrics.
// The members are set without locks because no other thread can hold the recorder yet.
std::shared_ptr<FlightRecorder> FlightRecorder::open(bool enabled, const std::filesystem::path& session_dir) {
    auto recorder = std::make_shared<FlightRecorder>();
    if (!enabled) return recorder;
    auto file = syncsafe::open_append(session_dir / kMetricsFile);
    if (!file) {
        logging::warn(kTarget, "flight recorder open failed ({}) \xe2\x80\x94 metrics disabled", file.error().message());
        return recorder;
    }
    auto [tx, rx] = audio_engine::channel<std::string>();
    recorder->queue_ = std::move(tx);
    recorder->writer_ = std::thread(write_lines, std::move(*file), std::move(rx));
    pthread_setname_np(recorder->writer_.native_handle(), "tamsu-flight");  // named before open returns
    return recorder;
}

FlightRecorder::~FlightRecorder() { close(); }

// Only a snapshot: close() may run right after it, which is why write_record() looks at the queue
// again under the lock.
bool FlightRecorder::enabled() const {
    std::lock_guard lock(queue_mutex_);
    return static_cast<bool>(queue_);
}

void FlightRecorder::close() {
    {
        std::lock_guard lock(queue_mutex_);
        // Drops the only sender, which lets recv() in the writer thread come to an end. Joining
        // first would wait forever.
        queue_ = {};
    }
    // A second mutex serialises the join, so two simultaneous close() calls cannot both join the
    // thread. The queue lock is already released, so record calls do not wait for the writer to
    // finish.
    std::lock_guard lock(writer_mutex_);
    if (writer_.joinable()) writer_.join();
}

void FlightRecorder::write_record(std::int64_t t_ms, std::string_view kind, Fields fields) {
    if (!enabled()) return;
    // Sorting and serialising happen before the lock is taken, so threads that record at the same
    // time hold each other up only for the send.
    std::string line = record_line(t_ms, kind, std::move(fields));  // built outside the lock
    std::lock_guard lock(queue_mutex_);
    if (queue_) queue_.send(std::move(line));
}

void FlightRecorder::record_session(std::string_view mic, std::uint32_t mic_source_id, std::string_view system,
                                    std::uint32_t sample_rate, std::optional<float> seed, bool mic_voice_processed) {
    // The check here and in the other record methods spares a disabled recorder the cost of
    // building the field list.
    if (!enabled()) return;
    write_record(0, "session",
                 {{"mic", std::string(mic)},
                  {"mic_source_id", std::uint64_t{mic_source_id}},
                  {"system", std::string(system)},
                  {"sample_rate", std::uint64_t{sample_rate}},
                  {"speech_env_min_seed", widened(seed)},
                  {"mic_voice_processed", mic_voice_processed}});
}

void FlightRecorder::record_mic_switch(std::uint32_t to_source_id, std::optional<float> seed, bool mic_voice_processed) {
    if (!enabled()) return;
    // This event and energy_gate receive no time from the caller and are written with t_ms -1,
    // which sets them apart from timed records; the session record uses 0.
    write_record(-1, "mic_switch",
                 {{"to_source_id", std::uint64_t{to_source_id}},
                  {"speech_env_min_seed", widened(seed)},
                  {"mic_voice_processed", mic_voice_processed}});
}

void FlightRecorder::record_energy_gate(std::uint32_t gate_version, std::optional<float> speech_dbfs,
                                        std::optional<float> residue_dbfs, std::optional<float> threshold_dbfs,
                                        std::uint64_t speech_windows, std::uint64_t residue_windows, bool applied,
                                        std::uint64_t dropped) {
    if (!enabled()) return;
    write_record(-1, "energy_gate",
                 {{"gate_version", std::uint64_t{gate_version}},
                  {"speech_dbfs", widened(speech_dbfs)},
                  {"residue_dbfs", widened(residue_dbfs)},
                  {"threshold_dbfs", widened(threshold_dbfs)},
                  {"speech_windows", speech_windows},
                  {"residue_windows", residue_windows},
                  {"applied", applied},
                  {"dropped", dropped}});
}

void FlightRecorder::record_segment_gate(std::int64_t t_ms, std::int64_t end_ms, std::optional<float> peak_dbfs,
                                         bool kept) {
    if (!enabled()) return;
    write_record(t_ms, "segment_gate", {{"end_ms", end_ms}, {"peak_dbfs", widened(peak_dbfs)}, {"kept", kept}});
}

void FlightRecorder::record_aec(std::int64_t t_ms, bool active, std::uint64_t underrun_frames,
                                std::optional<double> erl_db, std::optional<double> erle_db,
                                std::optional<double> residual_echo, std::optional<std::uint32_t> delay_ms) {
    if (!enabled()) return;
    // Starts as null, so the key is present in every aec record even when no delay is known.
    FieldValue delay = nullptr;
    if (delay_ms) delay = std::uint64_t{*delay_ms};
    write_record(t_ms, "aec",
                 {{"active", active},
                  {"underrun_frames", underrun_frames},
                  {"delay_ms", delay},
                  {"erl_db", number(erl_db)},
                  {"erle_db", number(erle_db)},
                  {"residual_echo", number(residual_echo)}});
}

void FlightRecorder::record_aec_probe(std::int64_t t_ms, std::int64_t offset, float ratio, bool applied) {
    if (!enabled()) return;
    write_record(t_ms, "aec_probe", {{"offset", offset}, {"ratio", plain(ratio)}, {"applied", applied}});
}

void FlightRecorder::record_clock(std::int64_t t_ms, std::uint64_t mic_ns, std::uint64_t system_ns,
                                  std::uint64_t mic_sample, std::uint64_t system_sample, std::int64_t base_samples,
                                  std::int64_t divergence_samples) {
    if (!enabled()) return;
    write_record(t_ms, "clock",
                 {{"mic_ns", mic_ns},
                  {"system_ns", system_ns},
                  {"mic_sample", mic_sample},
                  {"system_sample", system_sample},
                  {"base_samples", base_samples},
                  {"divergence_samples", divergence_samples}});
}

void FlightRecorder::record_agc(std::int64_t t_ms, std::string_view track, float gain, float env, float peak,
                                float env_min) {
    if (!enabled()) return;
    write_record(t_ms, "agc",
                 {{"track", std::string(track)},
                  {"gain", plain(gain)},
                  {"env", plain(env)},
                  {"peak", plain(peak)},
                  {"env_min", plain(env_min)}});
}

}  // namespace recording::flight_recorder
