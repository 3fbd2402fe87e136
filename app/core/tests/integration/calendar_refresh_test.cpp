/*
 * Runs calendar refreshes against loopback servers and checks what ends up in the encrypted event
 * cache and in the report. A test registers a feed as a served path plus a subscription, calls
 * refresh and reads the cache back; a feed's failure becomes one text in the report while the
 * others go on. The fixture shares one fake server and one reading of the clock, so event times
 * are offsets from it. Stalled replies hold a fetch open, either until it times out or until the
 * test releases it. The last test does without the fixture and looks at the feed client alone.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <set>
#include <thread>

#include "app_core/commands/calendar/refresh.hpp"
#include "app_core/vault_files.hpp"
#include "jsonrec/jsonrec.hpp"
#include "support/calendar_feed.hpp"
#include "support/calendar_profile.hpp"
#include "support/log_capture.hpp"
#include "testing/fake_provider.hpp"
#include "testing/loopback_serving.hpp"
#include "testing/private_prefix.hpp"
#include "vault/vault.hpp"

namespace {

using namespace app_core_test;
using testing_support::FakeProvider;
using testing_support::FakeReply;

// In seconds, like the Unix times the offsets are added to.
constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t DAY = 86'400;

FakeReply ics_reply(std::string body, testing_support::HeaderList headers = {}) {
    FakeReply r;
    r.body = std::move(body);
    r.content_type = "text/calendar";
    r.headers = std::move(headers);
    return r;
}

// The body as "Content-Encoding: deflate" sends it (zlib format).
std::string deflated(std::string_view text) {
    // Starts as the worst-case size, which is the room the buffer needs; compress2 then overwrites
    // it with the length really used, and the string is cut to that.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                             static_cast<uLong>(text.size()), Z_BEST_COMPRESSION);
    EXPECT_EQ(rc, Z_OK);
    out.resize(size);
    return out;
}

// A feed padded with a description to exactly `bytes` bytes.
std::string feed_of_size(std::size_t bytes, std::int64_t start) {
    // The body is fixed text around one event of an hour, so only the description has to grow to
    // reach the wanted size.
    const std::string head = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:padded\r\nDTSTART:" + ics_utc(start) + "\r\nDTEND:" +
                             ics_utc(start + HOUR) + "\r\nSUMMARY:Padded\r\nDESCRIPTION:";
    const std::string tail = "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    // bytes must be at least the length of head and tail together, because the subtraction is
    // unsigned and would wrap around.
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

// Adds a feed server to the profile. Refreshes go through the real HTTP client, so the tests see
// redirects, encodings and timeouts as they would occur with a remote feed.
class CalendarRefresh : public CalendarProfile {
protected:
    std::string url(const std::string& path) const { return server.base_url() + path; }
    // Replies are used up in order and the last one repeats, so a single reply serves any number
    // of refreshes while two replies give the second refresh a different answer.
    void serve(const std::string& path, std::vector<FakeReply> replies) { server.on("GET", path, std::move(replies)); }
    // Serves the path before adding the subscription and returns the subscription as added. Later
    // edits do not show in that copy.
    records::CalendarSubscription feed_at(const std::string& name, const std::string& path, std::string body) {
        serve(path, {ics_reply(std::move(body))});
        return add(name, url(path));
    }
    // For refreshes expected to succeed as a whole; failures of single feeds sit in the report's
    // errors. If the refresh itself fails, the test is marked as failed but goes on with an empty
    // report.
    calendar::RefreshReport refresh(const calendar::FeedClientOptions& options = {}) {
        auto report = calendar::refresh_all(app, vault, options);
        EXPECT_TRUE(report) << outcome(report);
        return report.value_or(calendar::RefreshReport{});
    }
    // Keeps the cache's own order and duplicates, so tests can check sorting and repeated
    // occurrences. A cache that cannot be read gives an empty list.
    std::vector<std::string> cached_uids() {
        std::vector<std::string> out;
        for (const auto& e : cache().value_or(records::CalendarCache{}).events) out.push_back(e.uid);
        return out;
    }

    FakeProvider server;
    // Read once per test, so that all events in it are placed against the same moment.
    const std::int64_t now = clock_now();
};

TEST_F(CalendarRefresh, FeedsLoadSortedByStartWithOnlyTheBrowserUserAgentOfOurs) {
    const auto a = feed_at("Alpha", "/a.ics",
                           ics_feed({{"a-late", now + 2 * HOUR, "Caf\xC3\xA9 \"plans\""}, {"a-early", now + HOUR}, {"a-tie", now + 3 * HOUR},
                                     {"a-stale", now - 31 * DAY}, {"a-recent", now - 29 * DAY}}));
    // A byte order mark and blank lines before the calendar are allowed.
    feed_at("Beta", "/b.ics", "\xEF\xBB\xBF\r\n\r\n" + ics_feed({{"b-first", now + HOUR / 2}, {"b-tie", now + 3 * HOUR}}));
    const auto off = feed_at("Off", "/off.ics", ics_feed({{"off-1", now + HOUR}}));
    // Disabled after being served, so a request for /off.ics would get an answer and show up in
    // the paths checked at the end.
    edit(off.id, [](records::CalendarSubscription& s) { s.enabled = false; });
    edit(a.id, [](records::CalendarSubscription& s) { s.tag_id = "tag-1"; });

    const auto report = calendar::refresh_calendars(app, vault);
    ASSERT_TRUE(report) << outcome(report);
    // Alpha brings four events and Beta two. The event 31 days back is dropped and the one 29 days
    // back is kept, so the limit for past events lies between them.
    EXPECT_EQ(jsonrec::write_compact(*report).value(), R"({"subscriptions_scanned":2,"events_loaded":6,"errors":[]})");
    // By start; equal starts keep subscription order.
    EXPECT_EQ(cached_uids(), (std::vector<std::string>{"a-recent", "b-first", "a-early", "a-late", "a-tie", "b-tie"}));
    const auto c = cache().value();
    // The fetch time must fall between the start of the test and this moment.
    EXPECT_GE(c.fetched_at_unix_seconds, now);
    EXPECT_LE(c.fetched_at_unix_seconds, clock_now());
    // Index 2 is a-early, after a-recent and b-first. Its tag is compared with a literal because a
    // was copied before the edit that set the tag.
    const auto& first = c.events.at(2);
    EXPECT_EQ(std::tie(first.subscription_id, first.subscription_name, first.subscription_color, first.subscription_tag_id),
              std::make_tuple(a.id, a.name, a.color_hex, std::optional<std::string>("tag-1")));
    EXPECT_EQ(c.events.at(3).title, "Caf\xC3\xA9 \"plans\"");
    // The file is the envelope as the writer gives it whole, and its plaintext the cache's own compact
    // text, whatever pieces the refresh put them together from.
    const auto bytes = events_bytes();
    const auto envelope = app_core::state::deserialize_envelope(bytes).value();
    // Parsing the file and writing it again must give the same bytes, so the stored envelope has
    // no other spacing or field order than the regular writer's.
    EXPECT_EQ(jsonrec::write_compact(envelope).value(), bytes);
    EXPECT_EQ(vault::open(envelope, PASS_A).value().view(), c.to_json_compact().value());

    // A set, since just the choice of paths matters here: /off.ics must be missing. The loop also
    // limits request headers to four names, so an extra header added by the client fails the test.
    std::set<std::string> paths;
    for (const auto& r : server.requests()) {
        paths.insert(r.path);
        EXPECT_EQ(r.header("user-agent"), std::string(calendar::FEED_USER_AGENT));
        for (const auto& [name, value] : r.headers)
            EXPECT_TRUE(name == "host" || name == "user-agent" || name == "accept" || name == "accept-encoding") << name << ": " << value;
    }
    EXPECT_EQ(paths, (std::set<std::string>{"/a.ics", "/b.ics"}));
}

TEST_F(CalendarRefresh, EachBadFeedAddsOneEntryWhileTheOthersStillLoad) {
    // Its certificate is signed by no authority the client accepts, so the handshake fails and the
    // good feed behind it is not requested.
    FakeProvider tls(FakeProvider::Tls::SelfSigned);
    tls.on("GET", "/c.ics", {ics_reply(ics_feed({{"tls-1", now + HOUR}}))});
    // A sign-in page of 5120 bytes where the feed should be.
    const std::string page = "<!DOCTYPE html><html><head><title>Sign in</title></head><body><form action=\"/login\">";
    const std::string page_end = "</form></body></html>\n";
    // Padded with blanks to exactly 5120 bytes, because the expected reason states the size of the
    // body.
    const std::string sign_in = page + std::string(5120 - page.size() - page_end.size(), ' ') + page_end;
    // The calendar markers are matched with their case, so this counts as something other than a
    // feed.
    const std::string lower = "begin:vcalendar\r\nend:vcalendar\r\n";

    feed_at("First", "/first.ics", ics_feed({{"first-1", now + HOUR}}));
    serve("/missing.ics", {testing_support::status_reply(404, "gone")});
    add("Missing", url("/missing.ics"));
    serve("/broken.ics", {testing_support::status_reply(500, "oops")});
    add("Broken", url("/broken.ics"));
    serve("/none.ics", {testing_support::status_reply(204)});
    add("No content", url("/none.ics"));
    feed_at("Blank", "/blank.ics", "\r\n\r\n  \n\t\n");
    feed_at("Sign-in", "/signin.ics", sign_in);
    feed_at("Lower", "/lower.ics", lower);
    feed_at("Empty calendar", "/empty.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n");
    serve("/loop.ics", {testing_support::status_reply(302, "", {{"Location", "/loop.ics"}})});
    add("Loop", url("/loop.ics"));
    // Redirects are held to the same protocols as the feed addresses: the jump from http to ftp is
    // refused.
    serve("/to-ftp.ics", {testing_support::status_reply(302, "", {{"Location", "ftp://127.0.0.1/c.ics"}})});
    add("To ftp", url("/to-ftp.ics"));
    const auto local = add("Local", url("/local.ics"));
    // Set through an edit after adding, so that the refresh itself meets a file address and has to
    // turn it down.
    edit(local.id, [](records::CalendarSubscription& s) { s.url = "file:///etc/hostname"; });
    add("Self-signed", tls.base_url() + "/c.ics");
    feed_at("Last", "/last.ics", ics_feed({{"last-1", now + 2 * HOUR}}));

    LogCapture log;
    const auto report = refresh();
    const std::string empty = calendar::empty_response_reason();
    // One text per failed feed, in the order the subscriptions were added. First and Last have no
    // entry, which leaves 11 of the 13 scanned feeds.
    const std::vector<std::string> expected{
        "Missing: HTTP 404",
        "Broken: HTTP 500",
        "No content: " + empty,
        "Blank: " + empty,
        "Sign-in: " + calendar::not_a_feed_reason(5120),
        "Lower: " + calendar::not_a_feed_reason(lower.size()),
        "Empty calendar: feed parsed but contained no events",
        "Loop: Maximum (10) redirects followed",
        "To ftp: Protocol \"ftp\" not supported or disabled in libcurl",
        "Local: Protocol \"file\" not supported or disabled in libcurl",
        "Self-signed: SSL certificate problem: self-signed certificate",
    };
    EXPECT_EQ(report.errors, expected);
    EXPECT_EQ(report.subscriptions_scanned, 13u);
    EXPECT_EQ(cached_uids(), (std::vector<std::string>{"first-1", "last-1"}));
    // The handshake broke off before any HTTP request was sent.
    EXPECT_EQ(tls.request_count(), 0u);
    // The loop was followed ten times after the first request, each hop with our User-Agent.
    std::size_t loop_requests = 0;
    for (const auto& r : server.requests())
        if (r.path == "/loop.ics") {
            ++loop_requests;
            EXPECT_EQ(r.header("user-agent"), std::string(calendar::FEED_USER_AGENT));
        }
    EXPECT_EQ(loop_requests, 11u);
    // Feed addresses are never logged.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
}

TEST_F(CalendarRefresh, AFeedThatFailsOrIsDisabledLeavesNoneOfItsOldEvents) {
    const auto a = feed_at("A", "/a.ics", ics_feed({{"a-1", now + HOUR}}));
    // Succeeds on the first refresh and fails on the second.
    serve("/b.ics", {ics_reply(ics_feed({{"b-1", now + HOUR}})), testing_support::status_reply(500)});
    add("B", url("/b.ics"));
    const auto c = feed_at("C", "/c.ics", ics_feed({{"c-1", now + HOUR}}));
    ASSERT_EQ(refresh().events_loaded, 3u);

    edit(c.id, [](records::CalendarSubscription& s) { s.enabled = false; });
    // The cache is rebuilt from what this refresh fetched. B's old event goes because its feed
    // failed, and C's because the feed is no longer enabled; neither is carried over.
    const auto report = refresh();
    EXPECT_EQ(report.errors, std::vector<std::string>{"B: HTTP 500"});
    // Counts the enabled feeds, including the one that failed.
    EXPECT_EQ(report.subscriptions_scanned, 2u);
    EXPECT_EQ(cached_uids(), std::vector<std::string>{"a-1"});
    (void)a;
}

TEST_F(CalendarRefresh, AFeedOfMegabytesWhoseEventsAllButOneEndedLongAgoKeepsThatOne) {
    std::vector<FeedEvent> events;
    // Forty days back is beyond the limit for past events, so all 12,000 are read and then left
    // out.
    for (int i = 0; i < 12'000; ++i) events.push_back({"old-" + std::to_string(i), now - 40 * DAY});
    events.push_back({"current", now + HOUR, "Still \"on\""});
    // Served as it stands: the server would spend seconds compressing a text body this large.
    FakeReply archive = ics_reply(ics_feed(events));
    archive.content_type = "application/octet-stream";
    serve("/archive.ics", {archive});
    add("Archive", url("/archive.ics"));
    feed_at("Next", "/next.ics", ics_feed({{"next", now + 2 * HOUR}}));
    const auto report = refresh();
    // events_loaded counts events that were kept, not those found in the feed: one from the
    // archive and one from the other feed.
    EXPECT_EQ(jsonrec::write_compact(report).value(), R"({"subscriptions_scanned":2,"events_loaded":2,"errors":[]})");
    const auto c = cache().value();
    ASSERT_EQ(c.events.size(), 2u);
    EXPECT_EQ(std::tie(c.events[0].uid, c.events[0].title, c.events[1].uid), std::make_tuple("current", "Still \"on\"", "next"));
}

TEST_F(CalendarRefresh, AServerThatStopsAnsweringTimesOutAndTheNextFeedStillLoads) {
    FakeReply silent = ics_reply(ics_feed({{"never", now + HOUR}}));
    // Nothing comes back at all, so the request itself fails with the timeout.
    silent.stall = FakeReply::Stall::BeforeHeaders;
    serve("/silent.ics", {silent});
    add("Silent", url("/silent.ics"));
    // Headers of a success, then the body stops: a body that cannot be read counts as empty.
    FakeReply halted = ics_reply(ics_feed({{"half", now + HOUR}}));
    halted.stall = FakeReply::Stall::InsideBody;
    serve("/halted.ics", {halted});
    add("Halted", url("/halted.ics"));
    feed_at("Next", "/next.ics", ics_feed({{"next-1", now + HOUR}}));

    // Short enough to keep the test quick. The limit applies to each feed by itself; both stalled
    // feeds use theirs up and the third still has its own.
    const auto report = refresh({.timeout = std::chrono::seconds(4)});
    ASSERT_EQ(report.errors.size(), 2u);
    // Only the beginning is compared, since libcurl goes on with the elapsed time, which varies.
    EXPECT_TRUE(report.errors[0].starts_with("Silent: Operation timed out after ")) << report.errors[0];
    EXPECT_EQ(report.errors[1], "Halted: " + calendar::empty_response_reason());
    EXPECT_EQ(cached_uids(), std::vector<std::string>{"next-1"});
}

// The cap counts decoded bytes and is inclusive: 4096 bytes pass and 4097 fail. The last feed
// decodes to 17 + 4096 = 4113 bytes although it is tiny when sent.
TEST_F(CalendarRefresh, BodiesAreReadDecodedUpToTheCap) {
    constexpr std::size_t cap = 4096;
    feed_at("At cap", "/at.ics", feed_of_size(cap, now + HOUR));
    feed_at("Over cap", "/over.ics", feed_of_size(cap + 1, now + HOUR));
    serve("/zipped.ics", {ics_reply(deflated(ics_feed({{"zipped-1", now + HOUR}})), {{"Content-Encoding", "deflate"}})});
    add("Zipped", url("/zipped.ics"));
    // Small on the wire, over the cap once decoded.
    serve("/bomb.ics", {ics_reply(deflated("BEGIN:VCALENDAR\r\n" + std::string(cap, ' ')), {{"Content-Encoding", "deflate"}})});
    add("Bomb", url("/bomb.ics"));

    const auto report = refresh({.max_body_bytes = cap});
    EXPECT_EQ(report.errors, (std::vector<std::string>{"Over cap: response too large (over 4096 bytes)",
                                                       "Bomb: response too large (over 4096 bytes)"}));
    // The padded event comes from the feed exactly at the cap. The one of the same size plus one
    // leaves nothing behind.
    EXPECT_EQ(cached_uids(), (std::vector<std::string>{"padded", "zipped-1"}));
}

// Uses the default limit of 32 * 1024 * 1024 = 33554432 bytes. The body is nothing but line ends,
// yet the reason is its size and not an empty response, so the limit strikes while reading, before
// the content is judged.
TEST_F(CalendarRefresh, FiftyMegabytesStopAtThirtyTwoMebibytes) {
    serve("/huge.ics", {ics_reply(deflated(std::string(50'000'000, '\n')), {{"Content-Encoding", "deflate"}})});
    add("Huge", url("/huge.ics"));
    EXPECT_EQ(refresh().errors, std::vector<std::string>{"Huge: response too large (over 33554432 bytes)"});
}

TEST_F(CalendarRefresh, DismissingOneOccurrenceKeepsTheWholeSeriesOut) {
    constexpr std::string_view series = "weekly-sync@example.test";
    const auto team = feed_at("Product team", "/team.ics", calendar_fixture("work_calendar.ics"));
    refresh();
    const auto c = cache().value();
    std::vector<std::int64_t> starts;
    for (const auto& e : c.events)
        if (e.uid == series) starts.push_back(e.start_unix_seconds);
    // Enough occurrences to show that the rule was expanded; with fewer, the checks on order and
    // repeats would prove little.
    ASSERT_GE(starts.size(), 8u);  // weekly over the sixty days ahead
    // Sorted and without equal neighbours means strictly rising, so no occurrence was stored
    // twice.
    EXPECT_TRUE(std::ranges::is_sorted(starts));
    EXPECT_EQ(std::ranges::adjacent_find(starts), starts.end());

    // Takes the uid, which all occurrences share, and therefore removes the whole series. The
    // cache changes at once, without a refresh.
    ASSERT_EQ(outcome(calendar::dismiss_event(app, vault, team.id, series)), "ok");
    EXPECT_EQ(std::ranges::count(cached_uids(), series), 0);
    // The feed still serves the series, so its absence now shows that the dismissal was stored and
    // applied to newly fetched events.
    const auto report = refresh();
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(std::ranges::count(cached_uids(), series), 0);
}

TEST_F(CalendarRefresh, ADismissalMadeWhileAFeedIsFetchedHoldsAfterTheRefresh) {
    constexpr std::string_view series = "weekly-sync@example.test";
    const auto fixture = calendar_fixture("work_calendar.ics");
    FakeReply held = ics_reply(fixture);
    held.stall = FakeReply::Stall::BeforeHeaders;
    // The first refresh gets the plain feed and the second one gets the reply that is held back.
    serve("/team.ics", {ics_reply(fixture), held});
    const auto team = add("Product team", url("/team.ics"));
    feed_at("Other", "/other.ics", ics_feed({{"other-1", now + HOUR}}));
    refresh();
    ASSERT_GT(std::ranges::count(cached_uids(), series), 0);

    std::optional<std::expected<calendar::RefreshReport, app_core::error::AppError>> second;
    // On its own thread because the fetch blocks until the stall is released. The result is read
    // after join, when the thread can no longer write it.
    std::thread refreshing([&] { second = calendar::refresh_all(app, vault); });
    // Returns once the server holds the request, which puts the dismissal in the middle of the
    // refresh instead of before it.
    ASSERT_TRUE(server.wait_for_stall());
    // Has to finish while the feed is still held, as the release comes afterwards. A dismissal
    // therefore cannot wait for a running refresh to end.
    ASSERT_EQ(outcome(calendar::dismiss_event(app, vault, team.id, series)), "ok");
    server.release_stalls();
    refreshing.join();

    ASSERT_TRUE(second && *second) << (second ? outcome(*second) : "no result");
    // The held reply still contained the series, so the refresh must take account of dismissals
    // made after it began. The other feed's event shows that the cache was written.
    EXPECT_EQ(std::ranges::count(cached_uids(), series), 0);
    EXPECT_EQ(std::ranges::count(cached_uids(), "other-1"), 1);
}

TEST_F(CalendarRefresh, ALockedRefreshTouchesNothing) {
    feed_at("A", "/a.ics", ics_feed({{"a-1", now + HOUR}}));
    refresh();
    // Both are taken after a successful refresh, so the comparison is with a filled cache and a
    // known number of requests.
    const auto before = events_bytes();
    const auto requests = server.request_count();
    app_core::commands::lifecycle::lock_vault(vault);
    // The lock is noticed before any feed is contacted: an error is returned, the request count
    // stands still and the file keeps its bytes.
    EXPECT_EQ(outcome(calendar::refresh_calendars(app, vault)), "vault is locked");
    EXPECT_EQ(events_bytes(), before);
    EXPECT_EQ(server.request_count(), requests);
}

TEST_F(CalendarRefresh, WithNothingEnabledAnEmptyCacheIsWritten) {
    const auto a = feed_at("A", "/a.ics", ics_feed({{"a-1", now + HOUR}}));
    // Fills the cache first, so that the empty one below must come from overwriting and not from a
    // file that was empty anyway.
    refresh();
    edit(a.id, [](records::CalendarSubscription& s) { s.enabled = false; });
    // Equal to a default report: nothing scanned, nothing loaded and no errors. Having no enabled
    // feed is a success.
    EXPECT_EQ(refresh(), calendar::RefreshReport{});
    ASSERT_TRUE(cache());
    EXPECT_TRUE(cache()->events.empty());
}

TEST_F(CalendarRefresh, AFeedCutShortByTheCapKeepsItsFirstEventsAndSaysSo) {
    // 1,700 daily series over the sixty days ahead make more occurrences than a feed may keep.
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    // Each series starts one second after the one before and lasts 15 minutes. 1,700 series times
    // 60 days is about 102,000 occurrences, just over the limit of 100,000.
    for (int i = 0; i < 1700; ++i)
        text += fmt::format("BEGIN:VEVENT\r\nUID:daily-{}\r\nDTSTART:{}\r\nDTEND:{}\r\nRRULE:FREQ=DAILY\r\nSUMMARY:Stand-up\r\nEND:VEVENT\r\n",
                            i, ics_utc(now + i), ics_utc(now + i + 900));
    text += "END:VCALENDAR\r\n";
    feed_at("Busy", "/busy.ics", text);
    const auto report = refresh();
    // Here an entry among the errors does not mean the feed was lost: the notice stands beside the
    // events that were kept.
    EXPECT_EQ(report.errors, std::vector<std::string>{"Busy: more than 100000 events \u2014 the rest were left out"});
    EXPECT_EQ(report.events_loaded, 100'000u);
    EXPECT_EQ(cache()->events.size(), 100'000u);
}

// Tells connections apart by the client's port: two requests with the same port came over the same
// connection.
TEST(CalendarFeedClient, OneClientReusesItsConnectionBetweenFeeds) {
    // A server that keeps connections open and notes the peer port of every request.
    const std::string prefix = testing_support::make_private_prefix();
    httplib::Server server;
    std::mutex mutex;
    std::vector<int> peer_ports;
    server.Get(prefix + "/.*", [&](const httplib::Request& req, httplib::Response& res) {
        // The server may run handlers on several threads, so the list is guarded.
        std::lock_guard lock(mutex);
        peer_ports.push_back(req.remote_port);
        res.set_content(ics_feed({{"e", 1'900'000'000}}), "text/calendar");
    });
    testing_support::LoopbackServing serving(server, prefix);
    const std::string base = serving.base_url();
    {
        auto one = calendar::build_feed_client();
        ASSERT_TRUE(one);
        EXPECT_TRUE(calendar::fetch_feed(*one, base + "/a.ics"));
        EXPECT_TRUE(calendar::fetch_feed(*one, base + "/b.ics"));
        // Created while the first client is still alive and its connection open, so the second
        // cannot be given the same port by chance.
        auto other = calendar::build_feed_client();
        ASSERT_TRUE(other);
        EXPECT_TRUE(calendar::fetch_feed(*other, base + "/c.ics"));
    }
    // The clients are gone by now and their connections closed. Stopping the server before reading
    // the list means no handler can still add to it, so it is read without the lock.
    serving.stop();
    ASSERT_EQ(peer_ports.size(), 3u);
    EXPECT_EQ(peer_ports[0], peer_ports[1]);
    EXPECT_NE(peer_ports[0], peer_ports[2]);
}

}  // namespace
