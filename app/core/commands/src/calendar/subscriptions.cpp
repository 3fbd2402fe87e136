/*
 * Keeps the list of calendar subscriptions inside the vault's decrypted keys and answers which
 * cached events are upcoming. Each edit runs as a callback handed to the vault's
 * change-and-persist call, and an error returned from the callback ends the operation before the
 * event cache is touched. Deleting a subscription and dismissing an event take a second step: once
 * the vault change has succeeded, the matching events are dropped from the cache. That order
 * matters to a running refresh, which reads the dismissal lists under the same writers' lock: it
 * either sees the new dismissal or has its saved cache purged afterwards.
 */
#include "app_core/commands/calendar/subscriptions.hpp"

#include <algorithm>
#include <array>

#include "app_core/commands/calendar/cache.hpp"
#include "app_core/machine.hpp"
#include "app_core/vault_lifecycle.hpp"
#include "records/uuid.hpp"
#include "text/unicode.hpp"

namespace app_core::commands::calendar {
namespace {

using records::CalendarEvent;
using records::CalendarSubscription;
using text::trim_white_space;

constexpr std::array<std::string_view, 6> PALETTE{"#5BA3D0", "#E07A5F", "#81B29A", "#F2CC8F", "#9B5DE5", "#D7263D"};
constexpr std::int64_t DAY_SECONDS = 86'400;
constexpr std::uint32_t MAX_WINDOW_DAYS = 60;
constexpr std::int64_t DEFAULT_WINDOW_SECONDS = 7 * DAY_SECONDS;

// Drops the cached events that `gone` selects and writes the cache back, under the writers' lock.
// Without a cache nothing is written. A failed save is Io "<context>: <file error>".
template <class Pred>
std::expected<void, AppError> purge_cache(state::AppState& app, state::VaultState& vault, Pred gone, std::string_view context) {
    // Taken before the load, so that loading, erasing and saving form one unit; otherwise a
    // refresh saving in between would be overwritten with the older events.
    auto writers = lock_cache_writers();
    auto cache = load_cache(app.profile_dir(), vault);
    if (!cache) return {};
    std::erase_if(cache->events, gone);
    if (auto saved = save_cache(app.profile_dir(), vault, *cache); !saved)
        return std::unexpected(AppError::io(std::string(context) + ": " + saved.error().message()));
    return {};
}

}  // namespace

std::string normalize_url(std::string_view url) {
    constexpr std::string_view from = "webcal://";
    std::string out(url);
    if (const auto at = out.find(from); at != std::string::npos) out.replace(at, from.size(), "https://");
    return out;
}

// Colours repeat after the sixth: a count of 7 gives 7 % 6 = 1, the second entry.
std::string palette_color(std::size_t count) { return std::string(PALETTE[count % PALETTE.size()]); }

// The pointer leads into the vector held by `keys`, so use it within the callback that received
// the keys and before anything is added to or erased from the list.
std::expected<CalendarSubscription*, AppError> find_subscription(state::DecryptedKeys& keys, std::string_view id) {
    auto& list = keys.calendar_subscriptions;
    const auto it = std::ranges::find(list, id, &CalendarSubscription::id);
    if (it == list.end()) return std::unexpected(AppError::config("no calendar subscription " + std::string(id)));
    return &*it;
}

std::expected<std::vector<CalendarSubscription>, AppError> list_subscriptions(state::VaultState& vault) {
    // The lambda returns the list by value, so the caller holds a copy that stays usable after the
    // callback ends.
    return vault.with_keys([](state::DecryptedKeys& keys) { return keys.calendar_subscriptions; });
}

std::expected<CalendarSubscription, AppError> add_subscription(state::AppState& app, state::VaultState& vault,
                                                               const AddSubscriptionRequest& req) {
    const std::string_view name = trim_white_space(req.name);
    const std::string_view url = trim_white_space(req.url);
    if (name.empty()) return std::unexpected(AppError::config("name is required"));
    if (!url.starts_with("https://") && !url.starts_with("http://") && !url.starts_with("webcal://"))
        return std::unexpected(AppError::config("url must start with https:// (or webcal://)"));

    CalendarSubscription added;
    added.id = records::new_uuid_v4();
    added.name = std::string(name);
    added.url = normalize_url(url);
    auto stored = lifecycle::change_and_persist_vault(app, vault, [&](state::DecryptedKeys& keys) -> std::expected<void, AppError> {
        // The colour is chosen in here because it depends on the stored list; the size is read
        // before the push, so the first subscription gets index 0.
        added.color_hex = palette_color(keys.calendar_subscriptions.size());
        keys.calendar_subscriptions.push_back(added);
        return {};
    });
    if (!stored) return std::unexpected(stored.error());
    return added;
}

std::expected<CalendarSubscription, AppError> update_subscription(state::AppState& app, state::VaultState& vault,
                                                                  const UpdateSubscriptionRequest& req) {
    // A trimmed text, or nothing when it is absent or blank.
    const auto given = [](const std::optional<std::string>& v) -> std::optional<std::string_view> {
        if (!v) return std::nullopt;
        const auto t = trim_white_space(*v);
        // Absent and blank both come back as nothing, which leaves the stored field as it was. The
        // view points into the request's own string.
        return t.empty() ? std::nullopt : std::optional(t);
    };
    CalendarSubscription changed;
    auto written = lifecycle::change_and_persist_vault(app, vault, [&](state::DecryptedKeys& keys) -> std::expected<void, AppError> {
        auto found = find_subscription(keys, req.id);
        if (!found) return std::unexpected(found.error());
        CalendarSubscription& s = **found;
        if (const auto name = given(req.name)) s.name = std::string(*name);
        if (const auto url = given(req.url)) s.url = normalize_url(*url);
        if (req.enabled) s.enabled = *req.enabled;
        if (const auto color = given(req.color_hex)) s.color_hex = std::string(*color);
        // Unlike the text fields, an empty tag is meaningful: it clears the stored one, while an
        // absent tag keeps it.
        if (req.tag_id) s.tag_id = req.tag_id->empty() ? std::nullopt : std::optional(*req.tag_id);
        // Copied after all the edits, so the caller receives the subscription as it was stored.
        changed = s;
        return {};
    });
    if (!written) return std::unexpected(written.error());
    return changed;
}

std::expected<void, AppError> delete_subscription(state::AppState& app, state::VaultState& vault, std::string_view id) {
    auto removed = lifecycle::change_and_persist_vault(app, vault, [&](state::DecryptedKeys& keys) -> std::expected<void, AppError> {
        // Zero erased means the id is unknown, and the error returned here also keeps the purge
        // below from running.
        if (std::erase_if(keys.calendar_subscriptions, [&](const CalendarSubscription& s) { return s.id == id; }) == 0)
            return std::unexpected(AppError::config("no calendar subscription " + std::string(id)));
        return {};
    });
    if (!removed) return std::unexpected(removed.error());
    // A failure from here on reports the cache, not the removal: the subscription has already left
    // the vault.
    return purge_cache(
        app, vault, [&](const CalendarEvent& e) { return e.subscription_id == id; }, "purge calendar cache after delete");
}

std::expected<void, AppError> dismiss_event(state::AppState& app, state::VaultState& vault, std::string_view subscription_id,
                                            std::string_view uid) {
    auto recorded = lifecycle::change_and_persist_vault(app, vault, [&](state::DecryptedKeys& keys) -> std::expected<void, AppError> {
        auto found = find_subscription(keys, subscription_id);
        if (!found) return std::unexpected(found.error());
        auto& uids = (*found)->dismissed_event_uids;
        if (std::ranges::find(uids, uid) == uids.end()) uids.emplace_back(uid);
        // New uids go to the back, so the oldest are dropped from the front. The size check also
        // keeps `end() - MAX_DISMISSED_UIDS` within the vector.
        if (uids.size() > MAX_DISMISSED_UIDS) uids.erase(uids.begin(), uids.end() - MAX_DISMISSED_UIDS);
        return {};
    });
    if (!recorded) return std::unexpected(recorded.error());
    // Occurrences expanded from a recurring event share its uid and differ in id, so this removes
    // the whole series from the cache. The subscription is compared too, since another feed may
    // use the same uid.
    return purge_cache(
        app, vault, [&](const CalendarEvent& e) { return e.subscription_id == subscription_id && e.uid == uid; },
        "evict dismissed event from cache");
}

std::vector<CalendarEvent> list_upcoming(const state::AppState& app, state::VaultState& vault, const UpcomingRequest& req) {
    auto cache = load_cache(app.profile_dir(), vault);
    if (!cache) return {};
    return select_upcoming(std::move(cache->events), static_cast<std::int64_t>(machine::unix_now()), req.days);
}

std::vector<CalendarEvent> select_upcoming(std::vector<CalendarEvent> events, std::int64_t now, std::optional<std::uint32_t> days) {
    std::int64_t horizon = now + DEFAULT_WINDOW_SECONDS;
    // Zero days counts as 1 and 90 as 60; with `now` at 1,000,000, a request for 0 days gives a
    // horizon of 1,086,400.
    if (days) horizon = now + std::clamp<std::uint32_t>(*days, 1, MAX_WINDOW_DAYS) * DAY_SECONDS;
    // The end is tested against the past and the start against the horizon, so a long event
    // already under way stays. Both bounds are inclusive, and events that ended within the last
    // day are kept.
    std::erase_if(events, [&](const CalendarEvent& e) { return e.end_unix_seconds < now - DAY_SECONDS || e.start_unix_seconds > horizon; });
    return events;
}

}  // namespace app_core::commands::calendar
