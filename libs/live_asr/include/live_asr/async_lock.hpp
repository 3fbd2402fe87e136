#pragma once
// A one-permit lock that coroutines wait for without holding a thread, and a cell filled once by the
// first coroutine that needs it. Both may be shared by coroutines of any runtime; waiters are served
// in arrival order. A guard can be moved to a blocking thread and released there.
#include <asio/awaitable.hpp>
#include "live_asr/as_tuple.hpp"
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

namespace live_asr {

namespace detail {
// The permit is the one value the channel can hold: taking it is a send, giving it back a receive.
struct PermitState {
    asio::io_context never_run;  // the channel's own executor; waiters resume on theirs
    asio::experimental::concurrent_channel<void(asio::error_code, bool)> channel{never_run.get_executor(), 1};
};
}  // namespace detail

class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                state_ = std::exchange(other.state_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        explicit operator bool() const { return state_ != nullptr; }
        void release() {
            if (auto s = std::exchange(state_, nullptr)) s->channel.try_receive([](asio::error_code, bool) {});
        }

    private:
        friend class AsyncMutex;
        using State = detail::PermitState;
        explicit Guard(std::shared_ptr<State> s) : state_(std::move(s)) {}
        std::shared_ptr<State> state_;
    };

    AsyncMutex() : state_(std::make_shared<detail::PermitState>()) {}

    // Waits for the permit; an empty guard when the wait was cancelled.
    asio::awaitable<Guard> lock() const {
        auto token = as_tuple(asio::use_awaitable);
        auto op = state_->channel.async_send(asio::error_code{}, true, token);
        std::tuple<asio::error_code> result = co_await std::move(op);
        if (std::get<0>(result)) co_return Guard();
        co_return Guard(state_);
    }

private:
    std::shared_ptr<detail::PermitState> state_;
};

// Filled by the first initialiser that succeeds; one initialiser at a time, later callers wait and use
// its value. A failed initialisation leaves the cell empty for the next caller to try.
template <typename T>
class AsyncOnceCell {
public:
    using Value = std::shared_ptr<const T>;

    Value get() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    template <typename E>
    asio::awaitable<std::expected<Value, E>> get_or_try_init(std::function<asio::awaitable<std::expected<Value, E>>()> init) const {
        if (auto v = get()) co_return v;
        auto locking = state_->init.lock();
        AsyncMutex::Guard guard = co_await std::move(locking);
        if (auto v = get()) co_return v;
        auto running = init();
        std::expected<Value, E> made = co_await std::move(running);
        if (made && *made) {
            std::lock_guard lock(state_->mutex);
            state_->value = *made;
        }
        co_return made;
    }

private:
    struct State {
        AsyncMutex init;
        mutable std::mutex mutex;
        Value value;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace live_asr
