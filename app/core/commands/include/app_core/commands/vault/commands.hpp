#pragma once
// The vault's commands as the command surface calls them: JSON arguments in, a JSON answer or an
// error out. An argument that is missing or of the wrong type is rejected before the body runs with
// "invalid args `<arg>` for command `<command>`: <reason>" (a JSON string); a failure of the body is
// the AppError's command error form. No answer ever carries a passphrase or a key.
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app_core/commands/common/answer_shape.hpp"
#include "app_core/commands/common/args.hpp"
#include "app_core/commands/common/command_table.hpp"
#include "app_core/error.hpp"
#include "app_core/vault_lifecycle.hpp"
#include "jsonrec/jsonrec.hpp"

namespace app_core::commands::vault {

using Answer = std::expected<nlohmann::ordered_json, nlohmann::json>;
using Handler = std::function<Answer(state::AppState&, state::VaultState&, const nlohmann::json& args)>;

struct VaultCommand {
    CommandName name;
    Handler run;
    ArgsShape args;
    AnswerShape answer = nullptr;  // unset: the body does not say what it answers (answer_shape.hpp)

    // BODY runs with the arguments read into ARGS, the record of this command's keys. A body that
    // returns std::expected<T, error::AppError> answers T as written, or the error's command form.
    template <class Args, class R>
    VaultCommand(CommandName n, R (*body)(state::AppState&, state::VaultState&, Args&))
        : name(n),
          run([command = n.entry().name, body](state::AppState& app, state::VaultState& vault, const nlohmann::json& a) -> Answer {
              auto read = read_args<Args>(command, a);
              if (!read) return std::unexpected(std::move(read.error()));
              return vault_answer(body(app, vault, *read));
          }),
          args(&args_shape<Args>), answer(answer_shape_of<R>()) {}

private:
    template <class R>
    static Answer vault_answer(R&& result) {
        using Plain = std::remove_cvref_t<R>;
        if constexpr (!TypedReply<Plain>::value) {
            return std::forward<R>(result);
        } else {
            if (!result) return std::unexpected(error::serialize_command_error(result.error()));
            if constexpr (std::is_void_v<typename TypedReply<Plain>::type>)
                return nlohmann::ordered_json(nullptr);
            else
                return nlohmann::ordered_json::parse(jsonrec::write_compact(*result).value());
        }
    }
};

// init_vault, init_vault_machine_mode, unlock_vault, lock_vault, reset_vault, vault_status,
// vault_kind, switch_vault_mode, change_vault_passphrase, set_provider, list_providers.
const std::vector<VaultCommand>& vault_commands();
// Runs the named command; an unknown name answers the error "unknown command `<name>`".
Answer run_vault_command(std::string_view name, state::AppState& app, state::VaultState& vault, const nlohmann::json& args);

}  // namespace app_core::commands::vault
