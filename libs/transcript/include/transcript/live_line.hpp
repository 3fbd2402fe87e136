#pragma once
// One final live line on the session timeline (milliseconds from the start of the first chunk).
#include <cstdint>
#include <string>

namespace transcript {

struct LiveLine {
    std::string text;
    std::uint32_t start_ms = 0;
    std::uint32_t end_ms = 0;
    bool is_system = false;
};

}  // namespace transcript
