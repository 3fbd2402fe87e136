// Calendar subscriptions, the sealed event cache and the refresh, over a profile folder. The vault is
// opened as the program would have it: the machine-mode auto-unlock, else TAMSU_VAULT_PASSPHRASE;
// without either it stays locked. Answers are compact JSON, failures the error's display text.
//   tamsu-dev calendar list|add NAME URL|update REQ_JSON|delete ID|dismiss SUBSCRIPTION_ID UID|upcoming [--days N]
//                      |refresh|cache [--profile DIR]
//   tamsu-dev calendar fetch URL
#include <charconv>
#include <filesystem>

#include "app_core/commands/calendar/cache.hpp"
#include "app_core/commands/calendar/fetch.hpp"
#include "app_core/commands/calendar/refresh.hpp"
#include "app_core/commands/calendar/subscriptions.hpp"
#include "jsonrec/jsonrec.hpp"
#include "shared/areas.hpp"
#include "shared/record_output.hpp"
#include "shared/vault_access.hpp"

namespace tamsu_dev {
namespace {

namespace calendar = app_core::commands::calendar;
namespace lc = app_core::commands::lifecycle;

constexpr const char* USAGE =
    "calendar list|add NAME URL|update REQ_JSON|delete ID|dismiss SUBSCRIPTION_ID UID|upcoming [--days N]|refresh|cache [--profile DIR]"
    " | fetch URL";

// Prints only the size of the body. The feed is neither parsed nor stored here, so this tries the
// download by itself.
int fetch(const std::string& url) {
    auto client = calendar::build_feed_client();
    if (!client) return fail(client.error());
    auto body = calendar::fetch_feed(*client, url);
    if (!body) return fail(body.error());
    return print(R"({"bytes":)" + std::to_string(body->size()) + "}");
}

int upcoming(lc::AppState& app, lc::VaultState& vault, const Args& args) {
    // Without --days the request keeps its own default. A value that does not parse ends the
    // command before the events are listed.
    calendar::UpcomingRequest req;
    if (const auto* days = option(args, "--days")) {
        std::uint32_t n = 0;
        if (!parse_number(*days, n)) return fail("--days must be a whole number of days");
        req.days = n;
    }
    return print_record(calendar::list_upcoming(app, vault, req));
}

int calendar_cmd(const Args& args) {
    // The options named here take a value, which must not count as a positional: "upcoming --days
    // 7" has to leave one positional, or the size checks below would refuse it.
    const auto pos = positionals(args, {"--profile", "--days"});
    // Handled before the profile is resolved, since fetching a URL needs neither a profile nor a
    // vault.
    if (pos.size() == 2 && pos[0] == "fetch") return fetch(pos[1]);
    if (pos.empty()) return fail(USAGE);
    const std::string& op = pos[0];

    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    lc::AppState app(*profile);
    lc::VaultState vault;
    // A value here is the exit status of an opening that failed. No value means go on, which
    // includes a vault that stayed locked; the operations then answer for that themselves.
    if (auto failed = open_vault_from_environment(app, vault)) return *failed;

    // Each operation checks its exact number of positionals, its own name included, so a missing
    // or extra argument falls through to the usage text at the end. That text comes after the
    // vault was opened, so with a misspelt operation a profile or vault failure is reported first.
    if (op == "list" && pos.size() == 1) return print_result(calendar::list_subscriptions(vault));
    if (op == "add" && pos.size() == 3) return print_result(calendar::add_subscription(app, vault, {pos[1], pos[2]}));
    if (op == "update" && pos.size() == 2) {
        // The request is one JSON argument and is read in full before the update starts, so
        // malformed text changes nothing.
        auto req = jsonrec::read_ipc_text<calendar::UpdateSubscriptionRequest>(pos[1]);
        if (!req) return fail(req.error());
        return print_result(calendar::update_subscription(app, vault, *req));
    }
    if (op == "delete" && pos.size() == 2) return print_result(calendar::delete_subscription(app, vault, pos[1]));
    if (op == "dismiss" && pos.size() == 3) return print_result(calendar::dismiss_event(app, vault, pos[1], pos[2]));
    if (op == "upcoming" && pos.size() == 1) return upcoming(app, vault, args);
    if (op == "refresh" && pos.size() == 1) return print_result(calendar::refresh_calendars(app, vault));
    if (op == "cache" && pos.size() == 1) {
        const auto cache = calendar::load_cache(app.profile_dir(), vault);
        // Having no cache to show is an answer and not a failure: it prints null.
        return cache ? print_record(*cache) : print("null");
    }
    return fail(USAGE);
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_calendar(Registry& r) {
    r.add("calendar", USAGE, calendar_cmd);
}
