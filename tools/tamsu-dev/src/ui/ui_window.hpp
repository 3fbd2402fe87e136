#pragma once
// `tamsu-dev ui window`: the program's start-up in the real WebKitGTK shell, driven by lines on
// standard input.
#include "shared/registry.hpp"

namespace tamsu_dev {

int ui_window(const Args& args);

}  // namespace tamsu_dev
