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
    listeners_.push_back({id, std::move(event), std::make_shared<Listener>(std::move(listener))});
    return id;
}

void EventBus::unlisten(ListenerId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
}

Delivery EventBus::emit(std::string_view event, std::string_view payload) {
    std::shared_ptr<PageSink> sink;
    std::vector<std::shared_ptr<Listener>> targets;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
        for (const auto& e : listeners_)
            if (e.event == event) targets.push_back(e.listener);
    }
    Delivery result;
    auto keep_first = [&](Delivery d) {
        if (!d && result) result = std::move(d);
    };
    if (sink) keep_first(sink->deliver(event, payload));
    for (const auto& listener : targets) {
        try {
            (*listener)(payload);
        } catch (const std::exception& e) {
            keep_first(std::unexpected(std::string("listener failed: ") + e.what()));
        } catch (...) {
            keep_first(std::unexpected(std::string("listener failed")));
        }
    }
    return result;
}

}  // namespace app_core::events
