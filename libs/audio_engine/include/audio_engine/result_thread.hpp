#pragma once
// A named thread whose result can be awaited with a bound. Everything the body touches must be owned by the
// body (shared pointers, copies): a thread that does not end in time is let go rather than waited for.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "audio_engine/engine_error.hpp"

namespace audio_engine {

class ResultThread {
public:
    using Body = std::function<EngineResult<void>()>;

    // Starts `body` on a thread whose kernel name is `kernel_name` (at most 15 bytes are kept). A body that
    // throws ends with Wasapi `panic_text`. When the system refuses the thread: Wasapi "<spawn_what>: <error>".
    static EngineResult<ResultThread> spawn(std::string kernel_name, std::string spawn_what, std::string panic_text,
                                            Body body);

    ResultThread() = default;
    ResultThread(ResultThread&&) noexcept = default;
    ResultThread& operator=(ResultThread&& other) noexcept;
    ~ResultThread();  // joins a thread that has ended; lets one that is still running go

    bool running() const { return thread_.joinable(); }
    // The body ended by throwing.
    bool panicked() const;
    // Waits at most `timeout` for the body to end; true when it has.
    bool wait_for(std::chrono::milliseconds timeout) const;
    // Waits for the body without a bound and answers its result.
    EngineResult<void> join();
    // Waits at most `timeout`; the result, or nothing when the thread is still running (it is let go).
    std::optional<EngineResult<void>> join_for(std::chrono::milliseconds timeout);

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ended;
        std::optional<EngineResult<void>> result;
        bool panicked = false;
    };
    void let_go();

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace audio_engine
