#pragma once
// Drives one live engine run on a one-worker live runtime: a feeder sends the chunks, yielding to the
// engine after each one (so a chunk is taken before the next arrives unless the engine is decoding),
// then closes the audio; every event is collected until the run has resolved.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <future>
#include <string>
#include <span>
#include <utility>
#include <vector>

#include "live_asr/engine.hpp"
#include "live_asr/runtime.hpp"

namespace live_test {

struct RunOutput {
    live_asr::RunResult result = std::unexpected(std::string("did not finish"));
    std::vector<live_asr::LiveEvent> events;
};

// `chunks` 20 ms chunks of one constant sample value.
inline std::vector<live_asr::AudioChunk> level(std::size_t chunks, std::int16_t value) {
    return std::vector<live_asr::AudioChunk>(chunks, live_asr::AudioChunk(320, value));
}

// 20 ms chunks of the samples (16 kHz).
inline std::vector<live_asr::AudioChunk> chunks_of(const std::vector<std::int16_t>& samples, std::size_t per_chunk = 320) {
    std::vector<live_asr::AudioChunk> out;
    for (std::size_t at = 0; at < samples.size(); at += per_chunk)
        out.emplace_back(samples.begin() + static_cast<std::ptrdiff_t>(at),
                         samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), at + per_chunk)));
    return out;
}

// 20 ms chunks of stretches of speech and quiet, {speech ms, quiet ms} each: the speech a 200 Hz
// square wave well above the energy gate, the quiet digital silence.
inline std::vector<live_asr::AudioChunk> bursts(const std::vector<std::pair<std::int64_t, std::int64_t>>& stretches) {
    std::vector<std::int16_t> samples;
    for (const auto& [speech_ms, quiet_ms] : stretches) {
        for (std::int64_t i = 0; i < speech_ms * 16; ++i) samples.push_back((i / 40) % 2 ? 3000 : -3000);
        samples.resize(samples.size() + static_cast<std::size_t>(quiet_ms * 16), 0);
    }
    return chunks_of(samples);
}

// Where a decoder would put words in a window of `bursts` audio: one word of 400 ms at the start of
// each whole 500 ms of every loud stretch, window-relative {start, end} ms.
inline std::vector<std::pair<std::int64_t, std::int64_t>> word_spans(std::span<const float> samples) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    const std::int64_t frames = static_cast<std::int64_t>(samples.size() / 320);
    std::int64_t run = -1;
    for (std::int64_t f = 0; f <= frames; ++f) {
        bool loud = false;
        for (std::int64_t i = f * 320; f < frames && i < (f + 1) * 320 && !loud; ++i)
            loud = samples[static_cast<std::size_t>(i)] > 0.01f || samples[static_cast<std::size_t>(i)] < -0.01f;
        if (loud && run < 0) run = f * 20;
        if (!loud && run >= 0) {
            for (std::int64_t at = run; at + 400 <= f * 20; at += 500) out.emplace_back(at, at + 400);
            run = -1;
        }
    }
    return out;
}

// `pace`: the feeder waits that long after each chunk (real time), else it only yields.
inline RunOutput run_engine(const live_asr::LiveAsrEngine& engine, std::vector<live_asr::AudioChunk> chunks,
                            std::chrono::milliseconds pace = std::chrono::milliseconds(0),
                            std::chrono::seconds bound = std::chrono::seconds(120)) {
    live_asr::LiveRuntime runtime(1);
    auto executor = runtime.executor();
    auto [audio_tx, audio_rx] = live_asr::make_channel<live_asr::AudioChunk>(executor, live_asr::kUnbounded);
    auto [events_tx, events_rx] = live_asr::make_channel<live_asr::LiveEvent>(executor, live_asr::kEventCapacity);
    auto out = std::make_shared<RunOutput>();
    std::promise<void> done;
    auto finished = done.get_future();

    auto feed = [](live_asr::AudioSender tx, std::vector<live_asr::AudioChunk> chunks,
                   std::chrono::milliseconds pace) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        auto next_at = std::chrono::steady_clock::now();
        for (auto& c : chunks) {
            tx.try_send(std::move(c));
            if (pace.count() > 0) {
                next_at += pace;
                timer.expires_at(next_at);
                auto waiting = timer.async_wait(asio::use_awaitable);
                co_await std::move(waiting);
            } else {
                auto yielding = asio::post(asio::use_awaitable);
                co_await std::move(yielding);
            }
        }
    };
    auto collect = [](live_asr::EventReceiver rx, std::shared_ptr<RunOutput> out, std::promise<void> done) -> asio::awaitable<void> {
        for (;;) {
            auto next = rx.receive();
            std::optional<live_asr::LiveEvent> e = co_await std::move(next);
            if (!e) break;
            out->events.push_back(std::move(*e));
        }
        done.set_value();
    };
    auto drive = [](const live_asr::LiveAsrEngine& engine, live_asr::AudioReceiver rx, live_asr::EventSender tx,
                    std::shared_ptr<RunOutput> out) -> asio::awaitable<void> {
        auto running = engine.run(16000, std::move(rx), std::move(tx));
        out->result = co_await std::move(running);
    };
    asio::co_spawn(executor, collect(std::move(events_rx), out, std::move(done)), asio::detached);
    asio::co_spawn(executor, drive(engine, std::move(audio_rx), std::move(events_tx), out), asio::detached);
    asio::co_spawn(executor, feed(std::move(audio_tx), std::move(chunks), pace), asio::detached);
    const bool ended = finished.wait_for(bound) == std::future_status::ready;
    runtime.shutdown(std::chrono::seconds(10));
    if (!ended) out->result = std::unexpected(std::string("run did not finish in time"));
    return std::move(*out);
}

template <typename V>
std::vector<const V*> events_of(const RunOutput& run) {
    std::vector<const V*> out;
    for (const auto& e : run.events)
        if (const auto* v = std::get_if<V>(&e.value)) out.push_back(v);
    return out;
}

// The run's interim, final and error events as "I:text@start-end", "F:text@start-end" and "E:message".
inline std::vector<std::string> described(const RunOutput& run) {
    std::vector<std::string> out;
    for (const auto& ev : run.events) {
        if (const auto* i = std::get_if<live_asr::LiveEvent::Interim>(&ev.value))
            out.push_back("I:" + i->segment.text + "@" + std::to_string(i->segment.start_ms) + "-" + std::to_string(i->segment.end_ms));
        if (const auto* f = std::get_if<live_asr::LiveEvent::Final>(&ev.value))
            out.push_back("F:" + f->segment.text + "@" + std::to_string(f->segment.start_ms) + "-" + std::to_string(f->segment.end_ms));
        if (const auto* e = std::get_if<live_asr::LiveEvent::Error>(&ev.value)) out.push_back("E:" + e->message);
    }
    return out;
}

// The finals alone, described as above.
inline std::vector<std::string> finals_described(const RunOutput& run) {
    auto out = described(run);
    std::erase_if(out, [](const std::string& s) { return !s.starts_with("F:"); });
    return out;
}

}  // namespace live_test
