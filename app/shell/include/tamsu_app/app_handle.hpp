#pragma once
// The application handle every command reaches its surroundings through: the desktop shell (events to
// the pages, restart), the event bus, and the managed state, registered once by type before the first
// command and shared for the life of the process.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>

#include "app_core/events.hpp"
#include "tamsu_app/desktop_shell.hpp"

namespace tamsu_app {

// Work that runs with a handle off the caller's thread (a command's task) takes a pass for its run. The
// handle's end refuses new passes and waits for the ones out, so no task runs on a handle that is gone;
// the gate outlives the handle, so a task that starts late can still ask it.
class JobGate {
public:
    class Pass {
    public:
        explicit Pass(std::shared_ptr<JobGate> gate) : gate_(std::move(gate)) {}
        Pass(Pass&&) noexcept = default;
        Pass& operator=(Pass&&) = delete;
        ~Pass();

    private:
        std::shared_ptr<JobGate> gate_;
    };

    // None once the handle's end has begun.
    static std::optional<Pass> enter(const std::shared_ptr<JobGate>& gate);
    void close_and_wait();

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t out_ = 0;
    bool closed_ = false;
};

class AppHandle {
public:
    // Events go to the pages of SHELL and restarts to it; without a shell, events reach only the bus's
    // listeners and a restart does nothing.
    explicit AppHandle(DesktopShell* shell = nullptr);
    ~AppHandle();
    AppHandle(const AppHandle&) = delete;
    AppHandle& operator=(const AppHandle&) = delete;

    DesktopShell* shell() const { return shell_; }
    app_core::events::EventBus& bus() { return bus_; }

    template <class T>
    void manage(std::shared_ptr<T> state) {
        std::lock_guard lock(mutex_);
        states_[std::type_index(typeid(T))] = std::move(state);
    }
    // Null when no state of this type was managed.
    template <class T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    // Whether a recording is held right now; false until the recording side sets a probe.
    void set_recording_probe(std::function<bool()> probe);
    bool recording_active() const;

    // The shell's restart: the program starts again and opens the profile bootstrap.json names.
    void restart();

    // What a task that outlives its caller asks before it touches this handle.
    std::shared_ptr<JobGate> job_gate() const { return gate_; }

private:
    DesktopShell* shell_;
    app_core::events::EventBus bus_;
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    std::function<bool()> recording_probe_;
    std::shared_ptr<JobGate> gate_ = std::make_shared<JobGate>();
};

}  // namespace tamsu_app
