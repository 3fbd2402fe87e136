/*
 * Reaches a runtime's blocking threads from any executor through a BlockingService kept in the
 * execution context. The installer fills that service once; the other two functions look it up per
 * call and fall back when the context has none.
 */
#include "live_asr/blocking.hpp"

#include <asio/execution/context.hpp>
#include <asio/query.hpp>
#include <pthread.h>

#include <thread>

#include "live_asr/runtime.hpp"

namespace live_asr {

bool BlockingService::spawn(std::function<void()> job) {
    // The spawner is called under the lock, so clear() waits for a spawn in progress and no later
    // one gets through.
    std::lock_guard lock(mutex_);
    return spawner_ && spawner_(job);
}

void install_blocking_spawner(asio::execution_context& context, BlockingService::Spawner spawner,
                              std::shared_ptr<const std::atomic<bool>> stopping) {
    auto& service = asio::use_service<BlockingService>(context);
    service.set(std::move(spawner));
    service.set_stopping(std::move(stopping));
}

std::shared_ptr<const std::atomic<bool>> stopping_of(const asio::any_io_executor& executor) {
    asio::execution_context& context = asio::query(executor, asio::execution::context);
    if (asio::has_service<BlockingService>(context))
        if (auto flag = asio::use_service<BlockingService>(context).stopping()) return flag;
    static const auto never = std::make_shared<const std::atomic<bool>>(false);
    return never;
}

bool spawn_blocking_on(const asio::any_io_executor& executor, std::function<void()> job) {
    asio::execution_context& context = asio::query(executor, asio::execution::context);
    // Checked first because use_service would create an empty service in a foreign context, and
    // that one refuses every job.
    if (asio::has_service<BlockingService>(context)) return asio::use_service<BlockingService>(context).spawn(std::move(job));
    // No runtime of ours: a named thread of its own, which owns everything the job needs.
    std::thread thread(std::move(job));
    pthread_setname_np(thread.native_handle(), std::string(kLiveThreadName).substr(0, 15).c_str());
    thread.detach();
    return true;
}

}  // namespace live_asr
