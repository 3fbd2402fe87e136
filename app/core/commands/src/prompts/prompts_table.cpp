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
    t.push_back({"list_prompts", [](Context& ctx, const nlohmann::json&) -> Answer { return record_answer(load_prompts(ctx.app.profile_dir())); }});
    t.push_back({"save_prompt", [](Context& ctx, const nlohmann::json& args) -> Answer {
                     auto req = required_arg<SavePromptRequest>("save_prompt", args, "req");
                     if (!req) return std::unexpected(req.error());
                     return record_answer(save_prompt(ctx.app.profile_dir(), *req));
                 }});
    t.push_back({"reset_prompt", [](Context& ctx, const nlohmann::json& args) -> Answer {
                     auto id = required_arg<std::string>("reset_prompt", args, "id");
                     if (!id) return std::unexpected(id.error());
                     return record_answer(reset_prompt(ctx.app.profile_dir(), *id));
                 }});
    t.push_back({"delete_prompt", [](Context& ctx, const nlohmann::json& args) -> Answer {
                     auto id = required_arg<std::string>("delete_prompt", args, "id");
                     if (!id) return std::unexpected(id.error());
                     if (auto done = delete_prompt(ctx.app, *id); !done) return error_answer(done.error());
                     return Value(ordered_json(nullptr));
                 }});
    return t;
}

}  // namespace app_core::commands::prompts
