#pragma once
// The event bus between the back end and everything that listens: the pages of the interface's
// windows (reached through a sink the desktop shell installs) and in-process listeners.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "background/hook.hpp"

namespace app_core::events {

using Delivery = std::expected<void, std::string>;

// The desktop shell's side: hands one event with its compact JSON payload to every open window.
class PageSink {
public:
    virtual ~PageSink() = default;
    virtual Delivery deliver(std::string_view event, std::string_view payload) = 0;
};

// An in-process listener gets the payload text; an exception it throws counts as a failed delivery.
using Listener = std::function<void(std::string_view payload)>;
using ListenerId = std::uint64_t;

class EventBus {
public:
    // Without a sink (before the shell exists, or in tools) events reach the listeners only.
    void set_page_sink(std::shared_ptr<PageSink> sink);
    ListenerId listen(std::string event, Listener listener);
    // Once it returns the listener is not running on any other thread, and never runs again.
    void unlisten(ListenerId id);

    // Pages first, then the listeners of that event; every one is tried and the first failure is
    // returned. Listeners run on the emitting thread, outside the bus's lock.
    Delivery emit(std::string_view event, std::string_view payload);

private:
    using ListenerHook = background::Hook<void(std::string_view)>;
    struct Entry {
        ListenerId id;
        std::string event;
        std::shared_ptr<ListenerHook> listener;
    };
    std::mutex mutex_;
    std::shared_ptr<PageSink> sink_;
    std::vector<Entry> listeners_;
    ListenerId next_id_ = 1;
};

}  // namespace app_core::events
