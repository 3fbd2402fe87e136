/*
 * Decodes partial views of a manifest and answers small questions from them, such as total
 * duration or whether a recording was interrupted. The from_json and deserialize functions hand
 * the bytes straight to jsonrec for their own type.
 */
#include "records/manifest_views.hpp"

#include <algorithm>

#include "jsonrec/jsonrec.hpp"

namespace records {
namespace {

std::expected<std::vector<std::optional<uint64_t>>, std::string> read_durations(std::string_view bytes) {
    auto chunks = jsonrec::read_bytes<std::vector<C>>(bytes);
    if (!chunks) return std::unexpected(chunks.error());
    std::vector<std::optional<uint64_t>> out;
    out.reserve(chunks->size());
    // Entries without a duration are kept as empty optionals, so position i in the result still
    // belongs to chunk i of the input.
    for (const auto& c : *chunks) out.push_back(c.duration_seconds);
    return out;
}

}  // namespace

std::expected<std::vector<std::optional<uint64_t>>, std::string> ChunkDurationProbe::read_list(std::string_view bytes) {
    return read_durations(bytes);
}
std::expected<std::vector<std::optional<uint64_t>>, std::string> ChunkDurationProbe::read_list_b(
    std::string_view bytes) {
    return read_durations(bytes);
}

// Missing durations are skipped: 30, none and 45 give 75. A sum of zero returns nullopt, so an
// empty list and a list of zero durations look the same to the caller.
std::optional<uint64_t> total_duration(const std::vector<C>& chunks) {
    uint64_t sum = 0;
    for (const auto& c : chunks)
        if (c.duration_seconds) sum += *c.duration_seconds;  // unsigned: wraps at 64 bits
    if (sum == 0) return std::nullopt;
    return sum;
}

// With no segments the result is the interrupted flag alone.
bool listing::M::recovered() const {
    return interrupted || std::ranges::any_of(recording_segments, &SegmentMark::interrupted);
}

std::expected<listing::M, std::string> listing::M::from_json(std::string_view bytes) {
    return jsonrec::read_bytes<M>(bytes);
}
std::expected<webhook::Att, std::string> webhook::Att::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<Att>(bytes);
}
std::expected<webhook::M, std::string> webhook::M::from_json(std::string_view bytes) {
    return jsonrec::read_bytes<M>(bytes);
}
std::expected<finalize::Probe, std::string> finalize::Probe::from_json(std::string_view bytes) {
    return jsonrec::read_bytes<Probe>(bytes);
}
std::expected<recorder::Probe, std::string> recorder::Probe::from_json(std::string_view bytes) {
    return jsonrec::read_bytes<Probe>(bytes);
}

}  // namespace records
