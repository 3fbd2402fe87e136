#pragma once
// Entry points of the record layer. Readers return the record or the exact error text; writers the
// bytes or "path contains invalid UTF-8 characters".
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "jsonrec/codec.hpp"
#include "jsonrec/text_in.hpp"

namespace jsonrec {

// Reads the bytes of a whole file or one JSON Lines line (keys in document order, positions in errors).
template <class T>
std::expected<T, std::string> read_bytes(std::string_view bytes) {
    try {
        StreamIn in(bytes);
        T out{};
        read_value(in, out);
        in.finish();
        return out;
    } catch (const Failure& f) {
        return std::unexpected(f.message);
    }
}

// Reads a command argument that arrived already parsed (keys in ascending byte order, no positions).
template <class T>
std::expected<T, std::string> read_ipc(const nlohmann::json& value) {
    try {
        Node root = node_from_json(value);
        TreeIn in(root, TreeIn::Mode::Value);
        T out{};
        read_value(in, out);
        return out;
    } catch (const Failure& f) {
        return std::unexpected(f.message);
    }
}

// Parses request text the way the command surface does (later duplicates win), then reads it.
std::expected<nlohmann::json, std::string> parse_ipc_text(std::string_view text);

// The same as read_ipc over parse_ipc_text, with the same results and error texts, but read from the
// text itself: no parsed value is built, so a large argument costs little more than its text.
template <class T>
std::expected<T, std::string> read_ipc_text(std::string_view text) {
    if (auto bad = check_ipc_syntax(text); !bad.empty()) return std::unexpected(std::move(bad));
    try {
        TextIn in(text);
        T out{};
        read_value(in, out);
        return out;
    } catch (const Failure& f) {
        return std::unexpected(f.message);
    }
}

namespace detail {

// The length of the text last written for a T in each form. The next one starts with that much room:
// a large text (a listing, the tags) grown step by step costs a copy per doubling, and the freed steps
// make the allocator give pages back and fault them in again on the next call.
template <class T>
std::atomic<std::size_t>& last_length(bool pretty) {
    static std::atomic<std::size_t> lengths[2];
    return lengths[pretty ? 1 : 0];
}

}  // namespace detail

// `capacity`: room reserved for the text up front, for callers that know a large record's size roughly;
// 0 starts from the length of the last text written for a T.
template <class T>
std::expected<std::string, std::string> write_with(const T& v, bool pretty, std::size_t capacity = 0) {
    try {
        std::atomic<std::size_t>& last = detail::last_length<T>(pretty);
        const bool guessed = capacity == 0;
        if (guessed) {
            const std::size_t previous = last.load(std::memory_order_relaxed);
            capacity = previous + previous / 16;
        }
        Writer w(pretty);
        w.out().reserve(capacity);
        write_value(w, v);
        std::string text = w.take();
        if (guessed) {
            last.store(text.size(), std::memory_order_relaxed);
            // A text much shorter than the last one does not keep the room it was given.
            if (text.size() < text.capacity() / 2) text.shrink_to_fit();
        }
        return text;
    } catch (const Failure& f) {
        return std::unexpected(f.message);
    }
}

// The indented file form: two spaces a level, no line break after the final bracket.
template <class T>
std::expected<std::string, std::string> write_pretty(const T& v) {
    return write_with(v, true);
}

// The compact form of answers, JSON Lines records and the vault plaintext.
template <class T>
std::expected<std::string, std::string> write_compact(const T& v, std::size_t capacity = 0) {
    return write_with(v, false, capacity);
}

}  // namespace jsonrec
