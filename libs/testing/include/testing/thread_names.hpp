#pragma once
#include <string_view>

namespace testing_support {

// How many threads of this process carry `name` (as the kernel keeps it: at most 15 characters).
int threads_named(std::string_view name);

}  // namespace testing_support
