#pragma once
// finalize.status.json (where a session's finalize stands) and finalize.recovery.json (the start-up
// sweep's attempts), both compact JSON, and the keep-alive that refreshes the status during a long
// transcription. No operation here reports an error: a failed write is logged and dropped.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "jsonrec/codec.hpp"

namespace app_core::commands::finalize {

namespace fs = std::filesystem;

inline constexpr std::string_view STATUS_FILE = "finalize.status.json";
inline constexpr std::string_view RECOVERY_FILE = "finalize.recovery.json";

struct FinalizeStatus {
    std::string stage;
    float progress = 0.0f;
    std::optional<std::string> message;
    std::uint64_t updated_at_unix = 0;
    bool operator==(const FinalizeStatus&) const = default;
};

struct FinalizeRecovery {
    std::uint32_t attempts = 0;
    bool failed = false;
    std::optional<std::string> reason;
    std::uint64_t updated_at_unix = 0;
    bool operator==(const FinalizeRecovery&) const = default;
};

// The file forms, and their strict readers (nothing / the default record for anything not accepted).
std::string encode_status(const FinalizeStatus& status);
std::optional<FinalizeStatus> decode_status(std::string_view bytes);
std::string encode_recovery(const FinalizeRecovery& record);
FinalizeRecovery decode_recovery(std::string_view bytes);

std::optional<FinalizeStatus> read_finalize_status(const fs::path& session_dir);
void write_finalize_status(const fs::path& session_dir, const std::string& stage, float progress,
                           const std::optional<std::string>& message);
FinalizeRecovery read_finalize_recovery(const fs::path& session_dir);
void write_finalize_recovery(const fs::path& session_dir, const FinalizeRecovery& record);
void clear_finalize_recovery(const fs::path& session_dir);

// A stop flag a side thread waits on between ticks, so that setting it ends the wait at once.
class StopSignal {
public:
    void stop();
    bool stopped() const { return stopped_.load(); }
    // Waits up to `period`; true when the flag was set by then.
    bool wait_for(std::chrono::milliseconds period);

private:
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
};

// Body of the keep-alive thread: every 30th tick rewrites a "transcribing" status with a fresh time.
void status_keepalive(fs::path session_dir, StopSignal& stop, std::chrono::milliseconds tick = std::chrono::seconds(1));

}  // namespace app_core::commands::finalize

// The file forms, which read_finalize_status and finalize_recovery answer: a message or reason that is
// none is left out.
namespace app_core::commands::finalize::detail {
constexpr bool no_text(const std::optional<std::string>& v) { return !v; }
}  // namespace app_core::commands::finalize::detail

template <>
struct jsonrec::Record<app_core::commands::finalize::FinalizeStatus> {
    using T = app_core::commands::finalize::FinalizeStatus;
    static constexpr std::string_view name = "struct FinalizeStatus";
    static constexpr auto fields =
        std::make_tuple(field("stage", &T::stage), field("progress", &T::progress),
                        field("message", &T::message).omit_if(&app_core::commands::finalize::detail::no_text),
                        field("updated_at_unix", &T::updated_at_unix));
};

template <>
struct jsonrec::Record<app_core::commands::finalize::FinalizeRecovery> {
    using T = app_core::commands::finalize::FinalizeRecovery;
    static constexpr std::string_view name = "struct FinalizeRecovery";
    static constexpr auto fields =
        std::make_tuple(field("attempts", &T::attempts), field("failed", &T::failed),
                        field("reason", &T::reason).omit_if(&app_core::commands::finalize::detail::no_text),
                        field("updated_at_unix", &T::updated_at_unix));
};

