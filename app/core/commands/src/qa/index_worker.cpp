/*
 * Brings session indexes up to date on one background thread. Callers queue one session or ask for
 * all of them under the mutex; the thread takes what is waiting as a batch, releases the mutex for
 * the slow work, and takes it again to record each outcome. The set of marked ids keeps a session
 * from being queued twice. Destruction raises the stop signals and joins the thread, giving up
 * what is still queued.
 */
#include "app_core/commands/qa/index_worker.hpp"

#include <pthread.h>
#include <sched.h>

#include <optional>

#include "app_core/model_places.hpp"
#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/sessions/session_texts.hpp"
#include "app_core/paths.hpp"
#include "embeddings/session_index.hpp"
#include "logging/log.hpp"

namespace app_core::commands::qa {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view LOG_TARGET = "app_core::commands::qa::index_worker";

// The lowest class there is: the thread runs only on a processor nothing else wants, and the model's
// own threads, started from it, inherit the class.
void lower_priority() {
    // SCHED_IDLE accepts only the zero priority that `param{}` gives, and a first argument of 0
    // means the calling thread. A refusal is logged and the work goes on at normal priority.
    sched_param param{};
    if (::sched_setscheduler(0, SCHED_IDLE, &param) != 0) logging::debug(LOG_TARGET, "index worker: idle scheduling refused");
}

}  // namespace

IndexWorker::IndexWorker(fs::path profile, Options options) : profile_(std::move(profile)), options_(std::move(options)) {
    // Started in the body, when the members are constructed, because run() uses the mutex and the
    // queue at once.
    thread_ = std::thread([this] { run(); });
}

IndexWorker::~IndexWorker() {
    {
        // `stopping_` changes under the mutex so a thread about to wait cannot miss it.
        // `stop_flag_` is the atomic handed to a running rebuild, which does not hold the mutex.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        stop_flag_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void IndexWorker::request(std::string session_id) {
    {
        std::lock_guard lock(mutex_);
        // Requests for a, b and a again queue just a and b: an id stays marked until index_all has
        // passed it.
        if (stopping_ || !queued_.insert(session_id).second) return;
        queue_.push_back(std::move(session_id));
    }
    wake_.notify_one();
}

void IndexWorker::request_all() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        all_requested_ = true;
    }
    wake_.notify_one();
}

void IndexWorker::wait_idle() {
    std::unique_lock lock(mutex_);
    // `busy_` covers a batch already taken, when the queue is empty but the work is not done.
    // Stopping also ends the wait, with work possibly left over.
    idle_.wait(lock, [&] { return stopping_ || (!busy_ && !all_requested_ && queue_.empty()); });
}

IndexWorkerCounts IndexWorker::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

// What is queued now, the listing first when every session was asked for; the queue is emptied but
// its ids stay marked until their turn has passed.
std::deque<std::string> IndexWorker::take_batch(std::unique_lock<std::mutex>& lock) {
    // Entered and left with the lock held, but released while the directories are listed. An id
    // requested in that gap goes to the new queue, and its mark keeps the listing from adding it
    // here too. With b queued and a, b, c on disk, the batch is b, a, c.
    const bool all = std::exchange(all_requested_, false);
    std::deque<std::string> batch = std::move(queue_);
    // A moved-from deque has no guaranteed contents, so it is emptied explicitly.
    queue_.clear();
    if (all) {
        lock.unlock();
        auto dirs = sessions::list_session_dirs(profile_ / "sessions");
        lock.lock();
        if (dirs)
            for (const auto& dir : *dirs)
                if (queued_.insert(dir.filename().string()).second) batch.push_back(dir.filename().string());
    }
    return batch;
}

namespace {
// Neither flag set means there was nothing to do, either no text or an index kept as it was;
// index_all counts it as current.
struct Outcome {
    bool built = false, failed = false;
};

Outcome index_one(const fs::path& profile, const embeddings::Embedder& embedder, const std::string& session_id,
                  const std::atomic<bool>& stop) {
    const fs::path folder = paths::session_dir(profile, session_id);
    Outcome outcome;
    // A text the index would refuse is not read at all.
    const auto source = sessions::session_text_source(folder, sessions::SessionTextMode::TranscriptOrNotes);
    std::error_code ec;
    if (const auto size = fs::file_size(source, ec); !ec && size > embeddings::MAX_INDEXED_TEXT_BYTES) {
        outcome.failed = true;
        logging::warn(LOG_TARGET, "index worker: {} not indexed: {}", session_id, embeddings::text_over_bound(source.filename().string(), size));
        return outcome;
    }
    const auto text = sessions::read_session_texts(folder, sessions::SessionTextMode::TranscriptOrNotes);
    if (!text) return outcome;
    auto rebuilt = embeddings::rebuild_session_index(folder, *text, embedder, &stop);
    if (!rebuilt) {
        outcome.failed = true;
        logging::warn(LOG_TARGET, "index worker: indexing {} failed: {}", session_id, rebuilt.error().message());
    } else {
        outcome.built = rebuilt->rebuilt;
    }
    return outcome;
}
}  // namespace

// The model is loaded for a batch and dropped after it: an idle worker holds no memory for it.
void IndexWorker::index_all(std::deque<std::string> batch) {
    std::optional<embeddings::Embedder> embedder;
    if (!batch.empty()) {
        auto loaded = embeddings::load_embedder_at(models::embeddings_dir(profile_));
        if (loaded)
            embedder.emplace(std::move(*loaded));
        else
            logging::debug(LOG_TARGET, "index worker: no embedding model ({}); {} sessions left for the first question",
                           loaded.error().message(), batch.size());
    }
    for (const auto& id : batch) {
        Outcome outcome;
        bool stop = false;
        // Without a model the loop still runs, to clear the marks so that these sessions can be
        // requested again; nothing is counted.
        if (embedder) {
            {
                std::lock_guard lock(mutex_);
                stop = stopping_;
            }
            if (!stop) outcome = index_one(profile_, *embedder, id, stop_flag_);
        }
        std::lock_guard lock(mutex_);
        queued_.erase(id);
        if (stop || stopping_) return;  // a session given up part-way is not counted
        if (embedder) ++(outcome.failed ? counts_.failed : outcome.built ? counts_.built : counts_.current);
    }
}

void IndexWorker::run() {
    ::pthread_setname_np(::pthread_self(), "tamsu-index");
    if (options_.lowest_priority) lower_priority();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || all_requested_ || !queue_.empty(); });
        if (stopping_) break;
        // Set before take_batch can release the lock, or wait_idle could see an empty queue and
        // return too early.
        busy_ = true;
        auto batch = take_batch(lock);
        lock.unlock();
        index_all(std::move(batch));
        lock.lock();
        busy_ = false;
        idle_.notify_all();
    }
    busy_ = false;
    // Releases callers of wait_idle at shutdown; the destructor itself notifies only `wake_`.
    idle_.notify_all();
}

}  // namespace app_core::commands::qa
