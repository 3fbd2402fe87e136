#pragma once
// Work that outlives the call that started it: a removal of a deleted meeting's audio, a finalize run,
// a close of replaced files. Each piece counts from its start until it has ended and let go of what it
// held, in the process's count and in its group's, so that an exit, a test, and a hook a test installed
// (the file store's seam) can wait for it before what it uses goes away.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace background {

// One kind of work, waited for apart from the rest (finalize's runs, a recording's tasks).
class Group {
public:
    Group() = default;
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    int running();
    // True when none of the group's work was left within BOUND.
    bool wait_idle(std::chrono::milliseconds bound);

private:
    friend class Ticket;
    void begin();
    void end();

    std::mutex mutex_;
    std::condition_variable ended_;
    int running_ = 0;
};

// One piece of work, counted while the ticket lives; moved into whatever does the work.
class Ticket {
public:
    Ticket() = default;
    // WHAT names the work in a message about work still running. GROUP, if given, outlives the ticket.
    explicit Ticket(std::string_view what, Group* group = nullptr);
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

    // Ends the count now rather than at destruction.
    void end();

private:
    std::uint64_t id_ = 0;
    Group* group_ = nullptr;
};

// Runs WORK on a thread of its own named THREAD_NAME (its first 15 bytes), which no one joins; it
// counts until WORK and its captures are gone. False, with WORK dropped unrun, when no thread can be
// made. An exception WORK lets out ends the process, as any thread's does.
bool start(std::string_view thread_name, std::move_only_function<void()> work, Group* group = nullptr);

// A point in the process's sequence of work: the number of pieces begun so far.
std::uint64_t mark();
// Waits at most BOUND until every piece begun at or after MARK has ended. True when none is left.
bool wait_since(std::uint64_t mark, std::chrono::milliseconds bound);
// The names of the pieces begun at or after MARK that still run, oldest first.
std::vector<std::string> running_since(std::uint64_t mark);

// How long a scope waits at its end for the work begun during its life: a hang guard, far beyond
// what any such work takes.
inline constexpr std::chrono::minutes SCOPE_BOUND{5};

// Waits, when it ends, for the work begun during its life (at most SCOPE_BOUND), and says on standard
// error what still runs when that bound passes. A hook installed for a scope that holds one of these
// first is kept until the work it may be called from has ended.
class WaitAtEnd {
public:
    WaitAtEnd() : mark_(mark()) {}
    ~WaitAtEnd();
    WaitAtEnd(const WaitAtEnd&) = delete;
    WaitAtEnd& operator=(const WaitAtEnd&) = delete;

    // The same wait, earlier; true when nothing was left.
    bool wait(std::chrono::milliseconds bound = SCOPE_BOUND);

private:
    std::uint64_t mark_;
};

}  // namespace background
