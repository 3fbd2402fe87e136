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

}  // namespace jsonrec
