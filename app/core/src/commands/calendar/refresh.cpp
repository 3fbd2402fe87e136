/*
 * Fetches the enabled calendar feeds, merges their events into one sorted list and replaces the
 * sealed cache with it. A feed that fails is noted in the report and does not stop the others. The
 * slow fetching runs without the writers' lock, which is taken only for the merge and the save.
 */
#include "app_core/commands/calendar/refresh.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "app_core/commands/blocking_task.hpp"
#include "app_core/commands/calendar/cache.hpp"
#include "app_core/commands/calendar/ics_parser.hpp"
#include "app_core/commands/calendar/subscriptions.hpp"
#include "app_core/machine.hpp"

namespace app_core::commands::calendar {
namespace {

using records::CalendarEvent;
using records::CalendarSubscription;

std::int64_t now_seconds() { return static_cast<std::int64_t>(machine::unix_now()); }

// What one feed gave after the cutoff, before its dismissals are applied.
struct Gathered {
    // Points into the subscription list of refresh_all, which must stay unchanged and outlive this
    // until merge() is done.
    const CalendarSubscription* subscription = nullptr;
    std::vector<CalendarEvent> events;
};

// The dismissal lists as the vault holds them at this moment, by subscription id; empty while locked.
std::unordered_map<std::string, std::vector<std::string>> dismissals_now(state::VaultState& vault) {
    std::unordered_map<std::string, std::vector<std::string>> out;
    (void)vault.with_keys([&](state::DecryptedKeys& keys) {
        // Copies the lists out, so the merge works without access to the keys. Should an id occur
        // twice, emplace keeps the first.
        for (const auto& s : keys.calendar_subscriptions) out.emplace(s.id, s.dismissed_event_uids);
    });
    return out;
}

// The events of every feed, each feed without the uids dismissed in it, sorted by start; equal starts
// keep subscription order, then the parser's. Positions are sorted, so each event moves only once.
std::vector<CalendarEvent> merge(std::vector<Gathered>& gathered, state::VaultState& vault) {
    const auto current = dismissals_now(vault);
    struct Position {
        std::int64_t start;
        std::size_t feed;
        std::size_t index;
        // Compares the fields in declared order: start, then feed, then index. (90,1,1),
        // (100,0,2), (100,1,0) is therefore sorted order. No two positions are equal, so a sort
        // that is not stable still gives one fixed result.
        auto operator<=>(const Position&) const = default;
    };
    std::vector<Position> order;
    for (std::size_t f = 0; f < gathered.size(); ++f) {
        const auto& g = gathered[f];
        const auto held = current.find(g.subscription->id);
        // When the vault is locked or the subscription is gone by now, the list read at the start
        // of the refresh applies instead.
        const auto& uids = held != current.end() ? held->second : g.subscription->dismissed_event_uids;
        const std::unordered_set<std::string_view> dismissed(uids.begin(), uids.end());
        for (std::size_t i = 0; i < g.events.size(); ++i)
            if (!dismissed.contains(g.events[i].uid)) order.push_back({g.events[i].start_unix_seconds, f, i});
    }
    std::ranges::sort(order);
    std::vector<CalendarEvent> events;
    events.reserve(order.size());
    for (const auto& p : order) events.push_back(std::move(gathered[p.feed].events[p.index]));
    // The kept events have been moved from, so what is left in the groups must not be read again.
    gathered.clear();
    return events;
}

}  // namespace

std::expected<RefreshReport, AppError> refresh_all(state::AppState& app, state::VaultState& vault, const FeedClientOptions& options) {
    auto subscriptions = list_subscriptions(vault);
    if (!subscriptions) return std::unexpected(subscriptions.error());
    // Dropped before the count is taken, so subscriptions_scanned covers enabled subscriptions
    // only. Later code keeps pointers to these elements, so nothing may be erased after this.
    std::erase_if(*subscriptions, [](const CalendarSubscription& s) { return !s.enabled; });
    RefreshReport report;
    report.subscriptions_scanned = static_cast<std::uint32_t>(subscriptions->size());

    auto client = build_feed_client(options);
    if (!client) return std::unexpected(AppError::provider("calendar http client: " + client.error()));

    const std::int64_t cutoff = now_seconds() - REFRESH_KEEP_PAST_SECONDS;
    std::vector<Gathered> gathered;
    for (const auto& subscription : *subscriptions) {
        auto body = fetch_feed(*client, subscription.url);
        if (!body) {
            report.errors.push_back(fmt::format("{}: {}", subscription.name, body.error()));
            continue;
        }
        const std::int64_t now = now_seconds();
        auto feed = parse_ics(*body, subscription, now, now + REFRESH_HORIZON_SECONDS);
        // Tested before old events are dropped: a feed holding only past events is not reported as
        // empty, it just adds nothing.
        if (feed.events.empty()) {
            report.errors.push_back(fmt::format("{}: feed parsed but contained no events", subscription.name));
            continue;
        }
        if (feed.truncated)
            report.errors.push_back(
                fmt::format("{}: more than {} events \u2014 the rest were left out", subscription.name, MAX_FEED_EVENTS));
        // Judged by the end, not the start: a long event that began before the cutoff but ends at
        // or after it is kept.
        std::erase_if(feed.events, [&](const CalendarEvent& e) { return e.end_unix_seconds < cutoff; });
        gathered.push_back({&subscription, std::move(feed.events)});
    }

    // Dismissals are read under the writers' lock, so one made while the feeds were fetched holds.
    auto writers = lock_cache_writers();
    records::CalendarCache cache;
    cache.events = merge(gathered, vault);
    cache.fetched_at_unix_seconds = now_seconds();
    // Sealing needs the held passphrase, so a vault locked while the feeds were fetched makes the
    // refresh fail here.
    if (auto saved = save_cache(app.profile_dir(), vault, cache); !saved)
        return std::unexpected(AppError::io("write calendar cache: " + saved.error().message()));
    report.events_loaded = static_cast<std::uint32_t>(cache.events.size());
    return report;
}

std::expected<RefreshReport, AppError> refresh_calendars(state::AppState& app, state::VaultState& vault) {
    // Two results are nested: the outer one fails when the task itself could not be completed, and
    // the inner one is refresh_all's own answer, passed on as it is.
    auto ran = run_blocking_task("tamsu-calendar", [&] { return refresh_all(app, vault); });
    if (!ran) return std::unexpected(AppError::config("refresh task failed: " + ran.error().text));
    return std::move(*ran);
}

}  // namespace app_core::commands::calendar
