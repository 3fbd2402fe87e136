#pragma once
// Entry points of the record layer. Readers return the record or the exact error text; writers the
// bytes or "path contains invalid UTF-8 characters".
#include <nlohmann/json.hpp>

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

// `capacity`: room reserved for the text up front, for callers that know a large record's size roughly.
template <class T>
std::expected<std::string, std::string> write_with(const T& v, bool pretty, std::size_t capacity = 0) {
    try {
        Writer w(pretty);
        w.out().reserve(capacity);
        write_value(w, v);
        return w.take();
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
