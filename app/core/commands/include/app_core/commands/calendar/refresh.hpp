#pragma once
// The calendar refresh: every enabled subscription's feed fetched one after the other, parsed, cut to
// the last thirty days, cleared of dismissed events, sorted by start and written as the new cache.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app_core/commands/calendar/fetch.hpp"
#include "app_core/error.hpp"
#include "app_core/state.hpp"
#include "jsonrec/codec.hpp"

namespace app_core::commands::calendar {

using error::AppError;

struct RefreshReport {
    std::uint32_t subscriptions_scanned = 0;  // enabled subscriptions
    std::uint32_t events_loaded = 0;          // events written to the cache
    std::vector<std::string> errors;          // "<name>: <reason>", in subscription order

    bool operator==(const RefreshReport&) const = default;
};

// Events that ended this long before the refresh are left out.
inline constexpr std::int64_t REFRESH_KEEP_PAST_SECONDS = 2'592'000;
// Recurring events are expanded this far ahead of the clock reading taken after each body.
inline constexpr std::int64_t REFRESH_HORIZON_SECONDS = 5'184'000;

// Blocks for the whole refresh. VaultLocked (nothing touched), Provider "calendar http client: ..."
// (cache untouched), Io "write calendar cache: ..."; a feed that fails is only an entry in `errors`.
// No lock is held while feeds are fetched; the cache's writer lock is held from the moment the
// dismissal lists are read from the vault until the new cache is written.
std::expected<RefreshReport, AppError> refresh_all(state::AppState& app, state::VaultState& vault,
                                                   const FeedClientOptions& options = {});

// The body of refresh_calendars: refresh_all on a worker thread it joins; a worker that ends
// abnormally gives Config "refresh task failed: ...".
std::expected<RefreshReport, AppError> refresh_calendars(state::AppState& app, state::VaultState& vault);

}  // namespace app_core::commands::calendar

template <>
struct jsonrec::Record<app_core::commands::calendar::RefreshReport> {
    using T = app_core::commands::calendar::RefreshReport;
    static constexpr std::string_view name = "struct RefreshReport";
    static constexpr auto fields = std::make_tuple(field("subscriptions_scanned", &T::subscriptions_scanned),
                                                   field("events_loaded", &T::events_loaded), field("errors", &T::errors));
};
