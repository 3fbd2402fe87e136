// The six calendar commands as a page calls them, against a generated feed served on 127.0.0.1: the
// refusals, the stored subscription and its colour, a refresh with one feed that fails, the upcoming
// window, dismissals and deletions seen at once, and a locked vault.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_core/machine.hpp"
#include "jsonrec/jsonrec.hpp"
#include "support/calendar_profile.hpp"
#include "support/shell_app.hpp"
#include "testing/fake_provider.hpp"

namespace {

using tamsu_app::test::PASSPHRASE;
using tamsu_app::test::keys_of;

using nlohmann::json;
using nlohmann::ordered_json;
using tamsu_app::test::outcome;
using tamsu_app::test::ShellApp;

constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t DAY = 86400;
// The expected texts have the error's kind first and then its message, which itself begins with
// "config:", hence the doubled word.
const std::string URL_REFUSED = "Config: config: url must start with https:// (or webcal://)";

// The command takes one argument, req, so both fields are nested under that key. Building the text
// through JSON escapes whatever the name or url holds.
std::string add_req(const std::string& name, const std::string& url) {
    return ordered_json{{"req", {{"name", name}, {"url", url}}}}.dump();
}
// The UIDs of an answer's events, in answer order.
std::vector<std::string> uids(const std::string& answer) {
    // The order is kept because the tests compare whole vectors: an answer with the right events
    // in another order fails too.
    std::vector<std::string> out;
    for (const auto& e : json::parse(answer)) out.push_back(e["uid"]);
    return out;
}

// Each test gets a fresh application and a feed server of its own. The vault is created first
// because the subscription commands refuse to work while it is locked; if that fails, the
// assertion in SetUp keeps the test body from running.
class CalendarCommands : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(s.run("init_vault", std::string(PASSPHRASE)), "null"); }
    std::string add(const std::string& name, const std::string& url) {
        const auto added = ordered_json::parse(s.run("add_calendar_subscription", add_req(name, url)));
        // An answer object without an id gives a marker text holding the whole answer, so a later
        // mismatch shows what came back.
        return added.value("id", "<not added: " + added.dump() + ">");
    }
    // A feed of events placed around the clock reading, served at /team.ics.
    void serve_feed() {
        // The clock is read once and the events lie hours away from the limits under test, so the
        // seconds a test takes do not move an event across one. The two past events start half an
        // hour before the 25 and 23 hours in their uids, one on each side of the one-day limit.
        const std::int64_t now = app_core_test::clock_now();
        using app_core_test::FeedEvent;
        // The single response listed here also serves repeated requests, which the tests that
        // refresh twice or subscribe twice depend on.
        ics.on("GET", "/team.ics",
               {{200,
                 app_core_test::ics_feed({FeedEvent{"ended-25h", now - 25 * HOUR - 1800, "Too old"},
                                          FeedEvent{"ended-23h", now - 23 * HOUR - 1800, "Yesterday"},
                                          FeedEvent{"in-2h", now + 2 * HOUR, "Standup"},
                                          FeedEvent{"in-3d", now + 3 * DAY, "Planning"},
                                          FeedEvent{"in-8d", now + 8 * DAY, "Review"},
                                          FeedEvent{"in-59d", now + 59 * DAY, "Offsite"}}),
                 "text/calendar"}});
    }

    ShellApp s;
    testing_support::FakeProvider ics;
};

