// The tag and contact commands. None of them sends an event.
#include "app_core/commands/library/commands.hpp"
#include "app_core/sessions/participants.hpp"
#include "app_core/commands/library/tags.hpp"

namespace app_core::commands::library {
namespace {

using jsonrec::field;

// arg_fields ties each argument name to its member. force starts out false, and delete_tag then
// refuses a tag that sessions still use.
struct DeleteTagArgs {
    std::string id;
    bool force = false;
    static constexpr auto arg_fields = std::make_tuple(field("id", &DeleteTagArgs::id), field("force", &DeleteTagArgs::force));
};
struct SearchTagsArgs {
    std::string query;
    static constexpr auto arg_fields = std::make_tuple(field("query", &SearchTagsArgs::query));
};

// Like the handlers below, this only passes the open profile's folder and the arguments on.
// Checks, locking and errors belong to the library functions, whose result is returned unchanged.
Reply<std::vector<records::Tag>> list_tags_command(Context& ctx) { return library::list_tags(ctx.app.profile_dir()); }

Reply<records::Tag> create_tag_command(Context& ctx, const ReqArgs<records::CreateTagRequest>& args) {
    return library::create_tag(ctx.app.profile_dir(), args.req);
}

Reply<records::Tag> update_tag_command(Context& ctx, const ReqArgs<records::UpdateTagRequest>& args) {
    return library::update_tag(ctx.app.profile_dir(), args.req);
}

Reply<DeleteTagOutcome> delete_tag_command(Context& ctx, const DeleteTagArgs& args) {
    return library::delete_tag(ctx.app.profile_dir(), args.id, args.force);
}

// The query goes on as typed; search_tags does the lower-casing, and an empty query matches every
// tag.
Reply<std::vector<records::Tag>> search_tags_command(Context& ctx, const SearchTagsArgs& args) {
    return library::search_tags(ctx.app.profile_dir(), args.query);
}

Reply<std::vector<records::Contact>> list_contacts_command(Context& ctx) { return sessions::list_contacts(ctx.app.profile_dir()); }

}  // namespace

// Binds the public command names to their handlers. The type given to with_args must be the one
// its handler takes, and handlers that need only the context go through no_args.
std::vector<Command> tag_commands() {
    return {{"list_tags", no_args(list_tags_command)},
            {"create_tag", with_args<ReqArgs<records::CreateTagRequest>>(create_tag_command)},
            {"update_tag", with_args<ReqArgs<records::UpdateTagRequest>>(update_tag_command)},
            {"delete_tag", with_args<DeleteTagArgs>(delete_tag_command)},
            {"search_tags", with_args<SearchTagsArgs>(search_tags_command)},
            {"list_contacts", no_args(list_contacts_command)}};
}

}  // namespace app_core::commands::library
