#pragma once
// The answer records of the shell's commands that no operation below the shell has: each says what
// its command answers (app_core/commands/common/answer_shape.hpp).
#include <string>

#include "jsonrec/codec.hpp"

namespace tamsu_app::commands {

struct BuildInfo {
    std::string version;
    std::string sha;
    bool tagged = false;
};

}  // namespace tamsu_app::commands

template <>
struct jsonrec::Record<tamsu_app::commands::BuildInfo> {
    using T = tamsu_app::commands::BuildInfo;
    static constexpr std::string_view name = "struct BuildInfo";
    static constexpr auto fields = std::make_tuple(field("version", &T::version), field("sha", &T::sha), field("tagged", &T::tagged));
};
