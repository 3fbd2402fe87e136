/*
 * Keeps the MCP listener in line with the machine settings and the token in the vault.
 * reconcile_mcp_server compares both with the entry held in McpHandle, retires an entry that no
 * longer fits, and starts a new listener when the server is enabled and a token can be had. The
 * handle's mutex guards the running entry and the list of stopped listeners, which a later start
 * on the same port waits for. A StopSender that is destroyed or assigned over stops the listener
 * it holds, so giving up an entry ends its service.
 */
#include <unistd.h>

#include "app_core/mcp/server.hpp"
#include "app_core/mcp_token.hpp"
#include "app_core/vault_lifecycle.hpp"
#include "listener.hpp"
#include "logging/log.hpp"

namespace app_core::mcp::server {
namespace {

using error::AppError;

// How long a start waits for this process's previous listener on the same port to let go of it.
constexpr auto PORT_RELEASE_WAIT = std::chrono::seconds(2);

// Takes the entry out (the lock is held by the caller) and tells its listener to stop.
void retire(McpHandle& handle) {
    if (!handle.running) return;
    // Listeners that no longer exist drop out here, so the list does not grow with each restart.
    std::erase_if(handle.stopped, [](const std::weak_ptr<Listener>& l) { return l.expired(); });
    // Noted before the entry is moved away, and only weakly: wait_for_port can find a listener
    // that is still closing, while the list does not keep it alive.
    if (const auto& listener = handle.running->shutdown.listener()) handle.stopped.push_back(listener);
    auto entry = std::move(*handle.running);
    handle.running.reset();
    stop_signal(std::move(entry));
}

// A wait that runs out is not reported; the bind that follows in start() then succeeds or gives
// the error.
void wait_for_port(McpHandle& handle, std::uint16_t port) {
    for (const auto& weak : handle.stopped)
        if (auto listener = weak.lock(); listener && listener->port() == port) listener->wait_socket_closed(PORT_RELEASE_WAIT);
}

Result<> start(const McpApp& mcp, std::uint16_t port, std::string token) {
    wait_for_port(*mcp.handle, port);
    auto fd = bind_loopback(port);
    if (!fd) return std::unexpected(AppError::io(fmt::format("mcp: bind 127.0.0.1:{}: {}", port, fd.error())));
    auto listener = std::make_shared<Listener>(*fd, port);
    // The token is copied here and moved into the handle's entry below, so the one the listener
    // checks and the one reconcile_mcp_server compares are the same. The context is const: another
    // token takes another listener.
    auto ctx = std::make_shared<const McpServerCtx>(McpServerCtx{mcp.tools, token, port});
    if (auto served = listener->serve(std::move(ctx)); !served)
        return std::unexpected(AppError::io(fmt::format("mcp: spawn: {}", served.error())));
    // Set last, so a failed bind or thread start leaves no running entry behind.
    mcp.handle->running = McpRunning{StopSender(std::move(listener)), port, std::move(token)};
    return {};
}

}  // namespace

StopSender& StopSender::operator=(StopSender&& other) noexcept {
    if (this != &other) {
        // The listener held so far is stopped before its pointer is overwritten; the self-check
        // keeps an assignment to itself from stopping it.
        send();
        listener_ = std::move(other.listener_);
    }
    return *this;
}

StopSender::~StopSender() { send(); }

void StopSender::send() {
    // Moving the pointer out first makes a second send do nothing, such as the destructor's after
    // stop_signal.
    if (auto listener = std::move(listener_)) listener->stop();
}

// Runs before the members are destroyed, when the StopSender's destructor would send a stop to a
// listener it still held.
McpHandle::~McpHandle() {
    if (running) running->shutdown.release();
}

void stop_signal(McpRunning running) { running.shutdown.send(); }

// Success with an empty optional means the vault gave no keys, which reconcile_mcp_server takes as
// locked; an error means a token could not be made or stored.
Result<std::optional<std::string>> mcp_token_for_start(state::AppState& app, state::VaultState& vault) {
    // Tried on a copy first, so a held token costs no write.
    auto ensured = vault.with_keys([](state::DecryptedKeys& keys) {
        auto token = keys.mcp_token;
        return state::ensure_mcp_token(token);
    });
    if (!ensured) return std::optional<std::string>();
    if (!*ensured) return std::unexpected(AppError::config(fmt::format("mcp token: {}", ensured->error())));
    if (!(*ensured)->changed) return std::optional<std::string>(std::move((*ensured)->token));
    // A new token is made under the vault's lock, where another process may have stored one first.
    std::string token;
    // A token made on the copy above is dropped; the one returned is what this second call finds
    // or makes in the keys being saved.
    auto saved = commands::lifecycle::change_and_persist_vault(app, vault, [&](state::DecryptedKeys& keys) -> Result<> {
        auto made = state::ensure_mcp_token(keys.mcp_token);
        if (!made) return std::unexpected(AppError::config(fmt::format("mcp token: {}", made.error())));
        token = std::move(made->token);
        return {};
    });
    if (!saved) return std::unexpected(saved.error());
    return std::optional<std::string>(std::move(token));
}

// With a listener on port 5000 and nothing changed, this returns without a restart. If the port
// becomes 5001, the old listener is retired, the token is fetched below and a new listener starts.
Result<> reconcile_mcp_server(const McpApp& mcp) {
    const auto settings = mcp.app->load_machine_settings();
    std::lock_guard lock(mcp.handle->mutex);
    auto& running = mcp.handle->running;
    std::optional<std::string> token;
    if (running && running->port == settings.mcp_port && settings.mcp_enabled) {
        // Left alone unless the vault now holds another token than the one it started with.
        if (!mcp.vault->is_unlocked()) return {};
        auto current = mcp_token_for_start(*mcp.app, *mcp.vault);
        if (!current) return std::unexpected(current.error());
        if (!*current || **current == running->token) return {};
        token = std::move(*current);
    }
    // An error before this point leaves the old listener serving; after it the old one has been
    // told to stop, so an error leaves none.
    retire(*mcp.handle);
    if (!settings.mcp_enabled) return {};
    if (!token) {
        auto current = mcp_token_for_start(*mcp.app, *mcp.vault);
        if (!current) return std::unexpected(current.error());
        if (!*current) {
            logging::info(LOG_TARGET, "mcp: enabled but vault locked; deferring start until unlock");
            return {};
        }
        token = std::move(*current);
    }
    return start(mcp, settings.mcp_port, std::move(*token));
}

Result<records::McpStatus> mcp_status(const McpApp& mcp) {
    const auto settings = mcp.app->load_machine_settings();
    bool running = false;
    {
        std::lock_guard lock(mcp.handle->mutex);
        running = mcp.handle->running.has_value();
    }
    std::string token;
    if (settings.mcp_enabled) {
        // Asking for the status of an enabled server can itself make and store a token. With the
        // server disabled or the vault locked the token stays empty.
        auto current = mcp_token_for_start(*mcp.app, *mcp.vault);
        if (!current) return std::unexpected(current.error());
        if (*current) token = std::move(**current);
    }
    return records::McpStatus::make(settings.mcp_enabled, running, settings.mcp_port, std::move(token));
}

bool port_available(McpHandle& handle, std::uint16_t port) {
    {
        std::lock_guard lock(handle.mutex);
        // Our own listener holds this port, so a trial bind would fail although the port is fine
        // to keep.
        if (handle.running && handle.running->port == port) return true;
    }
    auto fd = bind_loopback(port);
    if (!fd) return false;
    ::close(*fd);
    return true;
}

Result<records::McpStatus> regenerate_token(const McpApp& mcp) {
    auto saved = commands::lifecycle::change_and_persist_vault(*mcp.app, *mcp.vault, [](state::DecryptedKeys& keys) -> Result<> {
        auto token = state::generate_mcp_token();
        if (!token) return std::unexpected(AppError::config(fmt::format("mcp token: {}", token.error())));
        keys.mcp_token = std::move(*token);
        return {};
    });
    if (!saved) return std::unexpected(saved.error());
    {
        // Retired here because reconcile_mcp_server leaves a listener on the same port alone while
        // the vault is locked, which would keep the old token in use. The block releases the mutex
        // before reconcile_mcp_server takes it.
        std::lock_guard lock(mcp.handle->mutex);
        retire(*mcp.handle);
    }
    if (auto reconciled = reconcile_mcp_server(mcp); !reconciled) return std::unexpected(reconciled.error());
    return mcp_status(mcp);
}

}  // namespace app_core::mcp::server
