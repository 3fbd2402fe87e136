// The calendar commands as named handlers of the command surface.
#include "app_core/commands/calendar/commands.hpp"

#include "app_core/commands/calendar/subscriptions.hpp"

namespace app_core::commands::calendar {

// Builds the table of calendar commands, each a name with a handler that turns JSON arguments into
// a typed request and the result back into JSON.
std::vector<Command> calendar_commands() {
    std::vector<Command> t;
    t.push_back({"update_calendar_subscription", [](Context& ctx, const nlohmann::json& args) -> Answer {
                     // A missing or malformed "req" is answered here, before the vault is touched.
                     auto req = required_arg<UpdateSubscriptionRequest>("update_calendar_subscription", args, "req");
                     if (!req) return std::unexpected(req.error());
                     auto changed = update_subscription(ctx.app, ctx.vault, *req);
                     if (!changed) return error_answer(changed.error());
                     auto text = jsonrec::write_compact(*changed);
                     if (!text) return error_answer(AppError::config(text.error()));
                     // Goes through jsonrec's text so that the record's own writer decides the
                     // fields; ordered_json then keeps their order.
                     return Value(nlohmann::ordered_json::parse(*text));
                 }});
    return t;
}

}  // namespace app_core::commands::calendar
