#pragma once
// The words of a normalised text (single spaces between them).
#include <string>
#include <vector>

namespace transcript {

inline std::vector<std::string> split_normalized(const std::string& text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

}  // namespace transcript
