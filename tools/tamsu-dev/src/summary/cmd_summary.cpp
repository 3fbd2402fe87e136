// `summary generate`: a session's summary as the finalize pipeline asks for it (unforced unless
// --force), against a profile whose vault opens as `vault` opens it. Prints the SessionSummary.
#include <nlohmann/json.hpp>

#include "app_core/commands/summary/summary.hpp"
#include "shared/areas.hpp"
#include "shared/registry.hpp"
#include "shared/vault_access.hpp"
#include "shared/vault_access.hpp"

namespace tamsu_dev {
namespace {

namespace lc = app_core::commands::lifecycle;
namespace summary = app_core::commands::summary;

constexpr const char* USAGE =
    "summary generate ID [--provider P] [--model M] [--prompt ID] [--force] [--profile DIR] [--machine-id-file PATH]";

int summary_cmd(const Args& args) {
    const auto pos = positionals(args, {"--profile", "--provider", "--model", "--prompt", "--machine-id-file"});
    if (pos.size() != 2 || pos[0] != "generate") return fail(USAGE);

    // The three empty options are provider, model and prompt; each stays unset unless its option
    // is given, which leaves the choice to generate_summary.
    summary::SummaryRequest request{pos[1], std::nullopt, std::nullopt, std::nullopt, has_flag(args, "--force")};
    if (const auto* id = option(args, "--provider")) {
        // Assigns and tests in one step: an unknown name gives an empty optional, and the command
        // stops before it touches the profile.
        if (!(request.provider = jsonrec::enum_from_name<records::ProviderKind>(*id))) return fail("unknown provider " + *id);
    }
    if (const auto* m = option(args, "--model")) request.model = *m;
    if (const auto* p = option(args, "--prompt")) request.prompt_id = *p;

    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    // Not used by name, but it has to be made before open_vault and live to the end of the
    // function, because the replaced machine id holds only while this object exists.
    const auto machine_id = machine_id_option(args);
    lc::AppState app(*profile);
    lc::VaultState vault;
    Secrets secrets;
    // With `required` false a missing vault or passphrase is no failure here; the request goes
    // ahead with the vault locked, and an error it gives is printed below.
    if (auto failed = open_vault(app, vault, secrets, false)) return *failed;

    auto made = summary::generate_summary(app, vault, request);
    if (!made) return fail(made.error().message());
    auto text = jsonrec::write_compact(*made);
    if (!text) return fail(text.error());
    return print(*text);
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_summary(Registry& r) {
    r.add("summary", USAGE, summary_cmd);
}
