// The calendar commands as named handlers of the command surface. None of them sends an event.
#include "app_core/commands/calendar/commands.hpp"

#include "app_core/commands/calendar/refresh.hpp"
#include "app_core/commands/calendar/subscriptions.hpp"
#include "app_core/commands/common/listing.hpp"

namespace app_core::commands::calendar {
namespace {

using nlohmann::json;

Answer update_calendar_subscription(Context& ctx, const json& args) {
    auto req = required_arg<UpdateSubscriptionRequest>("update_calendar_subscription", args, "req");
    if (!req) return std::unexpected(req.error());
    return record_answer(update_subscription(ctx.app, ctx.vault, *req));
}

Answer list_calendar_subscriptions(Context& ctx, const json&) { return record_answer(list_subscriptions(ctx.vault)); }

Answer add_calendar_subscription(Context& ctx, const json& args) {
    auto req = required_arg<AddSubscriptionRequest>("add_calendar_subscription", args, "req");
    if (!req) return std::unexpected(req.error());
    return record_answer(add_subscription(ctx.app, ctx.vault, *req));
}

Answer delete_calendar_subscription(Context& ctx, const json& args) {
    auto id = required_arg<std::string>("delete_calendar_subscription", args, "id");
    if (!id) return std::unexpected(id.error());
    return null_or_error(delete_subscription(ctx.app, ctx.vault, *id));
}

Answer dismiss_calendar_event(Context& ctx, const json& args) {
    auto subscription = required_arg<std::string>("dismiss_calendar_event", args, "subscriptionId");
    if (!subscription) return std::unexpected(subscription.error());
    auto uid = required_arg<std::string>("dismiss_calendar_event", args, "uid");
    if (!uid) return std::unexpected(uid.error());
    return null_or_error(dismiss_event(ctx.app, ctx.vault, *subscription, *uid));
}

Answer list_upcoming_events(Context& ctx, const json& args) {
    auto req = required_arg<UpcomingRequest>("list_upcoming_events", args, "req");
    if (!req) return std::unexpected(req.error());
    return listing_answer(list_upcoming(ctx.app, ctx.vault, *req));
}

// Spawned: the feeds are fetched on a worker thread that refresh_calendars joins.
Answer refresh(Context& ctx, const json&) { return record_answer(refresh_calendars(ctx.app, ctx.vault)); }

}  // namespace

std::vector<Command> calendar_commands() {
    return {{"update_calendar_subscription", update_calendar_subscription},
            {"list_calendar_subscriptions", list_calendar_subscriptions},
            {"add_calendar_subscription", add_calendar_subscription},
            {"delete_calendar_subscription", delete_calendar_subscription},
            {"dismiss_calendar_event", dismiss_calendar_event},
            {"list_upcoming_events", list_upcoming_events},
            {"refresh_calendars", refresh}};
}

}  // namespace app_core::commands::calendar
