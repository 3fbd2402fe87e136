/*
 * Swaps the engine selection in a set of services for one that ignores its arguments and returns a
 * stub holding a fixed text, leaving the other operations as given.
 */
#include "app_core/commands/pipeline/stub_asr.hpp"

#include "providers_local/stub_engine.hpp"

namespace app_core::commands::pipeline {

Services with_stub_asr(Services base, std::string text) {
    // Captures the text by copy, because the selector runs after this function has returned.
    base.select_engine = [text](const records::MachineSettings&, const fs::path&, const std::optional<std::string>&,
                                const std::vector<std::string>&)
        -> std::expected<std::unique_ptr<providers_local::BatchAsrEngine>, AppError> {
        return std::make_unique<providers_local::StubBatchEngine>(text);
    };
    return base;
}

}  // namespace app_core::commands::pipeline
