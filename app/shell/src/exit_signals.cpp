#include "tamsu_app/exit_signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

namespace tamsu_app::exit_signals {
namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

int pipe_fds[2] = {-1, -1};
// Set by the first signal and by disarm(); read in the handler, so lock-free.
std::atomic<bool> exiting{false};
static_assert(std::atomic<bool>::is_always_lock_free);

struct Target {
    std::mutex mutex;
    std::function<void()> request_exit;
};
Target& target() {
    // Leaked: the waiter thread may still run while static objects are destroyed.
    static Target* t = new Target();
    return *t;
}

void on_signal(int signo) {
    if (exiting.exchange(true)) ::_exit(128 + signo);
    const unsigned char byte = static_cast<unsigned char>(signo);
    const int saved = errno;
    (void)!::write(pipe_fds[1], &byte, 1);
    errno = saved;
}

void wait_for_signal() {
    pthread_setname_np(pthread_self(), WAITER_THREAD);
    unsigned char byte = 0;
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], &byte, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        return;  // the pipe is gone: nothing more will come
    }
    Target& t = target();
    std::lock_guard lock(t.mutex);
    // Before the application can exit by itself, or after its exit began, the signal ends the process.
    if (!t.request_exit) ::_exit(128 + byte);
    t.request_exit();
}

}  // namespace

bool install() {
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
        (void)target();  // made before any signal can need it
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int s : SIGNALS) sigaction(s, &action, nullptr);
        std::thread(wait_for_signal).detach();
        installed = true;
    });
    return installed;
}

void arm(std::function<void()> request_exit) {
    Target& t = target();
    std::lock_guard lock(t.mutex);
    t.request_exit = std::move(request_exit);
}

void disarm() {
    exiting.store(true);
    Target& t = target();
    std::lock_guard lock(t.mutex);
    t.request_exit = nullptr;
}

}  // namespace tamsu_app::exit_signals
