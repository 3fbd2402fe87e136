#pragma once
// A shared stop flag for provider calls. Copies share one state: stopping any copy ends every call
// that carries it (an HTTP transfer within about 50 ms, a rate-limit wait at once).
#include <chrono>
#include <memory>

namespace providers_http {

class StopToken {
public:
    StopToken();
    void request_stop() const;
    bool stop_requested() const;
    // Sleeps up to `duration`; false when the token was stopped before or during the wait.
    bool sleep_for(std::chrono::milliseconds duration) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace providers_http
