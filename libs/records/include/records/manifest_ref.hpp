#pragma once
// The chunk orchestrator's view of manifest.json: the session id and where each chunk's audio lies.
// Every other key is skipped; the view is never written back to a session.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"

namespace records {

struct ChunkRef {
    uint32_t index = 0;
    jsonrec::Path mic_wav_relative;
    jsonrec::Path system_wav_relative;
    std::optional<jsonrec::Path> mic_aec_wav_relative;

    bool operator==(const ChunkRef&) const = default;
};

struct ManifestRef {
    std::string session_id;
    std::vector<ChunkRef> chunks;  // in the order they are transcribed

    bool operator==(const ManifestRef&) const = default;
    static std::expected<ManifestRef, std::string> from_json(std::string_view bytes);
};

}  // namespace records

template <>
struct jsonrec::Record<records::ChunkRef> {
    using T = records::ChunkRef;
    static constexpr std::string_view name = "struct ChunkRef";
    static constexpr auto fields = std::make_tuple(field("index", &T::index), field("mic_wav_relative", &T::mic_wav_relative),
                                                   field("system_wav_relative", &T::system_wav_relative),
                                                   field("mic_aec_wav_relative", &T::mic_aec_wav_relative));
};

template <>
struct jsonrec::Record<records::ManifestRef> {
    using T = records::ManifestRef;
    static constexpr std::string_view name = "struct ManifestRef";
    static constexpr auto fields = std::make_tuple(field("session_id", &T::session_id), field("chunks", &T::chunks));
};
