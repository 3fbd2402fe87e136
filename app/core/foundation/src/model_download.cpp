/*
 * Downloads a speech model from the catalog into the profile's models folder, reporting progress
 * on the event bus and allowing another thread to cancel by request id. The download runs inside
 * the call of download_asr_model, which registers a cancel flag for its duration and hands it to
 * the downloader with the progress callback. cancel_asr_download finds that flag in a process-wide
 * registry and raises it. Failures and exceptions come back as AppError.
 */
#include <fmt/format.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "app_core/models.hpp"
#include "app_core/paths.hpp"

namespace app_core::models {
namespace {

namespace dl = providers_local::download;
using providers_local::AsrEngineKind;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The cancel flags of the downloads in progress, by request id.
struct CancelRegistry {
    std::mutex mutex;
    // std::less<> lets cancel_asr_download search with a string_view without building a string.
    std::map<std::string, CancelFlag, std::less<>> flags;
};

CancelRegistry& cancel_registry() {
    static CancelRegistry registry;
    return registry;
}

// Registered for the life of one download; a later download under the same id replaces the flag,
// and only the owner of the current flag removes it.
class RegisteredCancel {
public:
    explicit RegisteredCancel(std::string_view request_id) : id_(request_id), flag_(std::make_shared<std::atomic<bool>>(false)) {
        auto& r = cancel_registry();
        std::lock_guard lock(r.mutex);
        // An earlier download under the same id keeps its own flag through its shared pointer, but
        // cancel_asr_download now reaches only the newer one.
        r.flags.insert_or_assign(id_, flag_);
    }
    ~RegisteredCancel() {
        auto& r = cancel_registry();
        std::lock_guard lock(r.mutex);
        // The pointers are compared, not the values. If A and then B register "r1", A's end finds
        // B's flag in the map and leaves it there, so B can still be cancelled.
        if (auto it = r.flags.find(id_); it != r.flags.end() && it->second == flag_) r.flags.erase(it);
    }
    // A copy would share the flag, and its destructor would remove the entry while the download
    // was still running.
    RegisteredCancel(const RegisteredCancel&) = delete;
    RegisteredCancel& operator=(const RegisteredCancel&) = delete;
    const CancelFlag& flag() const { return flag_; }

private:
    std::string id_;
    CancelFlag flag_;
};

dl::Result<fs::path> run_download(const AsrModelEntry& entry, const fs::path& models_dir, const dl::DownloadOptions& options) {
    switch (entry.engine) {
        case AsrEngineKind::SpeechAnalyzer:
            return std::unexpected(dl::DownloadError{"SpeechAnalyzer is macOS-only", {}});
        case AsrEngineKind::Parakeet:
            // profile_candidate names the same "parakeet" folder, so the model is found there
            // afterwards.
            return dl::download_parakeet_model(entry.id, models_dir / "parakeet", options);
        case AsrEngineKind::Whisper: break;
    }
    std::string_view id = entry.id;
    // 9 is the length of "ggml-" and ".bin" together. For "ggml-base.en.bin", 16 characters long,
    // substr(5, 7) passes on "base.en".
    if (id.size() < 9 || !id.starts_with("ggml-") || !id.ends_with(".bin"))
        return std::unexpected(dl::DownloadError{fmt::format("whisper row id shape: {}", id), {}});
    return dl::download_whisper_model(id.substr(5, id.size() - 9), models_dir, options);
}

}  // namespace

void emit_asr_download_progress(events::EventBus& bus, std::string_view request_id, std::uint64_t downloaded,
                                std::optional<std::uint64_t> total) {
    // An unknown total is sent as an explicit null, so the key is present in every event.
    nlohmann::ordered_json payload{{"request_id", request_id},
                                   {"downloaded", downloaded},
                                   {"total", total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr)}};
    (void)bus.emit(DOWNLOAD_PROGRESS_EVENT, payload.dump());
}

void cancel_asr_download(std::string_view request_id) {
    auto& r = cancel_registry();
    std::lock_guard lock(r.mutex);
    // Only raises the flag and does not wait for the download to stop. An id that is unknown or
    // already finished is ignored.
    if (auto it = r.flags.find(request_id); it != r.flags.end()) it->second->store(true, std::memory_order_seq_cst);
}

std::expected<void, AppError> download_asr_model(const AppState& app, events::EventBus& bus, std::string_view request_id,
                                                 std::string_view id, const DownloadSeams& seams) {
    const fs::path models_dir = paths::models_dir(app.profile_dir());
    const auto* entry = providers_local::find_catalog_entry(id);
    if (entry == nullptr) return std::unexpected(AppError::config(fmt::format("unknown ASR model {}", id)));

    // Created after the catalog check, so an unknown model never enters the registry. The
    // destructor unregisters on every way out, the catch branches included.
    RegisteredCancel cancel(request_id);
    dl::DownloadOptions options;
    options.cancel = cancel.flag();
    // The callback owns a copy of the request id but refers to the bus, which must live until the
    // download returns.
    options.progress = [&bus, request = std::string(request_id)](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
        emit_asr_download_progress(bus, request, downloaded, total);
    };
    options.digests = seams.digests;
    options.sleep = seams.sleep;

    dl::Result<fs::path> done;
    // Exceptions are reported as io errors, while failures the downloader returns itself become
    // config errors below.
    try {
        done = run_download(*entry, models_dir, options);
    } catch (const std::exception& e) {
        return std::unexpected(AppError::io(fmt::format("download task join: {}", e.what())));
    } catch (...) {
        return std::unexpected(AppError::io("download task join: the download ended abnormally"));
    }
    // The causes go with it: a refused connection, an unknown host, a 404 or a timeout each say which.
    if (!done) return std::unexpected(AppError::config(fmt::format("download model: {}", done.error().whole_text())));
    return {};
}

}  // namespace app_core::models
