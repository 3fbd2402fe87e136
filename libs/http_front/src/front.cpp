#include "http_front/front.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "eviction.hpp"
#include "http_front/chunked_body.hpp"
#include "logging/log.hpp"
#include "served_connection.hpp"
#include "text/unicode.hpp"

namespace http_front {
namespace {

constexpr std::size_t kReadPiece = 64 * 1024;
// Received bytes a connection keeps room for once it has taken them all.
constexpr std::size_t kKeptInput = 4 * 1024;
// After a refusal the rest of what the client sends is read and dropped for a while, so that its
// answer is not lost to a reset while it is still sending; none of it is kept.
constexpr std::size_t kDrainBudget = 8 * 1024 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(2);
// Out of descriptors, the listener rests this long before accepting again: a descriptor freed
// anywhere in the process makes room, not only one of the front's own connections.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr std::string_view kLogTarget = "http_front";
// Blocks from this size up come straight from the system and go back to it when freed, and an arena
// keeps at most this much free at its end: the allocator's first settings.
constexpr std::size_t kLargeBlock = 128 * 1024;

// A connection as the front holds it between requests and while one arrives.
struct Conn {
    enum class Phase { Idle, Head, Body, Serving, Draining };
    int fd = -1;
    Phase phase = Phase::Idle;
    Clock::time_point deadline;
    Clock::time_point last_active;  // the accept, the last bytes received or the last answer
    Clock::time_point began;        // the current request's first byte
    bool heard = false;             // bytes have been read from it
    std::size_t reserved = 0;       // body bytes counted against the bodies in flight
    std::string in;  // received and not yet taken
    std::optional<Head> head;
    Verdict verdict;
    std::optional<ChunkedBody> chunked;
    std::string body;
    std::size_t served = 0;
    std::size_t drained = 0;
};

bool keeps_alive(const httplib::Request& req) {
    const std::string connection = req.get_header_value("Connection");
    return req.version == "HTTP/1.1" ? connection != "close" : connection == "Keep-Alive";
}

Answer plain(int status, std::string text) { return {status, std::move(text), "text/plain", {}}; }

bool coded_body(const httplib::Request& req) {
    const auto codings = req.headers.equal_range("Content-Encoding");
    return std::any_of(codings.first, codings.second, [](const auto& field) {
        return text::ascii_lower(field.second) != "identity";
    });
}

// Bodies of many MiB pass through the front and then through the workers' threads. By default the
// allocator raises its threshold for blocks from the system to the largest block freed, and keeps up
// to twice that free at the end of each thread's arena, out of malloc_trim's reach: with a worker per
// body that is many times the bodies in flight. Fixed, a large block goes back to the system when
// freed. The setting is the process's, made once by the first front.
void fix_large_blocks() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlock));
        ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kLargeBlock));
    });
}

std::size_t connection_cap(std::size_t wanted) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return wanted;
    return std::min(wanted, std::max<std::size_t>(16, static_cast<std::size_t>(files.rlim_cur / 4)));
}

}  // namespace

struct Front::Loop {
    Front& owner;
    int listen_fd;
    Router& router;
    Screen screen;
    FrontOptions options;
    int epoll_fd = -1;
    int wake_fd = -1;
    bool listener_open = true;
    bool listener_watched = false;
    std::optional<Clock::time_point> accept_retry;  // when the listener, resting, is watched again
    bool out_of_descriptors = false;                // from a failed accept to the next one that works
    bool waiting_for_room = false;                  // resting until an unread connection is read or ages
    std::size_t connection_limit;
    std::atomic<bool> stopping{false};
    std::unordered_map<int, std::unique_ptr<Conn>> conns;
    std::unique_ptr<httplib::ThreadPool> pool;

    // Connections handed back by the workers, with whether they stay open for another request.
    std::mutex returned_mutex;
    std::vector<std::pair<int, bool>> returned;

