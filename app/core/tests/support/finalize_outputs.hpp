#pragma once
// What a finished finalize leaves that a rerun must reproduce: the transcripts (their time of making
// aside), transcript.md, the echo-cancelled tracks the manifest lists and the length of the archive.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "recording/archive/compress.hpp"
#include "records/manifest_store.hpp"
#include "records/transcript.hpp"
#include "testing/temp_dir.hpp"

namespace app_core_test {

struct FinalizeOutputs {
    std::optional<records::SessionTranscript> transcript, deduped;
    std::string markdown;
    std::vector<std::optional<std::string>> echo_cancelled;  // each chunk's mic_aec_wav_relative
    std::size_t archive_samples = 0;
    bool operator==(const FinalizeOutputs&) const = default;
};

inline FinalizeOutputs finalize_outputs_of(const std::filesystem::path& dir) {
    auto transcript_of = [](const std::filesystem::path& file) -> std::optional<records::SessionTranscript> {
        auto t = records::SessionTranscript::deserialize(testing_support::read_file(file));
        if (!t) return std::nullopt;
        t->transcribed_at_unix_seconds = 0;
        return *t;
    };
    FinalizeOutputs out{transcript_of(dir / "transcript.json"), transcript_of(dir / "transcript.dedup.json"),
                        testing_support::read_file(dir / "transcript.md"), {}, 0};
    if (auto m = records::load_manifest(dir))
        for (const auto& c : m->chunks)
            out.echo_cancelled.push_back(c.mic_aec_wav_relative ? std::optional<std::string>(*c.mic_aec_wav_relative) : std::nullopt);
    if (auto archive = recording::compress::decode_opus(dir / "meeting.opus")) out.archive_samples = archive->samples.size();
    return out;
}

}  // namespace app_core_test
