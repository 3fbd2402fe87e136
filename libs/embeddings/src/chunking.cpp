// Cutting a session's text into passages, and the hash that tells whether the text changed.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "embeddings/session_index.hpp"
#include "text/unicode.hpp"

namespace embeddings {
namespace {

namespace uni = text;

constexpr std::size_t MIN_ALPHANUMERIC = 12;
constexpr std::size_t WINDOW_WORDS = 300;
constexpr std::size_t WINDOW_STEP = 250;

// An unsigned 32-bit decimal, optionally after one "+", nothing else.
std::optional<std::uint32_t> stamp_part(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// "[H:M:S]" at the very start; the parts have no range limits and the sum wraps at 2^32.
std::optional<std::uint32_t> start_ms_of(std::string_view paragraph) {
    if (paragraph.empty() || paragraph.front() != '[') return std::nullopt;
    const auto close = paragraph.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const auto inside = paragraph.substr(1, close - 1);
    std::uint32_t parts[3];
    std::size_t n = 0, from = 0;
    for (;;) {
        const auto colon = inside.find(':', from);
        const auto part = stamp_part(inside.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
        if (!part || n == 3) return std::nullopt;
        parts[n++] = *part;
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    if (n != 3) return std::nullopt;
    return (parts[0] * 3600u + parts[1] * 60u + parts[2]) * 1000u;
}

void add_paragraph(std::string_view raw, std::vector<Chunk>& out) {
    const auto chars = uni::decode(raw);
    const auto trimmed = uni::trim_white_space(chars);
    if (trimmed.empty() || trimmed.front() == U'#') return;
    std::size_t alphanumeric = 0;
    for (char32_t c : trimmed) alphanumeric += uni::is_alphanumeric(c) ? 1 : 0;
    if (alphanumeric < MIN_ALPHANUMERIC) return;
    const std::string paragraph = uni::encode(trimmed);
    const auto start = start_ms_of(paragraph);
    const auto words = uni::split_white_space(trimmed);
    if (words.size() <= WINDOW_WORDS) {
        out.push_back({paragraph, start});
        return;
    }
    // A window of a long paragraph (many stamped lines in one, as imported transcripts often are)
    // starts at the last stamp at or before its first word, else where the paragraph starts.
    std::vector<std::optional<std::uint32_t>> stamps(words.size());
    for (std::size_t i = 0; i < words.size(); ++i)
        if (!words[i].empty() && words[i].front() == U'[') stamps[i] = start_ms_of(uni::encode(words[i]));
    const auto window_start = [&](std::size_t first) -> std::optional<std::uint32_t> {
        for (std::size_t i = first + 1; i-- > 0;)
            if (stamps[i]) return stamps[i];
        return start;
    };
    for (std::size_t first = 0;; first += WINDOW_STEP) {
        const std::size_t end = std::min(first + WINDOW_WORDS, words.size());
        std::string text;
        for (std::size_t i = first; i < end; ++i) {
            if (i > first) text.push_back(' ');
            text += uni::encode(words[i]);
        }
        out.push_back({std::move(text), window_start(first)});
        if (first + WINDOW_WORDS >= words.size()) break;
    }
}

}  // namespace

std::vector<Chunk> chunk_transcript(std::string_view text) {
    std::vector<Chunk> out;
    std::size_t from = 0;
    for (;;) {
        const auto split = text.find("\n\n", from);
        add_paragraph(text.substr(from, split == std::string_view::npos ? std::string_view::npos : split - from), out);
        if (split == std::string_view::npos) break;
        from = split + 2;
    }
    return out;
}

std::string vectors_hash(std::span<const float> values) {
    // FNV-1a over 64-bit words: every question checks every index, so this runs over all vectors.
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
    const std::size_t size = values.size_bytes();
    std::uint64_t h = 0x14650fb0739d0383ULL;
    for (std::size_t at = 0; at < size; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + at, std::min<std::size_t>(8, size - at));
        h ^= word;
        h *= 0x100000001b3ULL;
    }
    return fmt::format("fnv64w:{:016x}:{}", h, size);
}

std::string transcript_hash(std::string_view text) {
    std::uint64_t h = 0x14650fb0739d0383ULL;
    for (unsigned char b : text) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return fmt::format("fnv64:{:016x}:{}", h, text.size());
}

}  // namespace embeddings
