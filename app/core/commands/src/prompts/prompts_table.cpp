// The prompts store's commands as named handlers of the command surface.
#include "app_core/commands/prompts/prompts.hpp"

namespace app_core::commands::prompts {
namespace {

using nlohmann::ordered_json;

template <class T>
Answer record_answer(const std::expected<T, AppError>& r) {
    if (!r) return error_answer(r.error());
    auto text = jsonrec::write_compact(*r);
    if (!text) return error_answer(AppError::config(text.error()));
    return Value(ordered_json::parse(*text));
}

}  // namespace

std::vector<Command> prompt_commands() {
    std::vector<Command> t;
    t.push_back({"list_prompts", no_args([](Context& ctx) -> Answer { return record_answer(load_prompts(ctx.app.profile_dir())); })});
    t.push_back({"save_prompt", with_args<ReqArgs<SavePromptRequest>>([](Context& ctx, const ReqArgs<SavePromptRequest>& a) -> Answer {
                     return record_answer(save_prompt(ctx.app.profile_dir(), a.req));
                 })});
    t.push_back({"reset_prompt", with_args<IdArgs>([](Context& ctx, const IdArgs& a) -> Answer {
                     return record_answer(reset_prompt(ctx.app.profile_dir(), a.id));
                 })});
    t.push_back({"delete_prompt", with_args<IdArgs>([](Context& ctx, const IdArgs& a) -> Answer {
                     if (auto done = delete_prompt(ctx.app, a.id); !done) return error_answer(done.error());
                     return Value(ordered_json(nullptr));
                 })});
    return t;
}

}  // namespace app_core::commands::prompts
