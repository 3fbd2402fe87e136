/*
 * Exercises the commands that add, change, delete and dismiss in the list of calendar
 * subscriptions, and the listing of upcoming events. The list lives in the sealed vault, while the
 * fetched events sit in a separate cache file sealed under the same passphrase. A change is
 * written to the vault first and the cache is adjusted afterwards, so a cache that is absent,
 * unreadable or full does not undo it. The tests read both files back, as well as the state in
 * memory, and compare raw bytes where nothing may have been written. The last tests need no vault:
 * they check the window arithmetic and the reading of requests.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "app_core/commands/calendar/subscriptions.hpp"
#include "jsonrec/jsonrec.hpp"
#include "support/calendar_profile.hpp"
#include "support/log_capture.hpp"
#include "syncsafe/seam.hpp"

namespace {

using namespace app_core_test;
using app_core::commands::calendar::UpcomingRequest;
using syncsafe::seam::Step;

using CalendarSubscriptions = CalendarProfile;

TEST(CalendarUrl, OnlyTheFirstWebcalIsReplacedWhereverItStands) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases{
        {"webcal://x.test/c.ics", "https://x.test/c.ics"},
        {"webcal://a.test/?next=webcal://b.test", "https://a.test/?next=webcal://b.test"},
        {"see webcal://x.test", "see https://x.test"},
        {"http://x.test/webcal", "http://x.test/webcal"},
        {"WEBCAL://x.test", "WEBCAL://x.test"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(calendar::normalize_url(in), out) << in;
}

// The first row is wrong in both fields and must report the name, which fixes the order of the
// checks. The second shows that trimming also removes a no-break space, so a name made of one
// counts as blank.
TEST_F(CalendarSubscriptions, AddChecksTheNameFirstThenTheUrlAndStoresThemTrimmed) {
    struct Case {
        std::string name, url;
        std::string outcome;  // the error text, or the stored "name|url"
    };
    const std::vector<Case> cases{
        {"   ", "ftp://x.test/c.ics", "config: name is required"},
        {"\u00a0\t", "https://x.test/c.ics", "config: name is required"},
        {"Team", "ftp://x.test/c.ics", "config: url must start with https:// (or webcal://)"},
        {"Team", "x.test/c.ics", "config: url must start with https:// (or webcal://)"},
        {"Team", "  ", "config: url must start with https:// (or webcal://)"},
        {" Team ", " webcal://x.test/c.ics ", "Team|https://x.test/c.ics"},
        {"Team", "http://y.test/c.ics", "Team|http://y.test/c.ics"},
        {"Team", "https://z.test/c.ics?webcal://q", "Team|https://z.test/c.ics?https://q"},
    };
    // A refusal and a success are folded into one string, so a row needs a single expected value.
    for (const auto& c : cases) {
        auto added = calendar::add_subscription(app, vault, {c.name, c.url});
        EXPECT_EQ(added ? added->name + "|" + added->url : added.error().message(), c.outcome) << c.name << " " << c.url;
    }
    // What was added is in the re-sealed vault file, in the order added, each with a fresh v4 id.
    const auto list = stored();
    // Three of the eight rows are accepted, so the five refusals have stored nothing.
    ASSERT_EQ(list.size(), 3u);
    const auto sealed = opened_with(PASS_A);
    for (const auto& s : list) {
        EXPECT_NE(sealed.find(s.id), std::string::npos);
        // A UUID in text form has 36 characters with its hyphens, and the character at index 14 is
        // the version digit.
        EXPECT_EQ(s.id.size(), 36u);
        EXPECT_EQ(s.id[14], '4');
        EXPECT_TRUE(s.enabled);
        EXPECT_EQ(s.tag_id, std::nullopt);
        EXPECT_TRUE(s.dismissed_event_uids.empty());
    }
    EXPECT_NE(list[0].id, list[1].id);
}

// The colour is picked by the number of subscriptions stored before the new one, modulo six: the
// seventh has six before it, 6 % 6 is 0, and the first colour comes round again.
TEST_F(CalendarSubscriptions, ColoursFollowTheCountOfStoredSubscriptions) {
    std::vector<std::string> colours;
    for (int i = 0; i < 7; ++i) colours.push_back(add("C" + std::to_string(i), "https://x.test/" + std::to_string(i)).color_hex);
    EXPECT_EQ(colours, (std::vector<std::string>{"#5BA3D0", "#E07A5F", "#81B29A", "#F2CC8F", "#9B5DE5", "#D7263D", "#5BA3D0"}));
    // After deletions the count is smaller, so the next colour repeats one in use.
    ASSERT_EQ(outcome(calendar::delete_subscription(app, vault, stored()[0].id)), "ok");
    // The list has moved up, so index 0 is now the second subscription that was added. Five
    // remain, and a count of five selects the sixth colour.
    ASSERT_EQ(outcome(calendar::delete_subscription(app, vault, stored()[0].id)), "ok");
    EXPECT_EQ(add("Next", "https://x.test/next").color_hex, "#D7263D");
    // C2 to C5 now hold indexes 0 to 3, so this is C5, which still has the colour that the new
    // entry received as well.
    EXPECT_EQ(stored()[3].color_hex, "#D7263D");
}

// Sealing the vault again changes its bytes even when the content is the same, so equal bytes show
// that a refused command did not write at all.
TEST_F(CalendarSubscriptions, AnUnknownIdIsRefusedAndChangesNothing) {
    add("Team", "https://x.test/c.ics");
    const auto before = vault_bytes();
    EXPECT_EQ(outcome(calendar::delete_subscription(app, vault, "nope")), "config: no calendar subscription nope");
    EXPECT_EQ(outcome(calendar::dismiss_event(app, vault, "nope", "uid-1")), "config: no calendar subscription nope");
    EXPECT_EQ(vault_bytes(), before);
    EXPECT_EQ(stored().size(), 1u);
}

// A field that is not given, or is blank, leaves the stored value alone. The tag is the exception:
// absent keeps it, an empty string removes it, and other text is stored untrimmed. Unlike adding,
// updating does not check how the URL begins.
TEST_F(CalendarSubscriptions, UpdateAppliesOnlyTheGivenFieldsAndReSealsTheVault) {
    using Req = calendar::UpdateSubscriptionRequest;
    struct Case {
        std::string what;
        Req req;
        std::string name, url, color;
        bool enabled;
        std::optional<std::string> tag;
    };
    const auto sub = add("Team", "https://x.test/c.ics");
    // Gives the subscription a tag and a dismissed uid, so that the cases can show an update
    // leaves them alone unless it names the tag.
    edit(sub.id, [](records::CalendarSubscription& s) {
        s.tag_id = "tag-1";
        s.dismissed_event_uids = {"u1"};
    });
    // Each case starts from the state the one before left.
    const std::vector<Case> cases{
        {"nothing given", {.id = sub.id}, "Team", "https://x.test/c.ics", "#5BA3D0", true, "tag-1"},
        {"blanks leave all", {.id = sub.id, .name = "  \t", .url = " ", .color_hex = "", .tag_id = std::nullopt},
         "Team", "https://x.test/c.ics", "#5BA3D0", true, "tag-1"},
        {"trimmed values", {.id = sub.id, .name = " Work ", .url = " webcal://y.test/w.ics ", .color_hex = " #123456 "},
         "Work", "https://y.test/w.ics", "#123456", true, "tag-1"},
        {"no prefix check, colour unchecked", {.id = sub.id, .url = "ftp://z.test", .enabled = false, .color_hex = "red"},
         "Work", "ftp://z.test", "red", false, "tag-1"},
        {"tag kept untrimmed", {.id = sub.id, .tag_id = " tag-2"}, "Work", "ftp://z.test", "red", false, " tag-2"},
        {"empty tag removes it", {.id = sub.id, .enabled = true, .tag_id = ""}, "Work", "ftp://z.test", "red", true, std::nullopt},
    };
    for (const auto& c : cases) {
        auto changed = calendar::update_subscription(app, vault, c.req);
        // Stops at a failed update, since the following cases build on its result.
        ASSERT_TRUE(changed) << c.what << ": " << outcome(changed);
        // Read from the vault again on each round, so the checks see what was stored and not just
        // what the command returned.
        const auto now = stored().at(0);
        EXPECT_EQ(changed->name, now.name) << c.what;
        EXPECT_EQ(now.name + "|" + now.url + "|" + now.color_hex, c.name + "|" + c.url + "|" + c.color) << c.what;
        EXPECT_EQ(now.enabled, c.enabled) << c.what;
        EXPECT_EQ(now.tag_id, c.tag) << c.what;
        EXPECT_EQ(now.id, sub.id) << c.what;
        // No request can name the dismissed uids, so they must come through each update.
        EXPECT_EQ(now.dismissed_event_uids, std::vector<std::string>{"u1"}) << c.what;
    }
    // The change is in the file, not only in memory.
    EXPECT_NE(opened_with(PASS_A).find("\"name\":\"Work\""), std::string::npos);

    const auto before = vault_bytes();
    EXPECT_EQ(outcome(calendar::update_subscription(app, vault, {.id = "nope", .name = "X"})), "config: no calendar subscription nope");
    EXPECT_EQ(vault_bytes(), before);
}

// A locked vault is an error for the commands that read or change subscriptions, but the upcoming
// list is simply empty, so a caller cannot tell from it whether the vault is locked or nothing is
// due.
TEST_F(CalendarSubscriptions, ALockedVaultRefusesEveryChangeAndListsNoEvents) {
    const auto sub = add("Team", "https://x.test/c.ics");
    const auto now = clock_now();
    // The cache must be filled before locking, as saving it needs the passphrase. The event starts
    // in an hour, well inside the default window, so only the lock can keep it from being listed.
    seed_cache({cal_event(sub.id, "u1", now + 3600, now + 7200)});
    app_core::commands::lifecycle::lock_vault(vault);
    const auto vault_before = vault_bytes();
    const auto cache_before = events_bytes();

    EXPECT_EQ(outcome(calendar::list_subscriptions(vault)), "vault is locked");
    EXPECT_EQ(outcome(calendar::add_subscription(app, vault, {"New", "https://x.test/n.ics"})), "vault is locked");
    EXPECT_EQ(outcome(calendar::delete_subscription(app, vault, sub.id)), "vault is locked");
    EXPECT_EQ(outcome(calendar::dismiss_event(app, vault, sub.id, "u1")), "vault is locked");
    EXPECT_EQ(outcome(calendar::update_subscription(app, vault, {.id = sub.id, .name = "New"})), "vault is locked");
    EXPECT_TRUE(calendar::list_upcoming(app, vault, {}).empty());
    EXPECT_EQ(vault_bytes(), vault_before);
    EXPECT_EQ(events_bytes(), cache_before);
}

// A dismissal records the uid in the subscription and then removes the cached events that match
// both subscription and uid. The record holds at most a thousand uids, and the oldest go first.
TEST_F(CalendarSubscriptions, DismissingEvictsThatUidOfThatSubscriptionAndKeepsTheNewestThousand) {
    const auto a = add("A", "https://x.test/a.ics");
    const auto b = add("B", "https://x.test/b.ics");
    const auto now = clock_now();
    // The uid "series" appears twice under the first subscription and once under the second. Both
    // of the first one's occurrences must go, whatever their start, and the second one's must
    // stay.
    seed_cache({cal_event(a.id, "series", now + 100, now + 200), cal_event(a.id, "other", now + 150, now + 250),
                cal_event(b.id, "series", now + 160, now + 260), cal_event(a.id, "series", now + 86400, now + 86500)});

    ASSERT_EQ(outcome(calendar::dismiss_event(app, vault, a.id, "series")), "ok");
    EXPECT_EQ(cached(), (std::vector<std::string>{"other@" + std::to_string(now + 150), "series@" + std::to_string(now + 160)}));
    EXPECT_EQ(stored()[0].dismissed_event_uids, std::vector<std::string>{"series"});
    EXPECT_NE(opened_with(PASS_A).find(R"("dismissed_event_uids":["series"])"), std::string::npos);

    // A second dismissal of the same uid adds nothing, but the vault and the cache are written again.
    const auto vault_before = vault_bytes();
    // Taken after the first dismissal, so a difference below can only come from the second one.
    const auto cache_before = events_bytes();
    ASSERT_EQ(outcome(calendar::dismiss_event(app, vault, a.id, "series")), "ok");
    EXPECT_EQ(stored()[0].dismissed_event_uids, std::vector<std::string>{"series"});
    EXPECT_NE(vault_bytes(), vault_before);
    EXPECT_NE(events_bytes(), cache_before);

    // Fills the second subscription exactly to the limit, with u0 as the oldest entry and u999 as
    // the newest.
    edit(b.id, [](records::CalendarSubscription& s) {
        for (int i = 0; i < 1000; ++i) s.dismissed_event_uids.push_back("u" + std::to_string(i));
    });
    // A uid that is already recorded must not push out an old one: the size stays at 1000.
    ASSERT_TRUE(calendar::dismiss_event(app, vault, b.id, "u999"));
    EXPECT_EQ(stored()[1].dismissed_event_uids.size(), 1000u);
    // The 1001st distinct uid drops u0, so the list then runs from u1 to u1000.
    ASSERT_TRUE(calendar::dismiss_event(app, vault, b.id, "u1000"));
    const auto uids = stored()[1].dismissed_event_uids;
    ASSERT_EQ(uids.size(), 1000u);
    EXPECT_EQ(uids.front(), "u1");
    EXPECT_EQ(uids.back(), "u1000");
}

// Events are purged by subscription id. Without this the cache would go on holding events whose
// subscription no longer exists.
TEST_F(CalendarSubscriptions, DeletingPurgesTheSubscriptionsEventsFromTheCache) {
    const auto a = add("A", "https://x.test/a.ics");
    const auto b = add("B", "https://x.test/b.ics");
    const auto now = clock_now();
    seed_cache({cal_event(a.id, "a1", now + 100, now + 200), cal_event(b.id, "b1", now + 150, now + 250),
                cal_event(a.id, "a2", now + 300, now + 400)});
    ASSERT_EQ(outcome(calendar::delete_subscription(app, vault, a.id)), "ok");
    EXPECT_EQ(cached(), std::vector<std::string>{"b1@" + std::to_string(now + 150)});
    ASSERT_EQ(stored().size(), 1u);
    // Searches the opened vault text for the id, so a reference left anywhere in the record would
    // be found, not just one in the list.
    EXPECT_EQ(opened_with(PASS_A).find(a.id), std::string::npos);
}

// The cache is only an aid: dismissing and deleting must succeed in the vault when the cache
// cannot be read, and they neither create a cache file nor replace a damaged one.
TEST_F(CalendarSubscriptions, WithoutAReadableCacheNothingIsListedAndNoCacheIsWritten) {
    const auto sub = add("A", "https://x.test/a.ics");
    // No file at all.
    EXPECT_TRUE(calendar::list_upcoming(app, vault, {}).empty());
    // The dismissal is stored although there is no cached event to evict.
    ASSERT_EQ(outcome(calendar::dismiss_event(app, vault, sub.id, "u1")), "ok");
    EXPECT_FALSE(std::filesystem::exists(events_file()));
    // A damaged file stays as it is.
    std::filesystem::create_directories(events_file().parent_path());
    // One content is not JSON at all; the other is valid JSON but has none of the envelope's
    // fields beyond the schema version.
    for (const std::string_view bytes : {std::string_view("{not json"), std::string_view(R"({"schema_version":1})")}) {
        testing_support::TempDir scratch;
        // The bytes are put in place by a plain file copy, past the sealing code. The second round
        // needs the overwrite option because the first round's file is still there.
        std::filesystem::copy_file(scratch.write("events.json", bytes), events_file(), std::filesystem::copy_options::overwrite_existing);
        EXPECT_TRUE(calendar::list_upcoming(app, vault, {}).empty());
        ASSERT_EQ(outcome(calendar::dismiss_event(app, vault, sub.id, "u2")), "ok");
        EXPECT_EQ(events_bytes(), bytes);
    }
    ASSERT_EQ(outcome(calendar::delete_subscription(app, vault, sub.id)), "ok");
    // The loop's second content is still in place, so the delete left it untouched.
    EXPECT_EQ(events_bytes(), R"({"schema_version":1})");
}

// Follows one cache file through its life: its outer form, its content under the current
// passphrase, the change of passphrase and the lock.
TEST_F(CalendarSubscriptions, TheCacheIsOneCompactEnvelopeThatOpensOnlyWithTheVaultsPassphrase) {
    const auto sub = add("A", "https://x.test/a.ics");
    const auto now = clock_now();
    seed_cache({cal_event(sub.id, "u1", now + 100, now + 200, "Quarterly secret plans")});

    const auto bytes = events_bytes();
    // Base64 contains neither spaces nor line breaks, so finding one would mean the envelope was
    // written in an indented form. The title must not be readable in it either.
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    EXPECT_EQ(bytes.find(' '), std::string::npos);
    EXPECT_EQ(bytes.find("Quarterly"), std::string::npos);
    // The ordered variant keeps the keys as they stand in the file; the default nlohmann type
    // sorts them, and the check of their order would mean nothing.
    const auto json = nlohmann::ordered_json::parse(bytes);
    std::vector<std::string> keys;
    for (const auto& [k, v] : json.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "kdf", "kdf_params", "salt_b64", "nonce_b64", "ciphertext_b64"}));
    EXPECT_EQ(json["kdf"], "argon2id");
    // The save goes through a temporary file beside the target, which must be gone once the rename
    // is done.
    EXPECT_FALSE(std::filesystem::exists(events_file().string() + ".tmp"));

    // The plaintext is the compact cache record, under the vault's passphrase.
    auto opened = vault::open(*app_core::state::deserialize_envelope(bytes), PASS_A);
    // Opening the envelope directly with the passphrase, without the cache code, shows that the
    // vault's own passphrase seals it.
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->view(), cache()->to_json_compact().value());
    EXPECT_EQ(cache()->events.at(0).title, "Quarterly secret plans");

    // Another passphrase: the cache counts as absent (and a fresh save seals under the new one).
    ASSERT_TRUE(app_core::commands::lifecycle::change_vault_passphrase(app, vault, PASS_A, PASS_B));
    EXPECT_EQ(cache(), std::nullopt);
    EXPECT_TRUE(calendar::list_upcoming(app, vault, {}).empty());
    seed_cache({cal_event(sub.id, "u2", now + 100, now + 200)});
    EXPECT_EQ(cached(), std::vector<std::string>{"u2@" + std::to_string(now + 100)});

    // Locked: nothing opens and nothing is sealed.
    app_core::commands::lifecycle::lock_vault(vault);
    EXPECT_EQ(cache(), std::nullopt);
    // Even an empty cache is refused, because sealing needs the passphrase that locking took away.
    const auto saved = calendar::save_cache(profile(), vault, records::CalendarCache{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "vault locked");
}

// The normal save renames a temporary file over the cache. When the rename keeps failing with
// EBUSY, the content is written straight into the target, so the save still succeeds.
TEST_F(CalendarSubscriptions, ARefusedRenameWritesInPlaceWithOneWarning) {
    const auto sub = add("A", "https://x.test/a.ics");
    const auto now = clock_now();
    seed_cache({cal_event(sub.id, "old", now + 100, now + 200)});
    // Begins after the first save, so that only messages from the refused one are captured.
    LogCapture log;
    {
        // The hook returns an errno value for a step, and 0 lets the step go ahead. It lives only
        // in this block, so the first save was a normal one and the new content has to replace an
        // existing file.
        syncsafe::seam::Scoped refuse([](Step step, const std::filesystem::path&) { return step == Step::Rename ? EBUSY : 0; },
                                      [](std::uint64_t) {});
        seed_cache({cal_event(sub.id, "new", now + 100, now + 200)});
    }
    EXPECT_EQ(cached(), std::vector<std::string>{"new@" + std::to_string(now + 100)});
    EXPECT_FALSE(std::filesystem::exists(events_file().string() + ".tmp"));
    // Comparing the whole list requires exactly one warning for the save.
    EXPECT_EQ(log.matching("rename locked"),
              std::vector<std::string>{"WARN app_core::commands::calendar calendar cache: rename locked (sync client?), wrote in place to " +
                                       events_file().string()});
}

// The vault is written before the cache, so an error from the cache step does not mean that
// nothing happened: the dismissal or deletion is already stored. A caller that gets such an error
// must not assume the old state.
TEST_F(CalendarSubscriptions, AFailedCacheWriteIsReportedAfterTheVaultChange) {
    const auto a = add("A", "https://x.test/a.ics");
    const auto b = add("B", "https://x.test/b.ics");
    const auto now = clock_now();
    seed_cache({cal_event(a.id, "u1", now + 100, now + 200), cal_event(b.id, "u2", now + 100, now + 200)});
    const auto before = events_bytes();
    // Only the calendar folder is full: the vault file is still written.
    syncsafe::seam::Scoped refuse([](Step step, const std::filesystem::path& p) {
        // Picks out writes by the name of the folder that holds the file, which matches the cache
        // and its temporary file but not the vault.
        return step == Step::Write && p.parent_path().filename() == "calendar" ? ENOSPC : 0;
    });
    // The text for an errno value differs between systems, so it is taken from the library and not
    // written out.
    const std::string nospc = std::error_code(ENOSPC, std::generic_category()).message();

    // The prefix tells which command's cache step failed; the system's text follows it.
    EXPECT_EQ(outcome(calendar::dismiss_event(app, vault, a.id, "u1")), "io: evict dismissed event from cache: " + nospc);
    EXPECT_EQ(outcome(calendar::delete_subscription(app, vault, b.id)), "io: purge calendar cache after delete: " + nospc);
    // Both changes are in the vault; the cache file is as it was.
    const auto list = stored();
    // The first subscription is left with its dismissal and the second is gone, while the cache
    // still holds the events of both.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].dismissed_event_uids, std::vector<std::string>{"u1"});
    EXPECT_EQ(events_bytes(), before);
}

// An event is listed when it ends no earlier than a day before now and starts no later than the
// horizon, both limits included. The horizon is seven days without a request and is otherwise held
// between 1 and 60 days.
TEST(CalendarUpcoming, TheWindowRunsFromADayAgoToTheHorizon) {
    // The time is passed in as an argument, so these cases depend on no clock.
    constexpr std::int64_t now = 1'800'000'000;
    constexpr std::int64_t day = 86'400;
    struct Case {
        std::optional<std::uint32_t> days;
        std::int64_t start, end;
        bool listed;
    };
    // A request for 0 days acts as 1: a start exactly one day ahead is listed and a second later
    // is not. A request for 61 acts as 60. The last value fits an unsigned 32-bit number but would
    // turn negative as a signed one, which would pull the horizon back, so it also checks that the
    // limit is applied before any such conversion.
    const std::vector<Case> cases{
        {std::nullopt, now - 2 * day, now - 23 * 3600, true},
        {std::nullopt, now - 2 * day, now - 25 * 3600, false},
        {std::nullopt, now - 2 * day, now - day, true},
        {std::nullopt, now + 7 * day, now + 7 * day + 60, true},
        {std::nullopt, now + 7 * day + 1, now + 7 * day + 60, false},
        {0, now + day, now + day + 60, true},
        {0, now + day + 1, now + day + 60, false},
        {1, now + day, now + day + 60, true},
        {60, now + 60 * day, now + 60 * day + 60, true},
        {61, now + 60 * day, now + 60 * day + 60, true},
        {61, now + 60 * day + 1, now + 60 * day + 60, false},
        {4'000'000'000u, now + 60 * day + 1, now + 60 * day + 60, false},
    };
    for (const auto& c : cases) {
        const auto got = calendar::select_upcoming({cal_event("s", "u", c.start, c.end)}, now, c.days);
        // Prints the start relative to now, which names the row better than the full number of
        // seconds.
        EXPECT_EQ(got.size(), c.listed ? 1u : 0u) << (c.days ? std::to_string(*c.days) : "none") << " " << c.start - now;
    }
    // Order is the cache's; enabled flags and dismissals play no part here.
    const auto kept = calendar::select_upcoming(
        {cal_event("s", "b", now + 50, now + 60), cal_event("s", "a", now + 10, now + 20), cal_event("s", "old", now - 3 * day, now - 2 * day)},
        now, std::nullopt);
    // The event that ended two days ago is dropped, and "b" stays ahead of "a" although it starts
    // later, so the selection does not sort.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].uid, "b");
    EXPECT_EQ(kept[1].uid, "a");
}

// A missing field and an explicit null read the same for an optional value, while a missing
// required field or a negative day count fails the whole read.
TEST(CalendarRequests, RequestsReadAsTheCommandsGiveThem) {
    EXPECT_EQ(jsonrec::read_ipc_text<UpcomingRequest>(R"({})")->days, std::nullopt);
    EXPECT_EQ(jsonrec::read_ipc_text<UpcomingRequest>(R"({"days":null})")->days, std::nullopt);
    EXPECT_EQ(jsonrec::read_ipc_text<UpcomingRequest>(R"({"days":61})")->days, 61u);
    EXPECT_FALSE(jsonrec::read_ipc_text<UpcomingRequest>(R"({"days":-1})"));
    const auto add = jsonrec::read_ipc_text<calendar::AddSubscriptionRequest>(R"({"name":"Team","url":"webcal://x"})");
    ASSERT_TRUE(add);
    // The webcal address comes through unchanged: reading does not normalize, the command does.
    EXPECT_EQ(add->name + "|" + add->url, "Team|webcal://x");
    EXPECT_FALSE(jsonrec::read_ipc_text<calendar::AddSubscriptionRequest>(R"({"name":"Team"})"));
    // A request may also be an array, whose values go to the fields in declared order: id, name,
    // url, enabled, color_hex, tag_id. The order of the fields is therefore part of the format.
    const auto update = jsonrec::read_ipc_text<calendar::UpdateSubscriptionRequest>(R"(["s1",null,"webcal://x",false,null,""])");
    ASSERT_TRUE(update) << update.error();
    // The empty tag must arrive as an empty string and not as absent, since the update removes the
    // tag for the one and keeps it for the other.
    EXPECT_EQ(update->id + "|" + *update->url + "|" + *update->tag_id, "s1|webcal://x|");
    EXPECT_EQ(update->enabled, false);
    EXPECT_EQ(update->name, std::nullopt);
    // Without an id there is no subscription to update, so the read itself fails.
    EXPECT_FALSE(jsonrec::read_ipc_text<calendar::UpdateSubscriptionRequest>(R"({"name":"Team"})"));
}

}  // namespace
