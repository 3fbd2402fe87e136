#pragma once
#include <cstdint>
#include <string_view>

namespace jsonrec {

// What the next value is, as a reader sees its first character.
enum class Kind : uint8_t { Null, False, True, Number, String, Array, Object, Invalid, End };

// One of the three, as `type` says. Sixteen bytes, so it comes back from a reader in two registers.
struct Number {
    enum class Type : uint8_t { U64, I64, F64 } type = Type::U64;
    union {
        uint64_t u = 0;
        int64_t i;
        double f;
    };
};

// Every list or object entered while reading takes one level of this budget.
inline constexpr int kNestingBudget = 128;

}  // namespace jsonrec