// The blank name with an ftp address gets the name's refusal, which fixes the order of the two
// checks. For days, 4294967295 is the largest value an unsigned 32-bit number holds and is
// accepted, while one more is refused. The refusals of bad days take their reason from the reader
// itself, so a change of its wording does not break them.
TEST_F(CalendarCommands, ArgumentsAndRefusals) {
    const struct {
        std::string name, args, expect;
    } rows[] = {
        {"list_calendar_subscriptions", "{}", "[]"},
        {"list_upcoming_events", R"({"req":{}})", "[]"},
        {"add_calendar_subscription", add_req("  ", "https://example.test/a.ics"), "Config: config: name is required"},
        {"add_calendar_subscription", add_req("  ", "ftp://example.test/a.ics"), "Config: config: name is required"},
        {"add_calendar_subscription", add_req("Team", "ftp://example.test/a.ics"), URL_REFUSED},
        {"add_calendar_subscription", add_req("Team", "   "), URL_REFUSED},
        {"add_calendar_subscription", R"({"req":{"name":"Team"}})",
         "arg: invalid args `req` for command `add_calendar_subscription`: missing field `url`"},
        {"add_calendar_subscription", "{}",
         "arg: invalid args `req` for command `add_calendar_subscription`: command add_calendar_subscription missing required key req"},
        {"delete_calendar_subscription", R"({"id":"nope"})", "Config: config: no calendar subscription nope"},
        {"delete_calendar_subscription", "{}",
         "arg: invalid args `id` for command `delete_calendar_subscription`: command delete_calendar_subscription missing required key id"},
        {"dismiss_calendar_event", R"({"subscriptionId":"nope","uid":"u"})", "Config: config: no calendar subscription nope"},
        {"dismiss_calendar_event", R"({"uid":"u"})",
         "arg: invalid args `subscriptionId` for command `dismiss_calendar_event`: command dismiss_calendar_event missing required key subscriptionId"},
        {"dismiss_calendar_event", R"({"subscriptionId":"nope"})",
         "arg: invalid args `uid` for command `dismiss_calendar_event`: command dismiss_calendar_event missing required key uid"},
        {"list_upcoming_events", "{}",
         "arg: invalid args `req` for command `list_upcoming_events`: command list_upcoming_events missing required key req"},
        {"list_upcoming_events", R"({"req":{"days":-1}})",
         "arg: invalid args `req` for command `list_upcoming_events`: " + jsonrec::read_ipc<app_core::commands::calendar::UpcomingRequest>(json::parse(R"({"days":-1})")).error()},
        {"list_upcoming_events", R"({"req":{"days":4294967296}})",
         "arg: invalid args `req` for command `list_upcoming_events`: " +
             jsonrec::read_ipc<app_core::commands::calendar::UpcomingRequest>(json::parse(R"({"days":4294967296})")).error()},
        {"list_upcoming_events", R"({"req":{"days":4294967295}})", "[]"},
        {"refresh_calendars", "{}", R"({"subscriptions_scanned":0,"events_loaded":0,"errors":[]})"},
    };
    // The rows run in order against the same application, so a row that stored a subscription
    // would change the "[]" and zero counts expected of later ones.
    for (const auto& r : rows) EXPECT_EQ(outcome(s.run(r.name, r.args)), r.expect) << r.name << " " << r.args;
    // None of the refused additions left anything behind.
    EXPECT_EQ(s.run("list_calendar_subscriptions"), "[]");
}

TEST_F(CalendarCommands, SubscriptionsAreStoredWithHttpsForWebcalAndThePalettesColours) {
    // The spaces around both values are there to be trimmed: the stored name is "Team" and the
    // address starts directly with https.
    const auto first = ordered_json::parse(s.run("add_calendar_subscription", add_req("  Team  ", " webcal://example.test/team.ics ")));
    // The ordered JSON type keeps the keys as they were sent, so this fixes their order as well as
    // their names.
    EXPECT_EQ(keys_of(first), (std::vector<std::string>{"id", "name", "url", "enabled", "color_hex", "tag_id", "dismissed_event_uids"}));
    EXPECT_EQ(first["id"].get<std::string>().size(), 36u);
    // The id is not known beforehand, so it is taken from the answer and put into the expected
    // text; the rest is compared literally.
    EXPECT_EQ(first.dump(), R"({"id":")" + first["id"].get<std::string>() +
                                R"(","name":"Team","url":"https://example.test/team.ics","enabled":true,"color_hex":"#5BA3D0","tag_id":null,"dismissed_event_uids":[]})");
    // An http address is stored unchanged; only the webcal scheme above was rewritten.
    const auto plain = ordered_json::parse(s.run("add_calendar_subscription", add_req("Plain", "http://example.test/plain.ics")));
    EXPECT_EQ(plain["url"], "http://example.test/plain.ics");
    // Five more after Team and Plain make seven, one more than the palette has colours.
    for (int i = 3; i <= 7; ++i) add("Cal " + std::to_string(i), "https://example.test/" + std::to_string(i) + ".ics");
    std::vector<std::string> colours;
    for (const auto& sub : json::parse(s.run("list_calendar_subscriptions"))) colours.push_back(sub["color_hex"]);
    // Colours follow the order of adding, and the seventh subscription starts again with the
    // first: position 6 modulo 6 is 0.
    EXPECT_EQ(colours, (std::vector<std::string>{"#5BA3D0", "#E07A5F", "#81B29A", "#F2CC8F", "#9B5DE5", "#D7263D", "#5BA3D0"}));
    EXPECT_TRUE(s.events().empty());
}

