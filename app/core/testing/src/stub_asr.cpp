/*
 * Replaces the engine selection of a set of services with one that ignores its four arguments and
 * returns a new stub engine, built from the given text, at each call.
 */
#include "app_core_testing/stub_asr.hpp"

#include "testing/stub_batch_engine.hpp"

namespace app_core_testing {

namespace pl = app_core::commands::pipeline;

pl::Services with_stub_asr(pl::Services base, std::string text) {
    base.select_engine = [text](const records::MachineSettings&, const std::filesystem::path&, const std::optional<std::string>&,
                                const std::vector<std::string>&)
        -> std::expected<std::unique_ptr<providers_local::BatchAsrEngine>, app_core::error::AppError> {
        return std::make_unique<testing_support::StubBatchEngine>(text);
    };
    return base;
}

}  // namespace app_core_testing
