#include "app_core/commands/calendar/refresh.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app_core/commands/common/blocking_task.hpp"
#include "app_core/commands/calendar/cache.hpp"
#include "app_core/commands/calendar/ics_parser.hpp"
#include "app_core/commands/calendar/subscriptions.hpp"
#include "app_core/machine.hpp"
#include "jsonrec/jsonrec.hpp"
#include "vault/secret.hpp"

namespace app_core::commands::calendar {
namespace {

using records::CalendarEvent;
using records::CalendarSubscription;

std::int64_t now_seconds() { return static_cast<std::int64_t>(machine::unix_now()); }

// Room left unused in a feed's text beyond its own size before it is given back.
constexpr std::size_t SPARE_ROOM = std::size_t{1} << 20;

// A copy of the text in a buffer of its size; the old buffer is wiped before it is released.
void shrink(std::string& text) {
    std::string fitted(text);
    vault::wipe(text.data(), text.size());
    text = std::move(fitted);
}

// What one feed gave after the cutoff, before its dismissals are applied: each event already written
// as the cache's text holds it, while the parser's records are fresh in memory. The cache's text is
// then put together in start order by copying these pieces, instead of walking the records in that
// order, and each feed's records are released as soon as it has been written.
struct Gathered {
    struct Piece {
        std::int64_t start;
        std::string uid;
        std::size_t offset, length;
    };
    const CalendarSubscription* subscription = nullptr;
    std::string text;  // the events' compact texts one after the other, wiped when dropped
    std::vector<Piece> pieces;

    // `room` is the feed's body, done with once parsed: its memory, in use a moment ago, takes the text.
    Gathered(const CalendarSubscription& s, const std::vector<CalendarEvent>& events, std::string room) : subscription(&s) {
        jsonrec::Writer w(false);
        w.out() = std::move(room);
        w.out().clear();
        pieces.reserve(events.size());
        for (const auto& e : events) {
            const std::size_t at = w.out().size();
            jsonrec::write_value(w, e);
            pieces.push_back({e.start_unix_seconds, e.uid, at, w.out().size() - at});
        }
        text = w.take();
        // A large body of few events would otherwise stay held for the whole refresh.
        if (text.capacity() - text.size() > text.size() + SPARE_ROOM) shrink(text);
    }
    Gathered(Gathered&&) noexcept = default;
    ~Gathered() { vault::wipe(text.data(), text.size()); }
};

// The dismissal lists as the vault holds them at this moment, by subscription id; empty while locked.
std::unordered_map<std::string, std::vector<std::string>> dismissals_now(state::VaultState& vault) {
    std::unordered_map<std::string, std::vector<std::string>> out;
    (void)vault.with_keys([&](state::DecryptedKeys& keys) {
        for (const auto& s : keys.calendar_subscriptions) out.emplace(s.id, s.dismissed_event_uids);
    });
    return out;
}

struct Merged {
    std::string plaintext;
    std::size_t events = 0;
};

// The cache's compact text: the events of every feed, each feed without the uids dismissed in it,
// sorted by start; equal starts keep subscription order, then the parser's.
Merged merge(const std::vector<Gathered>& gathered, state::VaultState& vault, std::int64_t fetched_at) {
    const auto current = dismissals_now(vault);
    struct Position {
        std::int64_t start;
        std::size_t feed;
        std::size_t index;
        auto operator<=>(const Position&) const = default;
    };
    std::vector<Position> order;
    std::size_t bytes = 0;
    for (std::size_t f = 0; f < gathered.size(); ++f) {
        const auto& g = gathered[f];
        const auto held = current.find(g.subscription->id);
        const auto& uids = held != current.end() ? held->second : g.subscription->dismissed_event_uids;
        const std::unordered_set<std::string_view> dismissed(uids.begin(), uids.end());
        for (std::size_t i = 0; i < g.pieces.size(); ++i) {
            const auto& p = g.pieces[i];
            if (dismissed.contains(p.uid)) continue;
            order.push_back({p.start, f, i});
            bytes += p.length + 1;
        }
    }
    std::ranges::sort(order);

    // The cache without events, written as any cache is; the events go between its empty brackets.
    records::CalendarCache frame;
    frame.fetched_at_unix_seconds = fetched_at;
    auto head = jsonrec::write_compact(frame).value();
    constexpr std::string_view CLOSE = "]}";
    head.resize(head.size() - CLOSE.size());
    Merged out;
    out.plaintext.reserve(head.size() + bytes + CLOSE.size());
    out.plaintext += head;
    for (const auto& p : order) {
        if (out.events++ > 0) out.plaintext += ',';
        const auto& g = gathered[p.feed];
        const auto& piece = g.pieces[p.index];
        out.plaintext.append(g.text, piece.offset, piece.length);
    }
    out.plaintext += CLOSE;
    return out;
}

}  // namespace

std::expected<RefreshReport, AppError> refresh_all(state::AppState& app, state::VaultState& vault, const FeedClientOptions& options) {
    auto subscriptions = list_subscriptions(vault);
    if (!subscriptions) return std::unexpected(subscriptions.error());
    std::erase_if(*subscriptions, [](const CalendarSubscription& s) { return !s.enabled; });
    RefreshReport report;
    report.subscriptions_scanned = static_cast<std::uint32_t>(subscriptions->size());

    auto client = build_feed_client(options);
    if (!client) return std::unexpected(AppError::provider("calendar http client: " + client.error()));
    // The save's key derivation runs while the feeds are fetched and parsed.
    derive_cache_key_ahead(vault);

    const std::int64_t cutoff = now_seconds() - REFRESH_KEEP_PAST_SECONDS;
    std::vector<Gathered> gathered;
    gathered.reserve(subscriptions->size());
    for (const auto& subscription : *subscriptions) {
        auto body = fetch_feed(*client, subscription.url);
        if (!body) {
            report.errors.push_back(fmt::format("{}: {}", subscription.name, body.error()));
            continue;
        }
        const std::int64_t now = now_seconds();
        auto feed = parse_ics(*body, subscription, now, now + REFRESH_HORIZON_SECONDS);
        if (feed.events.empty()) {
            report.errors.push_back(fmt::format("{}: feed parsed but contained no events", subscription.name));
            continue;
        }
        if (feed.truncated)
            report.errors.push_back(
                fmt::format("{}: more than {} events \u2014 the rest were left out", subscription.name, MAX_FEED_EVENTS));
        std::erase_if(feed.events, [&](const CalendarEvent& e) { return e.end_unix_seconds < cutoff; });
        gathered.emplace_back(subscription, feed.events, std::move(*body));
    }

    // Dismissals are read under the writers' lock, so one made while the feeds were fetched holds.
    auto writers = lock_cache_writers();
    auto merged = merge(gathered, vault, now_seconds());
    gathered.clear();
    if (auto saved = save_cache_text(app.profile_dir(), vault, std::move(merged.plaintext)); !saved)
        return std::unexpected(AppError::io("write calendar cache: " + saved.error().message()));
    report.events_loaded = static_cast<std::uint32_t>(merged.events);
    return report;
}

std::expected<RefreshReport, AppError> refresh_calendars(state::AppState& app, state::VaultState& vault) {
    auto ran = run_blocking_task("tamsu-calendar", [&] { return refresh_all(app, vault); });
    if (!ran) return std::unexpected(AppError::config("refresh task failed: " + ran.error().text));
    return std::move(*ran);
}

}  // namespace app_core::commands::calendar
