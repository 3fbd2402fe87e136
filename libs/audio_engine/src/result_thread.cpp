/*
 * Runs a body on its own thread and keeps its outcome where a caller can wait for it with a time
 * limit. The thread and the handle share State through a shared_ptr, so a thread that is let go
 * can still publish its result after the handle is gone. The result is set once, under the mutex,
 * and its presence is what wait_for tests.
 */
#include "audio_engine/result_thread.hpp"

#include <system_error>

#include "audio_engine/thread_name.hpp"

namespace audio_engine {

EngineResult<ResultThread> ResultThread::spawn(std::string kernel_name, std::string spawn_what, std::string panic_text,
                                               Body body) {
    ResultThread t;
    t.state_ = std::make_shared<State>();
    try {
        t.thread_ = std::thread([state = t.state_, name = std::move(kernel_name), panic = std::move(panic_text),
                                 body = std::move(body)]() mutable {
            name_current_thread(name);
            std::optional<EngineResult<void>> result;
            bool panicked = false;
            try {
                result = body();
            } catch (...) {
                // An exception leaving a thread function would end the process, so it becomes an
                // ordinary error carrying the caller's text.
                result = std::unexpected(AudioEngineError::wasapi(panic));
                panicked = true;
            }
            // The body's captures go before the result is published, so a waiter that sees the result also
            // sees everything the body held released.
            body = nullptr;
            std::lock_guard lock(state->mutex);
            state->result = std::move(*result);
            state->panicked = panicked;
            state->ended.notify_all();
        });
    } catch (const std::system_error& e) {
        return std::unexpected(AudioEngineError::wasapi(fmt::format("{}: {}", spawn_what, e.what())));
    }
    return t;
}

ResultThread& ResultThread::operator=(ResultThread&& other) noexcept {
    if (this != &other) {
        let_go();
        state_ = std::move(other.state_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

ResultThread::~ResultThread() { let_go(); }

void ResultThread::let_go() {
    // Destroying or overwriting a joinable std::thread terminates the process, so it must be
    // joined or detached here. Joining is chosen only once the result is out, when the thread has
    // almost nothing left to do.
    if (!thread_.joinable()) return;
    if (wait_for(std::chrono::milliseconds(0)))
        thread_.join();
    else
        thread_.detach();
}

bool ResultThread::panicked() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->panicked;
}

bool ResultThread::wait_for(std::chrono::milliseconds timeout) const {
    // A handle without state has nothing to wait for and counts as ended.
    if (!state_) return true;
    std::unique_lock lock(state_->mutex);
    return state_->ended.wait_for(lock, timeout, [&] { return state_->result.has_value(); });
}

EngineResult<void> ResultThread::join() {
    if (thread_.joinable()) thread_.join();
    if (!state_ || !state_->result) return {};
    return *state_->result;
}

std::optional<EngineResult<void>> ResultThread::join_for(std::chrono::milliseconds timeout) {
    if (!wait_for(timeout)) {
        // On timeout the thread is normally detached and runs on; this handle can no longer join
        // it.
        let_go();
        return std::nullopt;
    }
    return join();
}

}  // namespace audio_engine
