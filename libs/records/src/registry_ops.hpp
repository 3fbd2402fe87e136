/*
 * Provides three ways to decode a record and encode it again, and bundles them as the function
 * pointers of a RecordOps. The routes differ only in how they read: file bytes, IPC text, or IPC
 * text parsed to a JSON value first. They share write_back for the output, and the first failing
 * step ends the run with its message. The group adders declared at the end store these bundles in
 * a Table by name.
 */
#pragma once
// The generic read-and-write-back of one record type, instantiated for every type the registry names.
// The types are spread over several files: their instantiations are most of the library's compile time.
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "jsonrec/jsonrec.hpp"
#include "records/registry.hpp"

namespace records::registry_detail {

template <class T>
std::expected<std::string, std::string> write_back(const T& v, bool compact) {
    return compact ? jsonrec::write_compact(v) : jsonrec::write_pretty(v);
}

template <class T>
std::expected<std::string, std::string> file_round_trip(std::string_view bytes, bool compact) {
    auto r = jsonrec::read_bytes<T>(bytes);
    if (!r) return std::unexpected(r.error());
    return write_back(*r, compact);
}

template <class T>
std::expected<std::string, std::string> ipc_round_trip(std::string_view text, bool compact) {
    auto r = jsonrec::read_ipc_text<T>(text);
    if (!r) return std::unexpected(r.error());
    return write_back(*r, compact);
}

// Takes two steps where ipc_round_trip takes one, so it exercises read_ipc on an already parsed
// value.
template <class T>
std::expected<std::string, std::string> parsed_ipc_round_trip(std::string_view text, bool compact) {
    auto value = jsonrec::parse_ipc_text(text);
    if (!value) return std::unexpected(value.error());
    auto r = jsonrec::read_ipc<T>(*value);
    if (!r) return std::unexpected(r.error());
    return write_back(*r, compact);
}

template <class T>
RecordOps ops() {
    // The order must follow the members of RecordOps. All three functions have the same signature,
    // so a swap would compile unnoticed.
    return {&file_round_trip<T>, &ipc_round_trip<T>, &parsed_ipc_round_trip<T>};
}

using Table = std::map<std::string, RecordOps, std::less<>>;

// record_registry calls these adders; each is defined in the source file of its group, and a new
// group needs both a declaration here and a call there.
void add_transcripts(Table& table);
void add_requests(Table& table);
void add_library(Table& table);
void add_manifests(Table& table);
void add_workflows(Table& table);
void add_settings(Table& table);

}  // namespace records::registry_detail
