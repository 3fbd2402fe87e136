#pragma once
// Passphrases and cheap derivation parameters shared by the vault's tests.
#include <string_view>

#include "vault/envelope.hpp"

namespace vault_test {

inline constexpr vault::KdfParams CHEAP{64, 1, 1};
// Scores 4 and has 32 characters.
inline constexpr std::string_view STRONG = "v7#Qm2!xLp9@Rt4$Wz8&Kc3^Hn6*Bd5%";
inline constexpr std::string_view OTHER_STRONG = "n4&Yh8!Gf2#Pq7$Xs3@Lk9^Dv6*Mc5%";

}  // namespace vault_test
