// The chunks' transcription while the meeting is recorded, and the answers it keeps.
#include <fmt/format.h>

#include "chunk_pass.hpp"
#include "jsonrec/jsonrec.hpp"
#include "logging/log.hpp"
#include "syncsafe/confine.hpp"
#include "syncsafe/file_stamp.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"

namespace providers_http::orchestrator::detail {

// An answer as it is kept: the transcript beside the text of everything it was made from, so that
// a later read can tell whether it still applies.
struct AheadAnswer {
    std::string inputs;
    records::ChunkTranscript chunk;
};

}  // namespace providers_http::orchestrator::detail

template <>
struct jsonrec::Record<providers_http::orchestrator::detail::AheadAnswer> {
    using T = providers_http::orchestrator::detail::AheadAnswer;
    static constexpr std::string_view name = "struct AheadAnswer";
    // write_ahead and read_ahead both go through this list, so a change here changes what is
    // stored and what is expected back.
    static constexpr auto fields = std::make_tuple(field("inputs", &T::inputs), field("chunk", &T::chunk));
};

namespace providers_http::orchestrator {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "providers_http::orchestrator";

// A track as the pass would find it: its stamp when it is there, "-" when not (the pass reads it as
// silence then, which is an answer too).
std::string track_stamp(const fs::path& session_dir, const std::string& relative) {
    // A path the confinement refuses and a track without a stamp give the same "-". A track that
    // turns up later gets a real stamp, the inputs differ, and the silent answer no longer
    // matches.
    auto path = syncsafe::confined_path(session_dir, relative);
    if (!path) return "-";
    auto stamp = syncsafe::stamp_of(*path);
    return stamp ? syncsafe::stamp_text(*stamp) : std::string("-");
}

}  // namespace

namespace detail {

// Builds the text that identifies an answer; two runs may share an answer only when their texts
// are equal byte for byte. It is empty when the chunk has no file path, which read_ahead takes as
// no match.
std::string chunk_inputs(const BatchAsrEngine& engine, const fs::path& session_dir, const ChunkRef& chunk,
                         const std::optional<std::string>& language) {
    if (!chunk_file_path(session_dir, chunk, kAheadName)) return {};
    const MicTrack mic = mic_track_of(session_dir, chunk);
    // Anything that can change the transcript belongs in this text, or a stale answer would be
    // reused. Without a language, chunk 3 gives the lines "language -" and "chunk 3"; a switch to
    // another model or a rewritten track changes its own line.
    return fmt::format("transcribe 1\nengine {} {}\n{}\nlanguage {}\nchunk {}\nmic {} {} {}\nsystem {} {}\n", engine.id(),
                       engine.model(), engine.configuration(), language.value_or("-"), chunk.index,
                       mic.kind == records::TrackKind::mic_aec ? "mic_aec" : "mic", mic.relative,
                       track_stamp(session_dir, mic.relative), std::string_view(chunk.system_wav_relative),
                       track_stamp(session_dir, chunk.system_wav_relative));
}

// Gives back a kept answer only if it was made from the same inputs. An unreadable file, bytes
// that do not parse and other inputs all end in nullopt, so the caller simply transcribes again.
std::optional<records::ChunkTranscript> read_ahead(const fs::path& path, std::string_view inputs) {
    if (inputs.empty()) return std::nullopt;
    auto bytes = syncsafe::read_own_file(path);
    if (!bytes) return std::nullopt;
    auto kept = jsonrec::read_bytes<AheadAnswer>(*bytes);
    if (!kept || kept->inputs != inputs) return std::nullopt;
    return std::move(kept->chunk);
}

std::expected<void, std::string> write_ahead(const fs::path& path, std::string_view inputs, const records::ChunkTranscript& chunk) {
    auto bytes = jsonrec::write_compact(AheadAnswer{std::string(inputs), chunk});
    if (!bytes) return std::unexpected(bytes.error());
    if (auto stored = syncsafe::write_atomic(path, *bytes); !stored) return std::unexpected(stored.error().message());
    return {};
}

}  // namespace detail

// Returns how many answers this call made and stored; chunks already answered, failed or not kept
// are not counted. A failure costs only its own chunk, and the loop goes on.
std::uint64_t transcribe_ahead(const BatchAsrEngine& engine, const fs::path& session_dir, const std::vector<ChunkRef>& chunks,
                               const std::optional<std::string>& language, const std::atomic<bool>& stop) {
    std::uint64_t transcribed = 0;
    for (const ChunkRef& chunk : chunks) {
        if (stop) break;
        auto path = detail::chunk_file_path(session_dir, chunk, detail::kAheadName);
        if (!path) continue;
        // Taken before the engine runs, so it describes the tracks as they were at the start; the
        // same text is compared again afterwards and stored with the answer.
        const std::string before = detail::chunk_inputs(engine, session_dir, chunk, language);
        if (detail::read_ahead(*path, before)) continue;
        const TrackContext context{chunk.index, engine, language, &stop};
        auto answer = detail::transcribe_chunk(context, session_dir, chunk);
        // A stop may have cut the engine short, so whatever came back is dropped, without logging
        // the stop as a failure.
        if (stop) break;
        if (!answer) {
            logging::debug(kTarget, "chunk {}: transcription ahead failed: {}", chunk.index, fmt_provider_error(answer.error()));
            continue;
        }
        // Taken again once the engine ran: a track or model file changed meanwhile leaves nothing kept
        // (the next pass does the chunk again).
        if (detail::chunk_inputs(engine, session_dir, chunk, language) != before) continue;
        if (auto written = detail::write_ahead(*path, before, *answer); !written) {
            logging::debug(kTarget, "chunk {}: answer made ahead not kept: {}", chunk.index, written.error());
            continue;
        }
        ++transcribed;
    }
    return transcribed;
}

}  // namespace providers_http::orchestrator
