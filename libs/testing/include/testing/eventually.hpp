#pragma once
// Waits, bounded, for a condition that another thread or process brings about.
#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

// True as soon as `done` holds; false when it still does not once `bound` has passed. The bound only
// guards against a hang: a sanitizer pass on a busy machine can take seconds over what is quick here.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace testing_support
