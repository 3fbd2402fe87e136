#pragma once
// Transcript text for the search benchmarks: sentences of the generated embedder's vocabulary words,
// and one hour of transcript.md made of them.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testing/onnx/embedder_model.hpp"

namespace bench_support {

inline std::vector<std::string> vocabulary() {
    std::istringstream in{std::string(testing_support::onnx::vocabulary_words())};
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Sentences of vocabulary words with a little punctuation and capitals, as a transcript reads.
inline std::string passage(std::mt19937& rng, std::size_t words) {
    static const auto vocab = vocabulary();
    std::uniform_int_distribution<std::size_t> pick(0, vocab.size() - 1);
    std::string s;
    for (std::size_t i = 0; i < words; ++i) {
        auto w = vocab[pick(rng)];
        if (i % 12 == 0) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
        s += (i ? " " : "") + w + (i % 12 == 11 ? "." : i % 7 == 6 ? "," : "");
    }
    return s;
}

// One hour of transcript.md: a heading, then about 150 stamped turns of 40 to 80 words.
inline std::string hour_transcript(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> length(40, 80);
    std::string s = "# Weekly planning meeting\n\n";
    for (std::uint32_t turn = 0; turn < 150; ++turn) {
        const std::uint32_t t = turn * 24;
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[%02u:%02u:%02u]", t / 3600, t / 60 % 60, t % 60);
        s += std::string(stamp) + (turn % 2 ? " **Them**: " : " **Me**: ") + passage(rng, length(rng)) + "\n\n";
    }
    return s;
}

}  // namespace bench_support
