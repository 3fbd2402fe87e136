#pragma once
// The window icon, drawn from the brand mark at build time (straight RGBA, kIconSide square).
#include <array>
#include <cstdint>

#include "tamsu_app/context.hpp"

namespace tamsu_app {

extern const std::array<std::uint8_t, kIconSide * kIconSide * 4> WINDOW_ICON_RGBA;

}  // namespace tamsu_app