TEST_F(CalendarCommands, ARefreshFillsTheWindowAndAFailingFeedIsOnlyAnError) {
    serve_feed();
    const std::string team = add("Team", ics.base_url() + "/team.ics");
    const auto refreshed = ordered_json::parse(s.run("refresh_calendars"));
    // All six events count as loaded, even the one that ended too long ago to be listed: the
    // window is applied when listing, not when refreshing.
    EXPECT_EQ(refreshed.dump(), R"({"subscriptions_scanned":1,"events_loaded":6,"errors":[]})");

    // An event that ended within the last day is still upcoming; one that ended before is not.
    EXPECT_EQ(uids(s.run("list_upcoming_events", R"({"req":{}})")), (std::vector<std::string>{"ended-23h", "in-2h", "in-3d"}));
    // A null days means the same as a missing one. The default window reaches the event in 3 days
    // but not the one in 8.
    EXPECT_EQ(uids(s.run("list_upcoming_events", R"({"req":{"days":null}})")), (std::vector<std::string>{"ended-23h", "in-2h", "in-3d"}));
    // Zero does not empty the window: the event two hours ahead is still listed, as it is with
    // days set to 1 further down.
    EXPECT_EQ(uids(s.run("list_upcoming_events", R"({"req":{"days":0}})")), (std::vector<std::string>{"ended-23h", "in-2h"}));
    // The request may also come as an array with its fields by position, so [9] means 9 days: the
    // event in 8 days is in, the one in 59 is out.
    EXPECT_EQ(uids(s.run("list_upcoming_events", R"({"req":[9]})")), (std::vector<std::string>{"ended-23h", "in-2h", "in-3d", "in-8d"}));
    EXPECT_EQ(uids(s.run("list_upcoming_events", R"({"req":{"days":365}})")),
              (std::vector<std::string>{"ended-23h", "in-2h", "in-3d", "in-8d", "in-59d"}));

    const auto events = ordered_json::parse(s.run("list_upcoming_events", R"({"req":{"days":1}})"));
    // Asserted, not just expected, because the lines below index the second event, which is in-2h
    // after ended-23h.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(keys_of(events[1]), (std::vector<std::string>{"id", "uid", "subscription_id", "subscription_name", "subscription_color",
                                                           "subscription_tag_id", "title", "start_unix_seconds", "end_unix_seconds", "attendees",
                                                           "location", "description"}));
    EXPECT_EQ(events[1]["subscription_id"], team);
    EXPECT_EQ(events[1]["title"], "Standup");
    // The event carries its subscription's tag, and a newly added subscription has none.
    EXPECT_EQ(events[1]["subscription_tag_id"], nullptr);

    // A second feed that nobody serves: one error naming it, and the command still answers.
    add("Broken", "http://127.0.0.1:9/gone.ics");
    const auto second = ordered_json::parse(s.run("refresh_calendars"));
    EXPECT_EQ(second["subscriptions_scanned"], 2);
    // The failing feed counts as scanned but adds no events, so the total remains Team's six.
    EXPECT_EQ(second["events_loaded"], 6);
    ASSERT_EQ(second["errors"].size(), 1u) << second.dump();
    // Only the leading subscription name is compared; the text after it depends on how the
    // connection failed.
    EXPECT_TRUE(second["errors"][0].get<std::string>().starts_with("Broken: ")) << second.dump();
    // One request for each of the two refreshes: the listings in between fetched nothing, and the
    // broken feed points at another port.
    EXPECT_EQ(ics.request_count(), 2u);
    EXPECT_TRUE(s.events().empty());
}

