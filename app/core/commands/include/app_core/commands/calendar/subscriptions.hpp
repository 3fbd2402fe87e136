#pragma once
// The calendar subscriptions the vault keeps and the commands that read or trim the event cache.
// Each operation but the update holds the vault's key lock only while it reads or changes the list and
// releases it before the vault is re-sealed; the update holds it until the vault is written; the cache steps run under the cache's writer lock (cache.hpp).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "app_core/vault_keys.hpp"
#include "jsonrec/codec.hpp"
#include "records/calendar_event.hpp"
#include "records/calendar_subscription.hpp"

namespace app_core::commands::calendar {

using error::AppError;

// A dismissal list keeps the newest this many uids.
inline constexpr std::size_t MAX_DISMISSED_UIDS = 1000;

// `req` of add_calendar_subscription.
struct AddSubscriptionRequest {
    std::string name;
    std::string url;
};

// `req` of update_calendar_subscription, read from an object or an array of the six in this order.
// Absent and null fields leave the stored value.
struct UpdateSubscriptionRequest {
    std::string id;
    std::optional<std::string> name = std::nullopt;
    std::optional<std::string> url = std::nullopt;
    std::optional<bool> enabled = std::nullopt;
    std::optional<std::string> color_hex = std::nullopt;
    std::optional<std::string> tag_id = std::nullopt;  // "" removes the tag
};

// `req` of list_upcoming_events: the window in days (0 counts as 1, above 60 as 60); absent: seven days.
struct UpcomingRequest {
    std::optional<std::uint32_t> days;
};

// The text with its first "webcal://", wherever it stands, replaced by "https://".
std::string normalize_url(std::string_view url);

// The colour of a new subscription when `count` are stored already.
std::string palette_color(std::size_t count);

// The subscription with that id among the held keys, or Config "no calendar subscription <id>".
std::expected<records::CalendarSubscription*, AppError> find_subscription(state::DecryptedKeys& keys, std::string_view id);

// The stored list in stored order; VaultLocked while the vault is locked.
std::expected<std::vector<records::CalendarSubscription>, AppError> list_subscriptions(state::VaultState& vault);

// Name first ("name is required", whatever the url), then the url's prefix; the stored record.
std::expected<records::CalendarSubscription, AppError> add_subscription(state::AppState& app, state::VaultState& vault,
                                                                       const AddSubscriptionRequest& req);

// Applies the given fields (name, url and colour trimmed and used only when not empty; the url
// normalised; an empty tag_id clears the tag) and re-seals the vault under the same key lock; the
// stored record.
std::expected<records::CalendarSubscription, AppError> update_subscription(state::AppState& app, state::VaultState& vault,
                                                                          const UpdateSubscriptionRequest& req);

// Removes the subscription from the vault, then its events from the cache when there is one.
std::expected<void, AppError> delete_subscription(state::AppState& app, state::VaultState& vault, std::string_view id);

// Records the uid in the subscription's dismissal list (kept to the newest 1000), then drops that
// subscription's events of that uid from the cache when there is one.
std::expected<void, AppError> dismiss_event(state::AppState& app, state::VaultState& vault, std::string_view subscription_id,
                                            std::string_view uid);

// The cached events within the window; empty without a cache, for whatever reason (a locked vault
// included). Never fails.
std::vector<records::CalendarEvent> list_upcoming(const state::AppState& app, state::VaultState& vault, const UpcomingRequest& req);

// The window of list_upcoming at a given clock reading: events that end no earlier than a day before
// `now` and start no later than the horizon, in the given order.
std::vector<records::CalendarEvent> select_upcoming(std::vector<records::CalendarEvent> events, std::int64_t now,
                                                    std::optional<std::uint32_t> days);

}  // namespace app_core::commands::calendar

template <>
struct jsonrec::Record<app_core::commands::calendar::AddSubscriptionRequest> {
    using T = app_core::commands::calendar::AddSubscriptionRequest;
    static constexpr std::string_view name = "struct AddSubscriptionRequest";
    static constexpr auto fields = std::make_tuple(field("name", &T::name), field("url", &T::url));
};

template <>
struct jsonrec::Record<app_core::commands::calendar::UpdateSubscriptionRequest> {
    using T = app_core::commands::calendar::UpdateSubscriptionRequest;
    static constexpr std::string_view name = "struct UpdateSubscriptionRequest";
    static constexpr auto fields = std::make_tuple(field("id", &T::id), field("name", &T::name), field("url", &T::url),
                                                   field("enabled", &T::enabled), field("color_hex", &T::color_hex),
                                                   field("tag_id", &T::tag_id));
};

template <>
struct jsonrec::Record<app_core::commands::calendar::UpcomingRequest> {
    using T = app_core::commands::calendar::UpcomingRequest;
    static constexpr std::string_view name = "struct UpcomingRequest";
    static constexpr auto fields = std::make_tuple(field("days", &T::days));
};
