/*
 * Keeps two JSON sidecars in the session folder, the finalize status and the recovery record, and
 * provides the stop signal and loop that keep the status fresh during transcription. Both files
 * are replaced atomically and decoded strictly, but a bad file means different things: no status
 * at all, or a default recovery record. Failed writes are logged and not returned, so a run goes
 * on without its sidecar.
 */
#include "app_core/commands/finalize/status_files.hpp"

#include <nlohmann/json.hpp>

#include <set>

#include "app_core/commands/finalize/stages.hpp"
#include "jsonrec/jsonrec.hpp"
#include "logging/log.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace app_core::commands::finalize {
namespace {

constexpr std::string_view kTarget = "app_core::commands::finalize";
using json = nlohmann::json;

std::uint64_t unix_now() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// One top-level object, strictly: a key twice, invalid JSON or trailing text gives nothing.
std::optional<json> parse_object(std::string_view bytes) {
    std::set<std::string> keys;
    bool duplicate = false;
    json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
        // Keys of the outermost object arrive at depth 1; duplicates further down are not looked
        // for. Returning true below keeps the value in the parsed result.
        if (event == json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second)
            duplicate = true;
        return true;
    };
    json value = json::parse(bytes.begin(), bytes.end(), cb, false);
    if (value.is_discarded() || duplicate || !value.is_object()) return std::nullopt;
    return value;
}

// The parser gives non-negative integers the unsigned type, so -1 and 1.0 both fail this test.
bool fits_u64(const json& v) { return v.is_number_unsigned(); }

}  // namespace

std::string encode_status(const FinalizeStatus& s) { return jsonrec::write_compact(s).value(); }

// Stage, progress and timestamp must all be present with the right type, or there is no status.
// Progress may be an integer such as 1, and a missing or null message is fine.
std::optional<FinalizeStatus> decode_status(std::string_view bytes) {
    auto obj = parse_object(bytes);
    if (!obj) return std::nullopt;
    FinalizeStatus out;
    auto stage = obj->find("stage");
    auto progress = obj->find("progress");
    auto updated = obj->find("updated_at_unix");
    if (stage == obj->end() || progress == obj->end() || updated == obj->end()) return std::nullopt;
    if (!stage->is_string() || !progress->is_number() || !fits_u64(*updated)) return std::nullopt;
    out.stage = stage->get<std::string>();
    out.progress = progress->get<float>();
    out.updated_at_unix = updated->get<std::uint64_t>();
    if (auto m = obj->find("message"); m != obj->end() && !m->is_null()) {
        if (!m->is_string()) return std::nullopt;
        out.message = m->get<std::string>();
    }
    return out;
}

std::string encode_recovery(const FinalizeRecovery& r) { return jsonrec::write_compact(r).value(); }

// Missing fields keep their defaults, but one field of the wrong type discards the whole record,
// including fields already read. A damaged record thus counts as no record, and the session gets
// its attempts afresh.
FinalizeRecovery decode_recovery(std::string_view bytes) {
    auto obj = parse_object(bytes);
    if (!obj) return {};
    FinalizeRecovery out;
    if (auto a = obj->find("attempts"); a != obj->end()) {
        // Compared at 64 bits before narrowing: 4294967296 would otherwise be cut to 0 attempts.
        if (!a->is_number_unsigned() || a->get<std::uint64_t>() > UINT32_MAX) return {};
        out.attempts = static_cast<std::uint32_t>(a->get<std::uint64_t>());
    }
    if (auto f = obj->find("failed"); f != obj->end()) {
        if (!f->is_boolean()) return {};
        out.failed = f->get<bool>();
    }
    if (auto r = obj->find("reason"); r != obj->end() && !r->is_null()) {
        if (!r->is_string()) return {};
        out.reason = r->get<std::string>();
    }
    if (auto u = obj->find("updated_at_unix"); u != obj->end()) {
        if (!fits_u64(*u)) return {};
        out.updated_at_unix = u->get<std::uint64_t>();
    }
    return out;
}

std::optional<FinalizeStatus> read_finalize_status(const fs::path& session_dir) {
    auto bytes = syncsafe::read_own_file(session_dir / STATUS_FILE);
    if (!bytes) return std::nullopt;
    return decode_status(*bytes);
}

void write_finalize_status(const fs::path& session_dir, const std::string& stage, float progress,
                           const std::optional<std::string>& message) {
    // The timestamp is taken on each write, so writing an unchanged stage again still renews it.
    const std::string text = encode_status({stage, progress, message, unix_now()});
    if (!syncsafe::write_atomic(session_dir / STATUS_FILE, text))
        logging::warn(kTarget, "finalize status sidecar write failed for {}", session_dir.string());
}

FinalizeRecovery read_finalize_recovery(const fs::path& session_dir) {
    auto bytes = syncsafe::read_own_file(session_dir / RECOVERY_FILE);
    if (!bytes) return {};
    return decode_recovery(*bytes);
}

void write_finalize_recovery(const fs::path& session_dir, const FinalizeRecovery& record) {
    if (!syncsafe::write_atomic(session_dir / RECOVERY_FILE, encode_recovery(record)))
        logging::warn(kTarget, "finalize recovery sidecar write failed for {}", session_dir.string());
}

// A failed removal goes unreported, so callers cannot rely on the record being gone.
void clear_finalize_recovery(const fs::path& session_dir) { (void)syncsafe::remove_file(session_dir / RECOVERY_FILE); }

void StopSignal::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex although the flag is atomic: otherwise it could change between a
        // waiter's test and its sleep, the notification would be lost, and the waiter would sleep
        // out its full period.
        stopped_.store(true);
    }
    cv_.notify_all();
}

// True means stopped, false means the period ran out. The predicate absorbs spurious wake-ups and
// returns at once if the stop came before the wait.
bool StopSignal::wait_for(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, period, [this] { return stopped_.load(); });
}

// Renews the status on each 30th tick, so a tick of one second gives a write about every 30
// seconds, while a stop is noticed without waiting for the tick to end. The signal is held by
// reference and must outlive the loop.
void status_keepalive(fs::path session_dir, StopSignal& stop, std::chrono::milliseconds tick) {
    std::uint64_t ticks = 0;
    while (!stop.stopped()) {
        if (stop.wait_for(tick)) break;
        ++ticks;
        if (ticks % 30 != 0 || stop.stopped()) continue;
        auto current = read_finalize_status(session_dir);
        // Progress and message are taken from the file just read, and another stage found there is
        // left alone, so the refresh does not bring back "transcribing" after the run has moved
        // on.
        if (current && current->stage == "transcribing")
            write_finalize_status(session_dir, "transcribing", current->progress, current->message);
    }
}

}  // namespace app_core::commands::finalize
