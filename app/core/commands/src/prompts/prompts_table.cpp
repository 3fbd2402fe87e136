// The prompts store's commands as named handlers of the command surface.
#include "app_core/commands/prompts/prompts.hpp"

namespace app_core::commands::prompts {

// Ties each command name to its handler. Listing, saving and resetting need just the profile
// directory, while deletion takes the whole app state because it also edits the settings under
// their lock. Errors pass through from the functions called.
std::vector<Command> prompt_commands() {
    std::vector<Command> t;
    t.push_back({"list_prompts", no_args([](Context& ctx) { return load_prompts(ctx.app.profile_dir()); })});
    t.push_back({"save_prompt", with_args<ReqArgs<SavePromptRequest>>(
                                    [](Context& ctx, const ReqArgs<SavePromptRequest>& a) { return save_prompt(ctx.app.profile_dir(), a.req); })});
    t.push_back({"reset_prompt", with_args<IdArgs>([](Context& ctx, const IdArgs& a) { return reset_prompt(ctx.app.profile_dir(), a.id); })});
    t.push_back({"delete_prompt", with_args<IdArgs>([](Context& ctx, const IdArgs& a) { return delete_prompt(ctx.app, a.id); })});
    return t;
}

}  // namespace app_core::commands::prompts
