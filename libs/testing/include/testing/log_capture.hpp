#pragma once
// The shared log capture under the name the audio tests use.
#include "testing/log_lines.hpp"

namespace testing_support {

using LogCapture = LogLines;

}  // namespace testing_support
