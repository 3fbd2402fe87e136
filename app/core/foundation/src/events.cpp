/*
 * Delivers named events to one optional page sink and to the listeners registered under that exact
 * name. The mutex guards the sink, the list and the id counter, but emit copies what it needs and
 * releases it before calling out, so a callback may register listeners or emit without blocking on
 * that mutex. Each listener sits in a shared hook, which lets unlisten empty it even after an emit
 * has copied the pointer.
 */
#include "app_core/events.hpp"

#include <exception>

namespace app_core::events {

void EventBus::set_page_sink(std::shared_ptr<PageSink> sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

ListenerId EventBus::listen(std::string event, Listener listener) {
    std::lock_guard lock(mutex_);
    const ListenerId id = next_id_++;
    auto hook = std::make_shared<ListenerHook>();
    hook->exchange(std::move(listener));
    listeners_.push_back({id, std::move(event), std::move(hook)});
    return id;
}

void EventBus::unlisten(ListenerId id) {
    std::vector<std::shared_ptr<ListenerHook>> removed;
    {
        std::lock_guard lock(mutex_);
        for (auto& e : listeners_)
            if (e.id == id) removed.push_back(e.listener);
        std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
    }
    // An emit on another thread may be inside the listener, or about to enter it.
    for (auto& hook : removed) (void)hook->exchange({});
}

Delivery EventBus::emit(std::string_view event, std::string_view payload) {
    std::shared_ptr<PageSink> sink;
    std::vector<std::shared_ptr<ListenerHook>> targets;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
        for (const auto& e : listeners_)
            if (e.event == event) targets.push_back(e.listener);
    }
    Delivery result;
    auto keep_first = [&](Delivery d) {
        // Only the first failure is kept; later ones are dropped, and delivery goes on to the
        // remaining listeners.
        if (!d && result) result = std::move(d);
    };
    // The page gets the event before the listeners do, so its failure is the one reported when
    // both fail.
    if (sink) keep_first(sink->deliver(event, payload));
    for (const auto& listener : targets) {
        try {
            // The empty function is the fallback for a hook that unlisten has emptied since the
            // targets were copied.
            listener->call_or([](std::string_view) {}, payload);
        } catch (const std::exception& e) {
            keep_first(std::unexpected(std::string("listener failed: ") + e.what()));
        } catch (...) {
            keep_first(std::unexpected(std::string("listener failed")));
        }
    }
    return result;
}

}  // namespace app_core::events
