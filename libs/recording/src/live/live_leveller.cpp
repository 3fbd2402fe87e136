/*
 * Lifts quiet audio toward a target level using a smoothed peak envelope, and keeps a bounded,
 * mutex-guarded list of peaks by 100 ms bucket.
 */
#include "recording/live/live_leveller.hpp"

#include <algorithm>
#include <cmath>

#include "recording/live/live_consumer.hpp"
#include "recording/supervision/capture_health.hpp"

namespace recording::live_pipeline {

float peak_of(std::span<const std::int16_t> samples) { return static_cast<float>(frame_peak(samples)) / 32768.0f; }

float Leveller::level(std::span<std::int16_t> batch, float peak) {
    // The envelope rises fast and falls slowly: from 0.1, a peak of 0.5 moves it to 0.3.
    if (peak > 0.002f) env += (peak - env) * (peak > env ? 0.5f : 0.05f);
    const float gain = std::clamp(kLevellerTarget / std::max(env, 0.002f), 1.0f, 8.0f);
    // Written as a negation so that a NaN peak also leaves the batch untouched.
    if (!(gain > 1.0f && peak >= floor && env >= floor)) return 1.0f;
    for (auto& s : batch) s = static_cast<std::int16_t>(std::clamp(static_cast<float>(s) * gain, -32768.0f, 32767.0f));
    return gain;
}

void LevelHistory::record_peak(std::uint64_t t_ms, float peak) {
    const std::uint64_t bucket = t_ms / 100 * 100;
    std::lock_guard lock(mutex);
    if (!entries.empty() && entries.back().first == bucket) {
        auto& stored = entries.back().second;
        // No comparison with NaN is true, so a stored NaN needs its own test to be replaced.
        if (peak > stored || std::isnan(stored)) stored = peak;
        return;
    }
    entries.emplace_back(bucket, peak);
    if (entries.size() > kLevelHistoryEntries) entries.pop_front();
}

}  // namespace recording::live_pipeline
