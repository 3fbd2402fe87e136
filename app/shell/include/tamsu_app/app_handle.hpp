#pragma once
// The application handle every command reaches its surroundings through: the desktop shell (events to
// the pages, restart), the event bus, and the managed state, registered once by type before the first
// command and shared for the life of the process.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

#include "app_core/events.hpp"
#include "tamsu_app/desktop_shell.hpp"

namespace tamsu_app {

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

private:
    DesktopShell* shell_;
    app_core::events::EventBus bus_;
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    std::function<bool()> recording_probe_;
    std::function<void()> previous_restart_hook_;
};

}  // namespace tamsu_app
