#pragma once
// One session folder, sessions/<session_id>/: its manifest.json, the numbered chunk folders and the
// probe that speech-level bookkeeping reads. Every change of an existing manifest re-reads the file
// under the session's manifest lock, so other editors' saved changes survive.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "recording/recorder/errors.hpp"
#include "records/manifest.hpp"
#include "records/manifest_store.hpp"

namespace recording::recorder {

struct SessionFolder {
    records::SessionManifest manifest;  // what was last read from or written to manifest.json through this value
    std::filesystem::path dir;
};

// What the recorder's start knows when it writes the first manifest.
struct SessionStart {
    std::string session_id;
    std::int64_t created_at_unix_seconds = 0;
    std::uint32_t sample_rate = 16000;
    std::uint32_t mic_source_id = 0;
    std::string mic_source_node_name;
    std::string mic_source_description;
    std::uint32_t system_source_id = 0;
    std::string system_source_node_name;
    std::string system_source_description;
    records::AecMode aec_mode = records::AecMode::disabled;  // "always" or "disabled" at start
};

// A new session's manifest: no chunks, a fresh meeting id, one open recording segment from chunk 1.
records::SessionManifest first_manifest(const SessionStart& start);

// Creates dir and dir/chunks and writes the first manifest.json. Anything already at dir (folder,
// file or link) is refused, so a session id is never recorded into twice.
std::expected<SessionFolder, RecordingError> create_session(const std::filesystem::path& dir,
                                                            const records::SessionManifest& manifest);

// What records::load_manifest(dir) answered, as the recorder's folder value or its error: a failed
// read of a dir that is no folder is SessionDirNotFound, any other failure as manifest_store_error.
std::expected<SessionFolder, RecordingError> folder_of(const std::filesystem::path& dir,
                                                       std::expected<records::SessionManifest, records::ManifestError> read);

// A manifest store failure as the recorder reports it: "io error at <path>: <cause>" or the reader's text.
RecordingError manifest_store_error(const records::ManifestError& e);

// Read-modify-write of folder.dir/manifest.json under the session's lock: `change` sets the fields its
// caller owns on the file's current content, which is saved (fsync, rename) only when its text changed.
// folder.manifest takes the changed record, also when only the save failed; a read, parse or encode
// failure leaves it as it was.
std::expected<void, RecordingError> update_manifest(SessionFolder& folder,
                                                    const std::function<void(records::SessionManifest&)>& change);

// "0001", "0042", "9999", "10000".
std::string chunk_folder_name(std::uint32_t index);
// "chunks/0003/mic.wav" for (3, "mic.wav").
std::string chunk_relative(std::uint32_t index, std::string_view file_name);

struct ChunkDir {
    std::uint32_t index = 0;
    std::filesystem::path path;
};

// The next chunk: the index of the manifest's last chunk (by position) plus one, 1 for none, but never
// below `at_least`, so a chunk whose entry never reached the manifest cannot have its folder reused.
std::expected<ChunkDir, RecordingError> create_chunk_dir(const SessionFolder& folder, std::uint32_t at_least = 1);

// The file a manifest-relative path names ("\" read as "/"). An absolute path or a ".." component is
// refused, so no manifest can make the program read outside its session folder.
std::expected<std::filesystem::path, RecordingError> resolve_relative(const std::filesystem::path& dir,
                                                                      std::string_view relative);

struct ProbeSummary {
    std::optional<std::string> mic_source_description;
    bool single_local_speaker = true;
    // Present when every chunk agrees (false for no chunks); absent when they differ or on any failure.
    std::optional<bool> mic_voice_processed;
    bool operator==(const ProbeSummary&) const = default;
};

// Never fails: an unreadable or unparsable manifest gives the defaults.
ProbeSummary read_probe(const std::filesystem::path& dir);

}  // namespace recording::recorder
