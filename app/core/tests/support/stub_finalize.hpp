#pragma once
// A stopped session finalized for real, with the stub speech engine hearing the same words in
// every chunk: a session folder with transcript.md as the library's features find it.
#include <string>

#include "app_core/commands/finalize/cascade.hpp"
#include "app_core_testing/stub_asr.hpp"
#include "support/finalize_fixture.hpp"

namespace app_core_test {

// Empty on success, else the cascade's error text.
inline std::string finalize_with_stub_words(app_core::state::AppState& app, app_core::state::VaultState& vault, const std::string& id,
                                            const std::string& words) {
    namespace fin = app_core::commands::finalize;
    app_core::commands::pipeline::set_services(app, std::make_shared<pl::Services>(app_core_testing::with_stub_asr(pl::production_services(), words)));
    fin::FinalizeRequest req;
    req.session_id = id;
    req.skip_label_gate = true;
    auto outcome = fin::run_finalize(app, vault, req, [](fin::FinalizeProgress) {});
    fin::join_background_mixdowns();
    return outcome ? std::string() : outcome.error().message();
}

}  // namespace app_core_test
