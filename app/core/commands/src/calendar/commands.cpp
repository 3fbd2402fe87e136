// The calendar commands as named handlers of the command surface. None of them sends an event.
#include "app_core/commands/calendar/commands.hpp"

#include "app_core/commands/calendar/refresh.hpp"
#include "app_core/commands/calendar/subscriptions.hpp"

namespace app_core::commands::calendar {
namespace {

// The two keys of a dismissal, read as separate top-level arguments instead of one request record
// under ReqArgs; together they name the event that dismiss_event is given.
struct DismissArgs {
    std::string subscription_id;
    std::string uid;
    // The quoted text is the key the caller sends and the pointer is where its value lands, so
    // {"subscriptionId": "a", "uid": "b"} fills subscription_id with "a" and uid with "b".
    // Renaming a member leaves callers alone; changing a quoted key breaks them.
    static constexpr auto arg_fields = std::make_tuple(jsonrec::field("subscriptionId", &DismissArgs::subscription_id),
                                                       jsonrec::field("uid", &DismissArgs::uid));
};

// Each answers its operation's record (null for none) or its error.
auto update_calendar_subscription(Context& ctx, const ReqArgs<UpdateSubscriptionRequest>& args) {
    // With auto the handler's reply type is whatever the operation returns, so a changed result
    // type there reaches the command surface without an edit here.
    return update_subscription(ctx.app, ctx.vault, args.req);
}

auto list_calendar_subscriptions(Context& ctx) { return list_subscriptions(ctx.vault); }

auto add_calendar_subscription(Context& ctx, const ReqArgs<AddSubscriptionRequest>& args) { return add_subscription(ctx.app, ctx.vault, args.req); }

auto delete_calendar_subscription(Context& ctx, const IdArgs& args) { return delete_subscription(ctx.app, ctx.vault, args.id); }

// Both ids are std::string, so the compiler would not notice them swapped: the subscription goes
// first, then the uid.
auto dismiss_calendar_event(Context& ctx, const DismissArgs& args) { return dismiss_event(ctx.app, ctx.vault, args.subscription_id, args.uid); }

// The reply type is spelled out here, so the result of list_upcoming must convert to a reply
// holding a list of events.
Reply<std::vector<records::CalendarEvent>> list_upcoming_events(Context& ctx, const ReqArgs<UpcomingRequest>& args) {
    return list_upcoming(ctx.app, ctx.vault, args.req);
}

// Spawned: the feeds are fetched on a worker thread that refresh_calendars joins.
auto refresh(Context& ctx) { return refresh_calendars(ctx.app, ctx.vault); }

}  // namespace

std::vector<Command> calendar_commands() {
    // Callers find a handler by the quoted name. The type given to with_args must match the
    // handler's second parameter, and no_args takes those with the context alone. The last entry
    // is the one whose handler, refresh, is named differently from its command.
    return {{"update_calendar_subscription", with_args<ReqArgs<UpdateSubscriptionRequest>>(update_calendar_subscription)},
            {"list_calendar_subscriptions", no_args(list_calendar_subscriptions)},
            {"add_calendar_subscription", with_args<ReqArgs<AddSubscriptionRequest>>(add_calendar_subscription)},
            {"delete_calendar_subscription", with_args<IdArgs>(delete_calendar_subscription)},
            {"dismiss_calendar_event", with_args<DismissArgs>(dismiss_calendar_event)},
            {"list_upcoming_events", with_args<ReqArgs<UpcomingRequest>>(list_upcoming_events)},
            {"refresh_calendars", no_args(refresh)}};
}

}  // namespace app_core::commands::calendar
