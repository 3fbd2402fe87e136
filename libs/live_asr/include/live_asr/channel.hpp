#pragma once
// A multi-producer, single-consumer channel between coroutines of one runtime. Sending waits while the
// channel is full and fails once the receiver is gone; the receiver sees the end once every sender is gone
// and everything queued has been taken. Senders are copied, one per producer.
#include "live_asr/as_tuple.hpp"
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

namespace live_asr {

inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

namespace detail {
template <typename T>
struct AsyncChannelState {
    AsyncChannelState(const asio::any_io_executor& executor, std::size_t capacity) : channel(executor, capacity) {}
    explicit AsyncChannelState(std::size_t capacity)
        : own_context(std::make_shared<asio::io_context>()), channel(own_context->get_executor(), capacity) {}
    std::shared_ptr<asio::io_context> own_context;  // outlives the channel; never run
    asio::experimental::concurrent_channel<void(asio::error_code, T)> channel;
    std::mutex mutex;
    std::size_t senders = 0;
    bool senders_gone = false;
};
}  // namespace detail

template <typename T>
class AsyncReceiver;

template <typename T>
class AsyncSender {
public:
    AsyncSender() = default;
    AsyncSender(const AsyncSender& other) : state_(other.state_) { attach(); }
    AsyncSender(AsyncSender&& other) noexcept : state_(std::move(other.state_)) {}
    AsyncSender& operator=(AsyncSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~AsyncSender() { detach(); }

    // Waits for room; false when the receiver is gone or the wait was cancelled (the value is dropped).
    asio::awaitable<bool> send(T value) const {
        if (!state_) co_return false;
        const asio::error_code no_error;
        auto token = as_tuple(asio::use_awaitable);
        auto op = state_->channel.async_send(no_error, std::move(value), token);
        std::tuple<asio::error_code> result = co_await std::move(op);
        co_return !std::get<0>(result);
    }
    // Never waits: false when the channel is full or the receiver is gone.
    bool try_send(T value) const { return state_ && state_->channel.try_send(asio::error_code{}, std::move(value)); }
    explicit operator bool() const { return state_ != nullptr; }
    void reset() { detach(); }
    // Ends every waiting send and receive; what is queued stays for the receiver.
    void cancel_waiters() const {
        if (state_) state_->channel.cancel();
    }

private:
    template <typename U>
    friend std::pair<AsyncSender<U>, AsyncReceiver<U>> make_channel(const asio::any_io_executor&, std::size_t);
    template <typename U>
    friend std::pair<AsyncSender<U>, AsyncReceiver<U>> make_standalone_channel(std::size_t);
    explicit AsyncSender(std::shared_ptr<detail::AsyncChannelState<T>> s) : state_(std::move(s)) { attach(); }
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    // Closing would discard what is still queued, so the last sender closes only an empty channel; the
    // receiver otherwise finds senders_gone once it has drained the queue.
    void detach() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) {
                state_->senders_gone = true;
                if (!state_->channel.ready()) state_->channel.close();
            }
        }
        state_.reset();
    }
    std::shared_ptr<detail::AsyncChannelState<T>> state_;
};

template <typename T>
class AsyncReceiver {
public:
    AsyncReceiver() = default;
    AsyncReceiver(AsyncReceiver&&) noexcept = default;
    AsyncReceiver& operator=(AsyncReceiver&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    AsyncReceiver(const AsyncReceiver&) = delete;
    AsyncReceiver& operator=(const AsyncReceiver&) = delete;
    ~AsyncReceiver() { close(); }

    // The next value; nothing once every sender is gone and the queue is empty, or when cancelled.
    asio::awaitable<std::optional<T>> receive() {
        if (!state_) co_return std::nullopt;
        std::optional<T> got = try_take();
        if (got) co_return got;
        bool gone = false;
        {
            std::lock_guard lock(state_->mutex);
            gone = state_->senders_gone;
        }
        // Every send happened before the last sender left, so one more look sees all of them.
        if (gone) co_return try_take();
        auto token = as_tuple(asio::use_awaitable);
        auto op = state_->channel.async_receive(token);
        std::tuple<asio::error_code, T> result = co_await std::move(op);
        if (std::get<0>(result)) co_return std::nullopt;
        co_return std::optional<T>(std::move(std::get<1>(result)));
    }
    std::optional<T> try_take() {
        std::optional<T> got;
        if (!state_) return got;
        state_->channel.try_receive([&](asio::error_code ec, T value) {
            if (!ec) got = std::move(value);
        });
        return got;
    }
    explicit operator bool() const { return state_ != nullptr; }

private:
    template <typename U>
    friend std::pair<AsyncSender<U>, AsyncReceiver<U>> make_channel(const asio::any_io_executor&, std::size_t);
    template <typename U>
    friend std::pair<AsyncSender<U>, AsyncReceiver<U>> make_standalone_channel(std::size_t);
    explicit AsyncReceiver(std::shared_ptr<detail::AsyncChannelState<T>> s) : state_(std::move(s)) {}
    void close() {
        if (state_) state_->channel.close();
        state_.reset();
    }
    std::shared_ptr<detail::AsyncChannelState<T>> state_;
};

// `capacity` values may wait in the channel; kUnbounded for a channel whose sends never wait.
template <typename T>
std::pair<AsyncSender<T>, AsyncReceiver<T>> make_channel(const asio::any_io_executor& executor, std::size_t capacity) {
    auto state = std::make_shared<detail::AsyncChannelState<T>>(executor, capacity);
    return {AsyncSender<T>(state), AsyncReceiver<T>(state)};
}

// A channel that does not belong to a runtime, for an end that outlives it (read with try_take). Waiting
// senders resume on their own executors.
template <typename T>
std::pair<AsyncSender<T>, AsyncReceiver<T>> make_standalone_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::AsyncChannelState<T>>(capacity);
    return {AsyncSender<T>(state), AsyncReceiver<T>(state)};
}

}  // namespace live_asr
