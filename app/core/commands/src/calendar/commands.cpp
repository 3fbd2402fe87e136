// The calendar commands as named handlers of the command surface. None of them sends an event.
#include "app_core/commands/calendar/commands.hpp"

#include "app_core/commands/calendar/refresh.hpp"
#include "app_core/commands/calendar/subscriptions.hpp"
#include "app_core/commands/common/listing.hpp"

namespace app_core::commands::calendar {
namespace {

struct DismissArgs {
    std::string subscription_id;
    std::string uid;
    static constexpr auto arg_fields = std::make_tuple(jsonrec::field("subscriptionId", &DismissArgs::subscription_id),
                                                       jsonrec::field("uid", &DismissArgs::uid));
};

Answer update_calendar_subscription(Context& ctx, const ReqArgs<UpdateSubscriptionRequest>& args) {
    return record_answer(update_subscription(ctx.app, ctx.vault, args.req));
}

Answer list_calendar_subscriptions(Context& ctx) { return record_answer(list_subscriptions(ctx.vault)); }

Answer add_calendar_subscription(Context& ctx, const ReqArgs<AddSubscriptionRequest>& args) {
    return record_answer(add_subscription(ctx.app, ctx.vault, args.req));
}

Answer delete_calendar_subscription(Context& ctx, const IdArgs& args) { return null_or_error(delete_subscription(ctx.app, ctx.vault, args.id)); }

Answer dismiss_calendar_event(Context& ctx, const DismissArgs& args) {
    return null_or_error(dismiss_event(ctx.app, ctx.vault, args.subscription_id, args.uid));
}

Answer list_upcoming_events(Context& ctx, const ReqArgs<UpcomingRequest>& args) { return listing_answer(list_upcoming(ctx.app, ctx.vault, args.req)); }

// Spawned: the feeds are fetched on a worker thread that refresh_calendars joins.
Answer refresh(Context& ctx) { return record_answer(refresh_calendars(ctx.app, ctx.vault)); }

}  // namespace

std::vector<Command> calendar_commands() {
    return {{"update_calendar_subscription", with_args<ReqArgs<UpdateSubscriptionRequest>>(update_calendar_subscription)},
            {"list_calendar_subscriptions", no_args(list_calendar_subscriptions)},
            {"add_calendar_subscription", with_args<ReqArgs<AddSubscriptionRequest>>(add_calendar_subscription)},
            {"delete_calendar_subscription", with_args<IdArgs>(delete_calendar_subscription)},
            {"dismiss_calendar_event", with_args<DismissArgs>(dismiss_calendar_event)},
            {"list_upcoming_events", with_args<ReqArgs<UpcomingRequest>>(list_upcoming_events)},
            {"refresh_calendars", no_args(refresh)}};
}

}  // namespace app_core::commands::calendar
