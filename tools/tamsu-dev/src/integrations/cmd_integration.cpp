// Webhook destinations in the vault, a push of a session to one of them and the push history, over a
// profile folder. The vault is opened as `tamsu-dev vault` opens it: the machine-mode auto-unlock,
// else TAMSU_VAULT_PASSPHRASE; without either it stays locked. Answers are compact JSON, failures the
// error's display text.
//   tamsu-dev integration list | upsert (an UpsertIntegration on stdin) | delete ID
//                         | push SESSION_ID INTEGRATION_ID | history --limit N --skip N   [--profile DIR]
#include <algorithm>

#include "app_core/commands/integrations/history.hpp"
#include "app_core/commands/integrations/push.hpp"
#include "app_core/commands/integrations/records.hpp"
#include "shared/areas.hpp"
#include "shared/record_output.hpp"
#include "shared/vault_access.hpp"

namespace tamsu_dev {
namespace {

namespace in = app_core::commands::integrations;
namespace lc = app_core::commands::lifecycle;

constexpr const char* USAGE =
    "integration list | upsert (an UpsertIntegration on stdin) | delete ID | push SESSION_ID INTEGRATION_ID"
    " | history --limit N --skip N  [--profile DIR]";

int history(const lc::AppState& app, const Args& args) {
    const auto* limit_text = option(args, "--limit");
    const auto* skip_text = option(args, "--skip");
    std::size_t limit = 0, skip = 0;
    if (!limit_text || !skip_text || !parse_number(*limit_text, limit) || !parse_number(*skip_text, skip))
        return fail("--limit and --skip take non-negative whole numbers");
    return print_record(in::read_history(app, std::min(limit, in::HISTORY_PAGE_MAX), skip));
}

int integration_cmd(const Args& args) {
    const auto pos = positionals(args, {"--profile", "--limit", "--skip"});
    if (pos.empty()) return fail(USAGE);
    const std::string& op = pos[0];

    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    lc::AppState app(*profile);
    if (op == "history" && pos.size() == 1) return history(app, args);
    lc::VaultState vault;
    if (auto failed = open_vault_from_environment(app, vault)) return *failed;

    if (op == "list" && pos.size() == 1) return print_result(in::list_integrations(vault));
    if (op == "upsert" && pos.size() == 1) {
        auto req = jsonrec::read_bytes<in::UpsertIntegration>(read_stdin());
        if (!req) return fail(req.error());
        return print_result(in::upsert_integration(app, vault, *req));
    }
    if (op == "delete" && pos.size() == 2) return print_result(in::delete_integration(app, vault, pos[1]));
    if (op == "push" && pos.size() == 3) return print_result(in::integration_push(app, vault, pos[1], pos[2]));
    return fail(USAGE);
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_integration(Registry& r) {
    r.add("integration", USAGE, integration_cmd);
}
