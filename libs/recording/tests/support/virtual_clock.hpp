#pragma once
// A virtual clock for the supervisor: time moves only when the supervisor waits or sleeps, and events
// arrive at scripted virtual times. Scripted actions (a wall-clock jump, a changed device list) run when
// virtual time reaches them. Past the end time the event channel reads as closed, which ends the run.
#include <chrono>
#include <deque>
#include <functional>
#include <variant>

#include "recording/supervision/supervisor.hpp"

namespace recording_test {

using namespace std::chrono_literals;
using Nanos = std::chrono::nanoseconds;

class VirtualClock final : public recording::supervisor::SupervisorClock {
public:
    using Action = std::function<void()>;

    explicit VirtualClock(Nanos end) : end_(end) {}

    void at(Nanos t, audio_engine::DeviceEvent e) { insert(t, std::move(e)); }
    void at(Nanos t, Action a) { insert(t, std::move(a)); }
    void jump_wall(Nanos d) { wall_offset_ += d; }
    Nanos elapsed() const { return t_; }

    recording::supervisor::MonoTime now() override { return mono_base() + t_; }
    recording::supervisor::WallTime wall_now() override {
        return recording::supervisor::WallTime(std::chrono::seconds(1'700'000'000)) +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(t_ + wall_offset_);
    }
    void sleep_for(Nanos d) override { t_ += d; }
    recording::supervisor::NextEvent wait_event(audio_engine::DeviceEventReceiver&, Nanos timeout) override {
        const Nanos deadline = t_ + timeout;
        while (!script_.empty() && script_.front().at <= deadline) {
            auto step = std::move(script_.front());
            script_.pop_front();
            t_ = std::max(t_, step.at);
            if (auto* action = std::get_if<Action>(&step.what)) {
                (*action)();
                continue;
            }
            return std::get<audio_engine::DeviceEvent>(std::move(step.what));
        }
        if (deadline > end_) return recording::supervisor::EventsClosed{};
        t_ = deadline;
        return recording::supervisor::EventTimeout{};
    }

    static recording::supervisor::MonoTime mono_base() {
        return recording::supervisor::MonoTime(std::chrono::hours(1000));
    }

private:
    struct Step {
        Nanos at;
        std::variant<audio_engine::DeviceEvent, Action> what;
    };
    void insert(Nanos t, std::variant<audio_engine::DeviceEvent, Action> what) {
        auto it = script_.begin();
        while (it != script_.end() && it->at <= t) ++it;
        script_.insert(it, Step{t, std::move(what)});
    }

    std::deque<Step> script_;
    Nanos t_{0};
    Nanos end_;
    Nanos wall_offset_{0};
};

}  // namespace recording_test