TEST_F(CalendarCommands, DismissalsAndDeletionsShowAtOnce) {
    serve_feed();
    const std::string team = add("Team", ics.base_url() + "/team.ics");
    // Both subscriptions read the same feed, so their events share uids. This shows that a
    // dismissal belongs to a subscription and uid together, not to the uid alone.
    const std::string other = add("Other", ics.base_url() + "/team.ics");
    // Six events from each of the two subscriptions.
    ASSERT_EQ(ordered_json::parse(s.run("refresh_calendars"))["events_loaded"], 12);
    // Asks the application anew at each call. Up to the last refresh nothing is fetched again, so
    // a change seen here comes from the command just run.
    const auto upcoming_of = [&](const std::string& sub) {
        std::vector<std::string> out;
        for (const auto& e : json::parse(s.run("list_upcoming_events", R"({"req":{}})")))
            if (e["subscription_id"] == sub) out.push_back(e["uid"]);
        return out;
    };
    const std::string dismiss = R"({"subscriptionId":")" + team + R"(","uid":"in-2h"})";
    EXPECT_EQ(s.run("dismiss_calendar_event", dismiss), "null");
    // Dismissing twice is no error, and the stored list checked below still holds the uid once.
    EXPECT_EQ(s.run("dismiss_calendar_event", dismiss), "null");
    EXPECT_EQ(upcoming_of(team), (std::vector<std::string>{"ended-23h", "in-3d"}));
    EXPECT_EQ(upcoming_of(other), (std::vector<std::string>{"ended-23h", "in-2h", "in-3d"}));
    const auto subs = json::parse(s.run("list_calendar_subscriptions"));
    EXPECT_EQ(subs[0]["dismissed_event_uids"], json::parse(R"(["in-2h"])"));
    EXPECT_EQ(subs[1]["dismissed_event_uids"], json::array());

    EXPECT_EQ(s.run("delete_calendar_subscription", R"({"id":")" + other + R"("})"), "null");
    // The deleted subscription's events were already loaded; they must go with it, without waiting
    // for a refresh.
    EXPECT_TRUE(upcoming_of(other).empty());
    EXPECT_EQ(upcoming_of(team), (std::vector<std::string>{"ended-23h", "in-3d"}));
    EXPECT_EQ(json::parse(s.run("list_calendar_subscriptions")).size(), 1u);
    EXPECT_EQ(outcome(s.run("delete_calendar_subscription", R"({"id":")" + other + R"("})")), "Config: config: no calendar subscription " + other);
    // A refresh keeps the dismissal.
    s.run("refresh_calendars");
    // The feed still contains in-2h and the refresh reads it again, so it is the stored dismissal
    // that keeps it hidden.
    EXPECT_EQ(upcoming_of(team), (std::vector<std::string>{"ended-23h", "in-3d"}));
}

TEST_F(CalendarCommands, ALockedVaultAnswersNoEventsAndRefusesTheRest) {
    serve_feed();
    // The subscription is added and loaded before the lock, so the delete and dismiss rows name
    // one that exists and the empty listing cannot be put down to a lack of events.
    const std::string team = add("Team", ics.base_url() + "/team.ics");
    ASSERT_EQ(ordered_json::parse(s.run("refresh_calendars"))["events_loaded"], 6);
    ASSERT_EQ(s.run("lock_vault"), "null");
    const std::string locked = "VaultLocked: vault is locked";
    const struct {
        std::string name, args, expect;
    } rows[] = {
        {"list_upcoming_events", R"({"req":{}})", "[]"},
        {"list_calendar_subscriptions", "{}", locked},
        {"add_calendar_subscription", add_req("Team", "https://example.test/a.ics"), locked},
        {"delete_calendar_subscription", R"({"id":")" + team + R"("})", locked},
        {"dismiss_calendar_event", R"({"subscriptionId":")" + team + R"(","uid":"in-2h"})", locked},
        {"refresh_calendars", "{}", locked},
    };
    for (const auto& r : rows) EXPECT_EQ(outcome(s.run(r.name, r.args)), r.expect) << r.name;
    // The one request is the refresh made before the lock: the locked refresh was refused without
    // contacting the feed.
    EXPECT_EQ(ics.request_count(), 1u);
    ASSERT_EQ(s.run("unlock_vault", std::string(PASSPHRASE)), "null");
    // No refresh follows the unlock, yet the events are listed again. Team and in-2h being there
    // also shows that the refused deletion and dismissal changed nothing.
    EXPECT_EQ(uids(s.run("list_upcoming_events", R"({"req":{}})")), (std::vector<std::string>{"ended-23h", "in-2h", "in-3d"}));
}

}  // namespace