    Loop(Front& o, int fd, Router& r, Screen s, FrontOptions opts)
        : owner(o), listen_fd(fd), router(r), screen(std::move(s)), options(std::move(opts)),
          connection_limit(connection_cap(options.max_connections)) {
        fix_large_blocks();
        // Accepting runs until the queue is empty.
        ::fcntl(listen_fd, F_SETFL, ::fcntl(listen_fd, F_GETFL) | O_NONBLOCK);
        epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
        wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~Loop() {
        for (auto& [fd, c] : conns) ::close(fd);
        if (listener_open) ::close(listen_fd);
        if (epoll_fd >= 0) ::close(epoll_fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void wake() {
        const std::uint64_t one = 1;
        (void)!::write(wake_fd, &one, sizeof one);
    }
    void watch(int fd) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &e);
    }
    void unwatch(int fd) { ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr); }
    void watch_listener(bool on) {
        if (on) waiting_for_room = false;
        if (!listener_open || on == listener_watched) return;
        on ? watch(listen_fd) : unwatch(listen_fd);
        listener_watched = on;
    }

    // Counts GROWN more body bytes for C; false when the bodies in flight would pass their limit.
    bool reserve(Conn& c, std::size_t grown) {
        const std::size_t held = owner.bodies_in_flight_.load();
        if (grown > options.bodies_in_flight_limit - std::min(options.bodies_in_flight_limit, held)) return false;
        owner.bodies_in_flight_ = held + grown;
        c.reserved += grown;
        return true;
    }
    void release(Conn& c) { owner.bodies_in_flight_ -= std::exchange(c.reserved, 0); }

    // Room in C's body for MORE bytes, BOUND in all at most, counted against the bodies in flight as
    // it grows (an announced length is counted whole from the head); false when it would pass their
    // limit. A body that does not fit what was read takes a large block at once (only the pages
    // written are resident, and it goes back to the system whole), then grows by half again each
    // time, so that a large body is not moved at every piece.
    bool make_room(Conn& c, std::size_t more, std::size_t bound) {
        std::string& body = c.body;
        const std::size_t needed = body.size() + more;
        if (needed <= body.capacity()) return true;
        const std::size_t room = std::max(needed, std::min(bound, std::max(kLargeBlock, body.capacity() + body.capacity() / 2)));
        if (room > c.reserved && !reserve(c, room - c.reserved)) return false;
        // A new string, as the library would round a reserve up to twice the old capacity.
        std::string grown;
        grown.reserve(room);
        grown.append(body);
        body.swap(grown);
        return true;
    }
    Answer busy() const {
        Answer a = plain(503, "too many request bodies in flight");
        a.headers.emplace("Retry-After", "1");
        return a;
    }

    void close_conn(Conn& c) {
        const int fd = c.fd;
        release(c);
        unwatch(fd);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        conns.erase(fd);
        --owner.connections_;
        // A connection slot is free again if the process had run out of them.
        if (!stopping) watch_listener(true);
    }

