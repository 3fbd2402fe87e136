#pragma once
// The shared log capture under the name these tests use.
#include "testing/log_lines.hpp"

namespace app_core_test {

using LogCapture = testing_support::LogLines;

}  // namespace app_core_test
