#pragma once
#include "testing/scoped_env.hpp"

namespace app_core_test {
using testing_support::ScopedEnv;
}  // namespace app_core_test
