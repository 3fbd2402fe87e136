#include "background/work.hpp"

#include <pthread.h>

#include <cstdio>
#include <map>
#include <system_error>
#include <thread>

namespace background {
namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable ended;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, std::string> running;  // by id, so the oldest come first

    Registry() {
        // A child forked while another thread held the lock would find it held for good; and the
        // parent's other threads, with their work, do not exist in the child.
        ::pthread_atfork([] { registry().mutex.lock(); }, [] { registry().mutex.unlock(); },
                         [] {
                             registry().running.clear();
                             registry().mutex.unlock();
                         });
    }
    static Registry& registry() {
        static auto* r = new Registry;  // outlives every piece of work, even one still ending at exit
        return *r;
    }
};

Registry& registry() { return Registry::registry(); }

}  // namespace

int Group::running() {
    std::lock_guard lock(mutex_);
    return running_;
}

bool Group::wait_idle(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, bound, [this] { return running_ == 0; });
}

void Group::begin() {
    std::lock_guard lock(mutex_);
    ++running_;
}

void Group::end() {
    {
        std::lock_guard lock(mutex_);
        --running_;
    }
    ended_.notify_all();
}

Ticket::Ticket(std::string_view what, Group* group) : group_(group) {
    auto& r = registry();
    {
        std::lock_guard lock(r.mutex);
        id_ = r.next_id++;
        r.running.emplace(id_, std::string(what));
    }
    if (group_) group_->begin();
}

Ticket::Ticket(Ticket&& other) noexcept : id_(other.id_), group_(other.group_) {
    other.id_ = 0;
    other.group_ = nullptr;
}

Ticket& Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        end();
        id_ = other.id_;
        group_ = other.group_;
        other.id_ = 0;
        other.group_ = nullptr;
    }
    return *this;
}

Ticket::~Ticket() { end(); }

void Ticket::end() {
    if (id_ == 0) return;
    // The group first: whoever waits for the whole process also sees the group's count settled.
    if (group_) group_->end();
    group_ = nullptr;
    auto& r = registry();
    {
        std::lock_guard lock(r.mutex);
        r.running.erase(id_);
    }
    id_ = 0;
    r.ended.notify_all();
}

bool start(std::string_view thread_name, std::move_only_function<void()> work, Group* group) {
    Ticket ticket(thread_name, group);
    std::string name(thread_name.substr(0, 15));
    try {
        std::thread([name = std::move(name), work = std::move(work), ticket = std::move(ticket)]() mutable {
            ::pthread_setname_np(::pthread_self(), name.c_str());
            work();
            work = nullptr;  // what the work held goes before it counts as ended
            ticket.end();
        }).detach();  // owned through its ticket: its group, a test's scope and the binary's exit wait for it
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

std::uint64_t mark() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.next_id;
}

bool wait_since(std::uint64_t mark, std::chrono::milliseconds bound) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    return r.ended.wait_for(lock, bound, [&] { return r.running.lower_bound(mark) == r.running.end(); });
}

std::vector<std::string> running_since(std::uint64_t mark) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> names;
    for (auto it = r.running.lower_bound(mark); it != r.running.end(); ++it) names.push_back(it->second);
    return names;
}

WaitAtEnd::~WaitAtEnd() { (void)wait(); }

bool WaitAtEnd::wait(std::chrono::milliseconds bound) {
    if (wait_since(mark_, bound)) return true;
    std::string names;
    for (const auto& n : running_since(mark_)) names += (names.empty() ? "" : ", ") + n;
    std::fprintf(stderr, "background work still running after %lld ms: %s\n", static_cast<long long>(bound.count()), names.c_str());
    return false;
}

}  // namespace background
