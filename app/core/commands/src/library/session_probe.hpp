#pragma once
// The one key of a session's finalize.status.json that storage housekeeping needs.
#include <cstdint>
#include <optional>
#include <string>

#include "jsonrec/codec.hpp"

namespace app_core::commands::library {

struct FinalizeStageView {
    std::string stage;
};

}  // namespace app_core::commands::library

template <>
struct jsonrec::Record<app_core::commands::library::FinalizeStageView> {
    using T = app_core::commands::library::FinalizeStageView;
    static constexpr std::string_view name = "struct FinalizeStatus";
    static constexpr auto fields = std::make_tuple(field("stage", &T::stage));
};
