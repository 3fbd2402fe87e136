#pragma once
// Reading and writing errors travel inside the layer as one exception type and leave it as values.
#include <string>
#include <utility>

namespace jsonrec {

struct Failure {
    std::string message;
    bool positioned = false;  // " at line L column C" already appended
};

[[noreturn]] inline void fail(std::string message) { throw Failure{std::move(message), false}; }

// The failures of a reader over an already-read value, which has no positions to add.
struct UnpositionedFailures {
    [[noreturn]] void fail_here(std::string message) const { fail(std::move(message)); }
    [[noreturn]] void fail_peek(std::string message) const { fail(std::move(message)); }
    [[noreturn]] void fail_after_close(std::string message) const { fail(std::move(message)); }
    [[noreturn]] void rethrow_positioned(const Failure& f) const { throw f; }
};

}  // namespace jsonrec
