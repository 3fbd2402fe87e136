#include "vault/environment_secret.hpp"

#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace vault {

std::optional<Secret> take_environment_secret(const char* name) {
    const std::size_t length = std::strlen(name);
    std::optional<Secret> value;
    std::vector<char*> entries;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, name, length) != 0 || (*e)[length] != '=') continue;
        // getenv answers the first entry of a name.
        if (!value) value.emplace(*e + length + 1);
        entries.push_back(*e);
    }
    // Out of the list first, so that no entry is left pointing at wiped bytes; unsetenv frees no string.
    (void)::unsetenv(name);
    for (char* entry : entries) wipe(entry, std::strlen(entry));
    return value;
}

}  // namespace vault
