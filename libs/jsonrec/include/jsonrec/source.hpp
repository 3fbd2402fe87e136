#pragma once
#include <cstdint>
#include <string_view>

namespace jsonrec {

// What the next value is, as a reader sees its first character.
enum class Kind : uint8_t { Null, False, True, Number, String, Array, Object, Invalid, End };

struct Number {
    enum class Type : uint8_t { U64, I64, F64 } type = Type::U64;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
};

// Every list or object entered while reading takes one level of this budget.
inline constexpr int kNestingBudget = 128;

}  // namespace jsonrec
