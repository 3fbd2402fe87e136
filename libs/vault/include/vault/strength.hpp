#pragma once
// The password-strength estimate: a score from 0 (weakest) to 4 and, for weak passphrases, one
// warning sentence saying what made it guessable.
#include <string>
#include <string_view>

namespace vault {

struct Strength {
    int score = 0;
    std::string warning;  // empty when there is nothing to say
};

Strength estimate_strength(std::string_view passphrase);

}  // namespace vault