    // The front's own answers go out in one non-blocking send: they are small, and a client that does
    // not take them loses them.
    void send_answer(Conn& c, const Answer& a, bool close) {
        std::string bytes = answer_bytes(a, close);
        if (c.head && c.head->request.method == "HEAD") bytes.resize(bytes.size() - a.body.size());
        (void)::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    void refuse_and_close(Conn& c, const Answer& a) {
        send_answer(c, a, true);
        ::shutdown(c.fd, SHUT_WR);
        c.phase = Conn::Phase::Draining;
        c.deadline = Clock::now() + kDrainTime;
        c.in.clear();
        c.in.shrink_to_fit();
        c.body.clear();
        c.body.shrink_to_fit();
        release(c);
    }
    void await_next(Conn& c, Clock::time_point now) {
        c.phase = Conn::Phase::Idle;
        c.deadline = now + options.idle_limit;
        c.last_active = now;
        c.head.reset();
        c.chunked.reset();
        c.body.clear();
        release(c);
    }

    static Holding holding(const Conn& c) {
        using Stage = Holding::Stage;
        switch (c.phase) {
            case Conn::Phase::Idle:
                return c.heard ? Holding{Stage::Idle, c.last_active} : Holding{Stage::Unread, c.last_active};
            case Conn::Phase::Head:
                return {Stage::Head, c.began};
            case Conn::Phase::Body:
                return {Stage::Body, c.last_active};
            case Conn::Phase::Serving:
                return {Stage::Serving, c.last_active};
            case Conn::Phase::Draining:
                return {Stage::Draining, c.last_active};
        }
        return {};
    }

    // The connection to give up for a new one, if any may go; else, while connections just accepted
    // are spared, when the first of them may.
    struct Room {
        Conn* victim = nullptr;
        std::optional<Clock::time_point> spared_until;
    };
    Room giving_way(Clock::time_point now) {
        Room room;
        std::optional<EvictionRank> best;
        for (auto& [fd, c] : conns) {
            const Holding h = holding(*c);
            if (const auto rank = eviction_rank(h, now)) {
                if (!best || *rank < *best) {
                    best = rank;
                    room.victim = c.get();
                }
            } else if (h.stage == Holding::Stage::Unread && (!room.spared_until || h.since + kUnreadGrace < *room.spared_until)) {
                room.spared_until = h.since + kUnreadGrace;
            }
        }
        if (room.victim) room.spared_until.reset();
        return room;
    }

    void stall_accepting(Clock::time_point now) {
        watch_listener(false);
        if (!std::exchange(out_of_descriptors, true)) {
            ++owner.accept_stalls_;
            logging::warn(kLogTarget, "http front: out of file descriptors; accepting again in {} ms", kAcceptRetry.count());
        }
        accept_retry = now + kAcceptRetry;
    }

    void accept_all(Clock::time_point now) {
        for (;;) {
            Room room;
            if (conns.size() >= connection_limit) {
                room = giving_way(now);
                // Only connections just accepted could go: the new one waits in the listen queue
                // until one of them is read or has aged.
                if (room.spared_until) {
                    watch_listener(false);
                    waiting_for_room = true;
                    accept_retry = *room.spared_until;
                    return;
                }
            }
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors: rest instead of spinning, until a connection closes or the
                // retry comes.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) stall_accepting(now);
                return;
            }
            out_of_descriptors = false;
            if (conns.size() >= connection_limit) {
                // Every connection is being served: the new one closes at once.
                if (!room.victim) {
                    ::close(fd);
                    continue;
                }
                close_conn(*room.victim);
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto owned = std::make_unique<Conn>();
            Conn& c = *owned;
            c.fd = fd;
            c.deadline = now + options.idle_limit;
            c.last_active = now;
            conns.emplace(fd, std::move(owned));
            ++owner.connections_;
            watch(fd);
            // A client usually sends its request with the connection: read now, it has no claim to be
            // spared once heard.
            on_readable(c, now);
        }
    }

    void on_readable(Conn& c, Clock::time_point now) {
        char piece[kReadPiece];
        ssize_t n;
        do n = ::recv(c.fd, piece, sizeof piece, 0);
        while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // The peer is gone, or ended its side before its request was whole: nobody to answer.
        if (n <= 0) return close_conn(c);
        c.last_active = now;
        // A connection heard may give way now: the listener rests no longer for it.
        if (!std::exchange(c.heard, true) && waiting_for_room && !stopping) {
            accept_retry.reset();
            watch_listener(true);
        }
        if (c.phase == Conn::Phase::Draining) {
            if ((c.drained += static_cast<std::size_t>(n)) > kDrainBudget) close_conn(c);
            return;
        }
        c.in.append(piece, static_cast<std::size_t>(n));
        advance(c, now);
        // A piece taken whole leaves no buffer behind (advance never closes the connection): hundreds
        // of connections sending bodies would each keep one the size of a read.
        if (c.in.empty() && c.in.capacity() > kKeptInput) c.in = std::string();
    }

    // Moves the connection on with what it has received; it may end closed.
    void advance(Conn& c, Clock::time_point now) {
        for (;;) {
            if (c.phase == Conn::Phase::Idle) {
                // Blank lines before a request line are ignored, as HTTP/1.1 allows.
                const auto start = c.in.find_first_not_of("\r\n");
                c.in.erase(0, std::min(start, c.in.size()));
                if (c.in.empty()) return;
                c.phase = Conn::Phase::Head;
                c.began = now;
                ++owner.requests_begun_;
                c.deadline = now + options.head_deadline;
            }
            if (c.phase == Conn::Phase::Head) {
                const std::size_t end = head_end(c.in);
                if (end == std::string::npos) {
                    if (c.in.size() > options.head_limit) refuse_and_close(c, plain(431, "request head too large"));
                    return;
                }
                if (end > options.head_limit) return refuse_and_close(c, plain(431, "request head too large"));
                c.head = parse_head(std::string_view(c.in).substr(0, end));
                c.in.erase(0, end);
                if (!c.head) return refuse_and_close(c, plain(400, "malformed request head"));
                const Framing& framing = c.head->framing;
                if (framing.kind == Framing::Kind::Invalid) return refuse_and_close(c, plain(400, framing.why));
                c.verdict = screen(*c.head);
                if (c.verdict.refusal) {
                    const bool keep = framing.kind == Framing::Kind::None && keeps_alive(c.head->request) && !stopping &&
                                      ++c.served < options.requests_per_connection;
                    if (!keep) return refuse_and_close(c, *c.verdict.refusal);
                    send_answer(c, *c.verdict.refusal, false);
                    await_next(c, now);
                    continue;
                }
                if (framing.kind == Framing::Kind::Length && framing.length > c.verdict.body_limit)
                    return refuse_and_close(c, c.verdict.too_large);
                if (framing.kind != Framing::Kind::None && !options.coded_bodies && coded_body(c.head->request))
                    return refuse_and_close(c, plain(415, "Content-Encoding not supported"));
                if (framing.kind == Framing::Kind::Length && !reserve(c, static_cast<std::size_t>(framing.length)))
                    return refuse_and_close(c, busy());
                if (framing.kind == Framing::Kind::Chunked) c.chunked.emplace(c.verdict.body_limit, options.chunk_line_limit);
                if (framing.kind != Framing::Kind::None && c.head->request.get_header_value("Expect") == "100-continue") {
                    static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
                    (void)::send(c.fd, go_on.data(), go_on.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                c.phase = Conn::Phase::Body;
                c.deadline = now + options.body_deadline;
            }
            if (c.phase == Conn::Phase::Body) {
                const Framing& framing = c.head->framing;
                if (framing.kind == Framing::Kind::Chunked) {
                    // What it decodes from the bytes received is never more than they are.
                    const std::size_t limit = c.verdict.body_limit;
                    if (!make_room(c, std::min(c.in.size(), limit - std::min(limit, c.body.size())), limit)) return refuse_and_close(c, busy());
                    std::size_t used = 0;
                    const auto state = c.chunked->feed(c.in, used, c.body);
                    c.in.erase(0, used);
                    if (state == ChunkedBody::State::TooLarge || c.body.size() > c.verdict.body_limit)
                        return refuse_and_close(c, c.verdict.too_large);
                    if (state == ChunkedBody::State::Malformed) return refuse_and_close(c, plain(400, c.chunked->why()));
                    if (state == ChunkedBody::State::More) return;
                } else if (framing.kind == Framing::Kind::Length) {
                    const std::size_t n = std::min<std::size_t>(framing.length - c.body.size(), c.in.size());
                    make_room(c, n, static_cast<std::size_t>(framing.length));
                    c.body.append(c.in, 0, n);
                    c.in.erase(0, n);
                    if (c.body.size() < framing.length) return;
                }
                return dispatch(c);
            }
            return;
        }
    }

    // The request is whole: a worker serves it while the front leaves the socket alone.
    void dispatch(Conn& c) {
        // The body goes on as it lies, for a handler to take whole (take_body).
        std::string body = std::exchange(c.body, {});
        std::string head = reframed_head(c.head->raw, c.head->framing, body.size());
        const bool coded = coded_body(c.head->request);
        c.phase = Conn::Phase::Serving;
        unwatch(c.fd);
        const bool last = stopping || ++c.served >= options.requests_per_connection;
        const int fd = c.fd;
        const int write_ms = static_cast<int>(options.write_timeout.count());
        pool->enqueue([this, fd, last, write_ms, coded, head = std::move(head), body = std::move(body)]() mutable {
            ServedConnection stream(fd, std::move(head), std::move(body), coded, write_ms);
            const ServingScope scope(stream);
            bool closed = false;
            const bool ok = router.serve(stream, last, closed);
            {
                std::lock_guard lock(returned_mutex);
                returned.emplace_back(fd, ok && !closed && !last);
            }
            wake();
        });
    }

    void take_returned(Clock::time_point now) {
        std::vector<std::pair<int, bool>> back;
        {
            std::lock_guard lock(returned_mutex);
            back.swap(returned);
        }
        for (const auto& [fd, keep] : back) {
            ++owner.requests_served_;
            const auto it = conns.find(fd);
            if (it == conns.end()) continue;
            Conn& c = *it->second;
            if (!keep || stopping) {
                close_conn(c);
                continue;
            }
            await_next(c, now);
            watch(fd);
            // A pipelined request may have arrived whole already.
            advance(c, now);
        }
    }

    void begin_stop() {
        if (listener_open) {
            watch_listener(false);
            ::close(listen_fd);
            listener_open = false;
        }
        std::vector<Conn*> idle;
        for (auto& [fd, c] : conns)
            if (c->phase == Conn::Phase::Idle || c->phase == Conn::Phase::Draining) idle.push_back(c.get());
        for (Conn* c : idle) close_conn(*c);
    }

    void expire(Clock::time_point now) {
        std::vector<Conn*> due;
        for (auto& [fd, c] : conns)
            if (c->phase != Conn::Phase::Serving && c->deadline <= now) due.push_back(c.get());
        for (Conn* c : due) {
            if (c->phase == Conn::Phase::Idle || c->phase == Conn::Phase::Draining)
                close_conn(*c);
            else
                refuse_and_close(*c, plain(408, "request not received in time"));
        }
    }

    int next_timeout_ms(Clock::time_point now) const {
        std::optional<Clock::time_point> nearest = accept_retry;
        for (const auto& [fd, c] : conns)
            if (c->phase != Conn::Phase::Serving && (!nearest || c->deadline < *nearest)) nearest = c->deadline;
        if (!nearest) return -1;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*nearest - now).count();
        return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
    }

    bool run(const std::function<void()>& listener_closed) {
        if (epoll_fd < 0 || wake_fd < 0) {
            ::close(listen_fd);
            listener_open = false;
            if (listener_closed) listener_closed();
            return false;
        }
        pool = std::make_unique<httplib::ThreadPool>(options.workers);
        watch(wake_fd);
        watch_listener(true);
        bool announced = false;
        epoll_event events[256];
        for (;;) {
            if (stopping && listener_open) begin_stop();
            if (!listener_open && !announced) {
                announced = true;
                if (listener_closed) listener_closed();
            }
            if (stopping && conns.empty()) break;
            const int n = ::epoll_wait(epoll_fd, events, std::size(events), next_timeout_ms(Clock::now()));
            const auto now = Clock::now();
            if (accept_retry && *accept_retry <= now) {
                accept_retry.reset();
                if (!stopping) watch_listener(true);
            }
            // New connections first, and again after the batch: the listen queue is short and a
            // connection refused there costs its client a retry of a second or more.
            const bool accepting = listener_watched && !stopping;
            if (accepting) accept_all(now);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wake_fd) {
                    std::uint64_t count;
                    (void)!::read(wake_fd, &count, sizeof count);
                    take_returned(now);
                } else if (fd == listen_fd) {
                    continue;
                } else if (const auto it = conns.find(fd); it != conns.end() && it->second->phase != Conn::Phase::Serving) {
                    on_readable(*it->second, now);
                }
            }
            if (accepting && listener_watched) accept_all(Clock::now());
            expire(Clock::now());
        }
        pool->shutdown();
        pool.reset();
        return true;
    }
};

Front::Front(int listen_fd, Router& router, Screen screen, FrontOptions options)
    : loop_(std::make_unique<Loop>(*this, listen_fd, router, std::move(screen), std::move(options))) {}

Front::~Front() = default;

bool Front::run(const std::function<void()>& listener_closed) { return loop_->run(listener_closed); }

void Front::stop() {
    loop_->stopping = true;
    loop_->wake();
}

}  // namespace http_front
