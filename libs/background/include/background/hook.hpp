#pragma once
// A function installed for a while (a test's fault hook, a log capture) and called from any thread.
// Replacing it waits until no other thread is still inside the function it replaces, so a hook that
// refers to its installer's frame is never running once that frame may be gone. A call made from inside
// the hook itself (a sink that logs) is not waited for by a replacement made on the same thread.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace background {

template <class Signature>
class Hook;

template <class R, class... A>
class Hook<R(A...)> {
public:
    using Fn = std::function<R(A...)>;

    // False while nothing is installed: lets the common path skip the lock.
    bool installed() const { return installed_.load(std::memory_order_acquire); }

    // Calls the installed function, or OTHERWISE when none is.
    template <class Otherwise>
    R call_or(Otherwise&& otherwise, A... args) const {
        if (!installed()) return otherwise(std::forward<A>(args)...);
        std::shared_ptr<Installed> held;
        {
            std::lock_guard lock(mutex_);
            held = current_;
            if (held) ++held->calls;
        }
        if (!held) return otherwise(std::forward<A>(args)...);
        Inside inside(held);
        return held->fn(std::forward<A>(args)...);
    }

    // Installs FN (an empty one removes the hook) and answers the one it replaced, once no other
    // thread runs that one any more.
    Fn exchange(Fn fn) {
        auto next = fn ? std::make_shared<Installed>(std::move(fn)) : nullptr;
        std::shared_ptr<Installed> previous;
        {
            std::lock_guard lock(mutex_);
            previous = std::exchange(current_, std::move(next));
            installed_.store(current_ != nullptr, std::memory_order_release);
        }
        if (!previous) return {};
        const int own = Inside::depth_of(previous.get());
        std::unique_lock lock(previous->mutex);
        previous->left.wait(lock, [&] { return previous->calls.load() == own; });
        // From inside the call, the function still runs: the caller gets a copy.
        if (own > 0) return previous->fn;
        return std::move(previous->fn);
    }

private:
    struct Installed {
        explicit Installed(Fn f) : fn(std::move(f)) {}
        Fn fn;
        std::atomic<int> calls{0};
        std::mutex mutex;
        std::condition_variable left;
    };

    // One call in progress on this thread; counted so a replacement from inside it does not wait for itself.
    class Inside {
    public:
        explicit Inside(const std::shared_ptr<Installed>& held) : held_(held) { stack().push_back(held_.get()); }
        ~Inside() {
            stack().pop_back();
            {
                std::lock_guard lock(held_->mutex);
                --held_->calls;
            }
            held_->left.notify_all();
        }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;

        static int depth_of(const Installed* hook) {
            int n = 0;
            for (const auto* h : stack()) n += h == hook ? 1 : 0;
            return n;
        }

    private:
        static std::vector<const Installed*>& stack() {
            thread_local std::vector<const Installed*> calls;
            return calls;
        }
        const std::shared_ptr<Installed>& held_;
    };

    mutable std::mutex mutex_;
    std::shared_ptr<Installed> current_;
    std::atomic<bool> installed_{false};
};

}  // namespace background
