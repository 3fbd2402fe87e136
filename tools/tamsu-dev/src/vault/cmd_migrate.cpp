// Profile migrations: unlock a profile as `vault` does (which runs the older key storage's import and
// then the migrations) and show migrations.json; record an id by hand.
#include <optional>

#include "app_core/machine_passphrase.hpp"
#include "app_core/startup/migrations.hpp"
#include "platform_linux/pulse_backend.hpp"
#include "shared/areas.hpp"
#include "shared/vault_access.hpp"
#include "syncsafe/syncsafe.hpp"

namespace tamsu_dev {
namespace {

namespace mig = app_core::migrations;

constexpr const char* USAGE = "migrate run [--profile DIR] [--machine-id-file PATH] [--server S] [--wait] | migrate save-applied FILE ID";

// `save-applied` works on the named file alone, with no profile or vault. `run` has no explicit
// migration call: opening the vault sets the migrations off.
int migrate_cmd(const Args& args) {
    const auto pos = positionals(args, {"--profile", "--machine-id-file", "--server"});
    if (pos.size() == 3 && pos[0] == "save-applied") {
        auto saved = mig::save_applied(pos[1], pos[2]);
        if (!saved) return fail(saved.error().message());
        // Read back from disk, so the output is what was stored.
        auto text = syncsafe::read_to_string(pos[1]);
        return text ? print(*text) : fail(text.error().message());
    }
    if (pos.size() != 1 || pos[0] != "run") return fail(USAGE);
    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    app_core::state::AppState app(*profile);
    const auto machine_id = machine_id_option(args);
    // Set up before the vault is opened, because the migrations start there, and kept in scope
    // until the command returns.
    const auto audio = audio_with_migrations(args);
    app_core::state::VaultState vault;
    Secrets secrets;
    // The value is already an exit code, so it is returned as it stands.
    if (auto failed = open_vault(app, vault, secrets)) return *failed;
    // Without --wait the file is printed at once, even if the backfill is still going; with it,
    // the command fails after 30 minutes.
    if (has_flag(args, "--wait") && !mig::wait_for_backfill(std::chrono::minutes(30))) return fail("the speech-levels backfill is still running");
    auto text = syncsafe::read_to_string(mig::migrations_path(app.profile_dir()));
    return text ? print(*text) : fail(text.error().message());
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_migrate(Registry& r) {
    r.add("migrate", USAGE, migrate_cmd);
}
