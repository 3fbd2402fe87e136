// ICS calendar feeds: the parser, single date-time values and event ids.
//   tamsu-dev ics parse FILE [--now UNIX] [--horizon UNIX] [--subscription JSON]
//   tamsu-dev ics datetime VALUE [--params TEXT] [--zones FILE]
//   tamsu-dev ics event-id SUBSCRIPTION_ID KEY
#include <nlohmann/json.hpp>

#include <chrono>

#include "app_core/commands/calendar/ics_parser.hpp"
#include "jsonrec/jsonrec.hpp"
#include "shared/areas.hpp"
#include "syncsafe/syncsafe.hpp"

namespace {

namespace calendar = app_core::commands::calendar;
using tamsu_dev::Args;
using tamsu_dev::fail;
using tamsu_dev::option;
using tamsu_dev::print;

constexpr const char* USAGE =
    "ics parse FILE [--now UNIX] [--horizon UNIX] [--subscription JSON]"
    " | datetime VALUE [--params TEXT] [--zones FILE] | event-id SUBSCRIPTION_ID KEY";
// The refresh's window: 60 days ahead.
constexpr std::int64_t DEFAULT_HORIZON_SECONDS = 5'184'000;
// Used when --subscription is absent, so a feed file can be parsed without writing a subscription
// record first.
constexpr std::string_view DEFAULT_SUBSCRIPTION = R"({"id":"sub-1","name":"Calendar","url":"https://example.invalid/c.ics"})";

// On failure the reason goes into error and nullopt comes back; on success error is left
// untouched.
std::optional<std::string> read_file(const std::string& path, std::string& error) {
    auto bytes = syncsafe::read(path);
    if (!bytes) {
        error = bytes.error().message();
        return std::nullopt;
    }
    return std::move(*bytes);
}

int run_parse(const Args& args, const std::string& file) {
    std::string error;
    const auto text = read_file(file, error);
    if (!text) return fail(error);
    // The clock is only the default. With --now, and --horizon or the default built on it, the
    // window no longer depends on when the command runs.
    std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (const auto* v = option(args, "--now")) {
        const auto n = calendar::read_integer(*v);
        if (!n) return fail("--now must be a whole number of Unix seconds");
        now = *n;
    }
    // Worked out after --now was applied, so the default window moves with it: --now 1000 gives
    // 5185000. --horizon replaces the sum and is a point in Unix time, not a length.
    std::int64_t horizon = now + DEFAULT_HORIZON_SECONDS;
    if (const auto* v = option(args, "--horizon")) {
        const auto n = calendar::read_integer(*v);
        if (!n) return fail("--horizon must be a whole number of Unix seconds");
        horizon = *n;
    }
    const auto* sub_json = option(args, "--subscription");
    const auto subscription = jsonrec::read_bytes<records::CalendarSubscription>(sub_json ? *sub_json : DEFAULT_SUBSCRIPTION);
    if (!subscription) return fail(subscription.error());

    const auto feed = calendar::parse_ics(*text, *subscription, now, horizon);
    // The outer object is put together by hand around events that are already compact JSON. It is
    // printed only when complete, so an event that cannot be written leaves no half answer. A feed
    // without events gives an empty array.
    std::string out = feed.truncated ? R"({"truncated":true,"events":[)" : R"({"truncated":false,"events":[)";
    for (std::size_t i = 0; i < feed.events.size(); ++i) {
        const auto event = jsonrec::write_compact(feed.events[i]);
        if (!event) return fail(event.error());
        if (i > 0) out += ',';
        out += *event;
    }
    return print(out + "]}");
}

int run_datetime(const Args& args, const std::string& value) {
    // Stays empty without --zones. The file is calendar text, from which collect_zones takes the
    // zone definitions.
    calendar::ZoneTable zones;
    if (const auto* file = option(args, "--zones")) {
        std::string error;
        const auto text = read_file(*file, error);
        if (!text) return fail(error);
        zones = calendar::collect_zones(*text);
    }
    const auto* params = option(args, "--params");
    const auto instant = calendar::parse_ics_datetime(value, params ? *params : "", zones);
    // A value that cannot be read as a date-time prints null and is not reported through fail, so
    // callers must look at the output.
    return print(instant ? std::to_string(*instant) : "null");
}

int run_ics(const Args& args) {
    // One list serves all three operations. An option that belongs to another operation is
    // therefore accepted and ignored, and its value is not mistaken for a positional.
    const auto pos = tamsu_dev::positionals(args, {"--now", "--horizon", "--subscription", "--params", "--zones"});
    if (pos.size() == 2 && pos[0] == "parse") return run_parse(args, pos[1]);
    if (pos.size() == 2 && pos[0] == "datetime") return run_datetime(args, pos[1]);
    // Going through a JSON value prints the id as a quoted string with any special characters
    // escaped.
    if (pos.size() == 3 && pos[0] == "event-id") return print(nlohmann::json(calendar::event_id(pos[1], pos[2])).dump());
    return fail(std::string("usage: tamsu-dev ") + USAGE);
}

}  // namespace

void tamsu_dev::register_ics(Registry& r) {
    r.add("ics", USAGE, run_ics);
}
