#pragma once
// A profile with an unlocked passphrase vault for the calendar tests: subscriptions added through
// the real operation, events made to order, the sealed cache written and read back, and feeds in
// UTC written for a given clock reading.
#include <fmt/format.h>

#include <ctime>
#include <string>
#include <vector>

#include "app_core/commands/calendar/cache.hpp"
#include "app_core/commands/calendar/subscriptions.hpp"
#include "app_core/machine.hpp"
#include "support/vault_fixture.hpp"

namespace app_core_test {

namespace calendar = app_core::commands::calendar;

// "ok", or the error's display text.
template <class T>
std::string outcome(const std::expected<T, app_core::error::AppError>& r) {
    return r ? std::string("ok") : r.error().message();
}

inline records::CalendarEvent cal_event(std::string subscription_id, std::string uid, std::int64_t start, std::int64_t end,
                                        std::string title = "Meeting") {
    records::CalendarEvent e;
    e.id = subscription_id + "/" + uid + "/" + std::to_string(start);
    e.uid = std::move(uid);
    e.subscription_id = std::move(subscription_id);
    e.subscription_name = "Calendar";
    e.subscription_color = "#5BA3D0";
    e.title = std::move(title);
    e.start_unix_seconds = start;
    e.end_unix_seconds = end;
    return e;
}

inline std::string ics_utc(std::int64_t t) {
    const std::time_t secs = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

struct FeedEvent {
    std::string uid;
    std::int64_t start;
    std::string title = "Meeting";
    std::int64_t length = 1800;
};

// A CRLF feed of single events in UTC.
inline std::string ics_feed(const std::vector<FeedEvent>& events) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example Corp//Team Calendar 1.0//EN\r\n";
    for (const auto& e : events)
        text += fmt::format("BEGIN:VEVENT\r\nUID:{}\r\nDTSTART:{}\r\nDTEND:{}\r\nSUMMARY:{}\r\nEND:VEVENT\r\n", e.uid, ics_utc(e.start),
                            ics_utc(e.start + e.length), e.title);
    return text + "END:VCALENDAR\r\n";
}

inline std::int64_t clock_now() { return static_cast<std::int64_t>(app_core::machine::unix_now()); }

class CalendarProfile : public VaultFixture {
protected:
    void SetUp() override { ASSERT_TRUE(app_core::commands::lifecycle::init_vault(app, vault, PASS_A)); }

    records::CalendarSubscription add(const std::string& name, const std::string& url) {
        auto added = calendar::add_subscription(app, vault, {name, url});
        EXPECT_TRUE(added) << outcome(added);
        return added ? *added : records::CalendarSubscription{};
    }
    // Changes a stored subscription in the held keys, as an edit would.
    template <class F>
    void edit(const std::string& id, F&& change) {
        ASSERT_TRUE(vault.with_keys([&](app_core::state::DecryptedKeys& keys) { change(**calendar::find_subscription(keys, id)); }));
    }
    std::vector<records::CalendarSubscription> stored() { return calendar::list_subscriptions(vault).value_or(std::vector<records::CalendarSubscription>{}); }

    void seed_cache(std::vector<records::CalendarEvent> events) {
        records::CalendarCache cache;
        cache.fetched_at_unix_seconds = clock_now();
        cache.events = std::move(events);
        ASSERT_TRUE(calendar::save_cache(profile(), vault, cache));
    }
    std::optional<records::CalendarCache> cache() { return calendar::load_cache(profile(), vault); }
    // "uid@start" of each cached event in cache order; "<none>" without a cache.
    std::vector<std::string> cached() {
        auto c = cache();
        if (!c) return {"<none>"};
        std::vector<std::string> out;
        for (const auto& e : c->events) out.push_back(e.uid + "@" + std::to_string(e.start_unix_seconds));
        return out;
    }
    std::filesystem::path events_file() const { return calendar::events_path(profile()); }
    std::string events_bytes() const { return testing_support::read_file(events_file()); }
};

}  // namespace app_core_test
