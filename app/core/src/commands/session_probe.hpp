/*
 * Defines two small views of larger JSON files and the jsonrec::Record specializations that tie
 * each member to its key.
 */
#pragma once
// The few keys of a session's manifest.json and finalize.status.json that storage housekeeping
// needs; every other key is skipped.
#include <cstdint>
#include <optional>
#include <string>

#include "jsonrec/codec.hpp"

namespace app_core::commands::storage {

// A missing finish time stays distinct from a time of zero, as the member is optional.
struct ManifestFinalizeView {
    std::optional<std::int64_t> finalized_at_unix_seconds;
    bool interrupted = false;
};

struct FinalizeStageView {
    std::string stage;
};

}  // namespace app_core::commands::storage

template <>
struct jsonrec::Record<app_core::commands::storage::ManifestFinalizeView> {
    using T = app_core::commands::storage::ManifestFinalizeView;
    static constexpr std::string_view name = "struct SessionManifest";
    // with_default covers manifests that lack "interrupted", whereas FinalizeStageView's stage is
    // neither optional nor given a default.
    static constexpr auto fields = std::make_tuple(field("finalized_at_unix_seconds", &T::finalized_at_unix_seconds),
                                                   field("interrupted", &T::interrupted).with_default());
};

template <>
struct jsonrec::Record<app_core::commands::storage::FinalizeStageView> {
    using T = app_core::commands::storage::FinalizeStageView;
    static constexpr std::string_view name = "struct FinalizeStatus";
    static constexpr auto fields = std::make_tuple(field("stage", &T::stage));
};
