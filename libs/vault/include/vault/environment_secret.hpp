#pragma once
// A secret handed to the process in an environment variable, taken out of the environment: the
// process's own view of its environment at start (/proc/PID/environ) is the area the variables were
// passed in, which unsetenv leaves as it is, and a child started later would inherit the variable.
#include <optional>

#include "vault/secret.hpp"

namespace vault {

// The variable's value, in guarded memory, and the variable gone from the environment with the
// bytes of each of its entries overwritten where they stand; none when it is not set. Not safe
// beside another thread reading or changing the environment, as unsetenv is not.
std::optional<Secret> take_environment_secret(const char* name);

}  // namespace vault
