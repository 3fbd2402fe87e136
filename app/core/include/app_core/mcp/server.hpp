#pragma once
// The MCP server's lifecycle: whether a listener runs on 127.0.0.1, on which port and with which bearer
// token, following this machine's three mcp_* settings and the token kept in the vault. McpHandle is the
// one piece of managed state; its mutex serialises every operation here and is taken before the vault's
// key lock.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "app_core/mcp/protocol.hpp"
#include "app_core/state.hpp"
#include "records/answers.hpp"

namespace app_core::mcp::server {

inline constexpr std::string_view LOG_TARGET = "app_core::mcp::server";

template <class T = void>
using Result = std::expected<T, error::AppError>;

class Listener;

// The sending half of a listener's stop channel: sending, or dropping it unsent, stops the listener
// without waiting for it.
class StopSender {
public:
    StopSender() = default;
    explicit StopSender(std::shared_ptr<Listener> listener) : listener_(std::move(listener)) {}
    StopSender(StopSender&&) noexcept = default;
    StopSender& operator=(StopSender&& other) noexcept;
    StopSender(const StopSender&) = delete;
    StopSender& operator=(const StopSender&) = delete;
    ~StopSender();

    void send();
    // Forgets the listener and leaves it serving: the process's end takes it down.
    void release() { listener_.reset(); }
    const std::shared_ptr<Listener>& listener() const { return listener_; }

private:
    std::shared_ptr<Listener> listener_;
};

// A listener started by this process and not yet told to stop, with the port and token of its start.
struct McpRunning {
    StopSender shutdown;
    std::uint16_t port = 0;
    std::string token;
};

// Managed state, registered empty at start. The entry stays after its listener ended by itself.
struct McpHandle {
    McpHandle() = default;
    McpHandle(const McpHandle&) = delete;
    McpHandle& operator=(const McpHandle&) = delete;
    // Leaves a running listener running: nothing stops it at exit, it ends with the process.
    ~McpHandle();

    std::mutex mutex;
    std::optional<McpRunning> running;
    // Listeners told to stop, so a start on the same port can wait for their sockets to close.
    std::vector<std::weak_ptr<Listener>> stopped;
};

// The read-only state of one start, shared by its listener and every request it serves.
struct McpServerCtx {
    std::shared_ptr<const protocol::ToolHost> tools;
    std::string token;
    std::uint16_t port = 0;
};

// What every operation reaches of the application.
struct McpApp {
    std::shared_ptr<state::AppState> app;
    std::shared_ptr<state::VaultState> vault;
    std::shared_ptr<McpHandle> handle;
    std::shared_ptr<const protocol::ToolHost> tools;
};

// Makes the listener match the settings: started, left alone, stopped or moved. A listener whose token
// is no longer the vault's is restarted while the vault is unlocked. Io "mcp: bind 127.0.0.1:{port}: {os
// text}" when the port cannot be bound (port 0 is refused the same way); the handle is then empty.
Result<> reconcile_mcp_server(const McpApp& mcp);
// The vault's token, created and saved first when none (or a blank one) is stored; none while locked.
Result<std::optional<std::string>> mcp_token_for_start(state::AppState& app, state::VaultState& vault);
// The status the settings page shows; may create and save the token when enabled.
Result<records::McpStatus> mcp_status(const McpApp& mcp);
// True for the running listener's own port and for a port that can be bound on 127.0.0.1 now; false
// for port 0 and for every bind failure.
bool port_available(McpHandle& handle, std::uint16_t port);
// A new token saved in the vault, the listener restarted on it; the new status. VaultLocked when locked.
Result<records::McpStatus> regenerate_token(const McpApp& mcp);
// Tells a listener taken out of the handle to stop; never waits.
void stop_signal(McpRunning running);

}  // namespace app_core::mcp::server
