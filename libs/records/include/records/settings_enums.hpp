#pragma once
// Enumerations held by settings.json and the per-machine settings.
#include <array>
#include <cstdint>
#include <string_view>

#include "jsonrec/codec.hpp"

namespace records {

// Language-model provider kinds; the same names key the vault's provider map.
enum class ProviderKind : uint8_t { groq, openai, anthropic, lm_studio, ollama, tamsu_gateway };
// The machine's override of echo cancelling.
enum class AecModeOverride : uint8_t { auto_, always, never };
// Log verbosity: anything but off raises the log to Debug; full also turns on the live trace.
enum class DebugLevel : uint8_t { off, basic, full };

}  // namespace records

template <>
struct jsonrec::UnitEnum<records::ProviderKind> {
    static constexpr std::array<std::string_view, 6> names{"groq",   "openai", "anthropic",
                                                           "lm_studio", "ollama", "tamsu_gateway"};
};
template <>
struct jsonrec::UnitEnum<records::AecModeOverride> {
    static constexpr std::array<std::string_view, 3> names{"auto", "always", "never"};
};
template <>
struct jsonrec::UnitEnum<records::DebugLevel> {
    static constexpr std::array<std::string_view, 3> names{"off", "basic", "full"};
};
