// The tag and contact commands. None of them sends an event.
#include "app_core/commands/library/commands.hpp"
#include "app_core/sessions/participants.hpp"
#include "app_core/commands/common/record_answer.hpp"
#include "app_core/commands/library/tags.hpp"

namespace app_core::commands::library {
namespace {

Answer list_tags_command(Context& ctx, const nlohmann::json&) { return record_answer(library::list_tags(ctx.app.profile_dir())); }

Answer create_tag_command(Context& ctx, const nlohmann::json& args) {
    auto req = required_arg<records::CreateTagRequest>("create_tag", args, "req");
    if (!req) return std::unexpected(req.error());
    return record_answer(library::create_tag(ctx.app.profile_dir(), *req));
}

Answer update_tag_command(Context& ctx, const nlohmann::json& args) {
    auto req = required_arg<records::UpdateTagRequest>("update_tag", args, "req");
    if (!req) return std::unexpected(req.error());
    return record_answer(library::update_tag(ctx.app.profile_dir(), *req));
}

Answer delete_tag_command(Context& ctx, const nlohmann::json& args) {
    auto id = required_arg<std::string>("delete_tag", args, "id");
    if (!id) return std::unexpected(id.error());
    auto force = required_arg<bool>("delete_tag", args, "force");
    if (!force) return std::unexpected(force.error());
    return record_answer(library::delete_tag(ctx.app.profile_dir(), *id, *force));
}

Answer search_tags_command(Context& ctx, const nlohmann::json& args) {
    auto query = required_arg<std::string>("search_tags", args, "query");
    if (!query) return std::unexpected(query.error());
    return record_answer(library::search_tags(ctx.app.profile_dir(), *query));
}

Answer list_contacts_command(Context& ctx, const nlohmann::json&) { return record_answer(sessions::list_contacts(ctx.app.profile_dir())); }

}  // namespace

std::vector<Command> tag_commands() {
    return {{"list_tags", list_tags_command},     {"create_tag", create_tag_command},   {"update_tag", update_tag_command},
            {"delete_tag", delete_tag_command},   {"search_tags", search_tags_command}, {"list_contacts", list_contacts_command}};
}

}  // namespace app_core::commands::library
