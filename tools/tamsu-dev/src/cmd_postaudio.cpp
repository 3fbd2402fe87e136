// Post-recording audio: offline denoise, the Opus archive and imported audio decoding.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "denoise/denoise.hpp"
#include "recording/compress.hpp"
#include "recording/import.hpp"
#include "registry.hpp"
#include "transcript/wav_io.hpp"

namespace {

namespace fs = std::filesystem;
using tamsu_dev::Args;
using tamsu_dev::fail;
using tamsu_dev::print;

// Three developer commands that turn one audio file or session folder into another and print a
// one-line JSON summary. Each handler counts its positional arguments first, runs the library step
// next, and stops at the first error by returning what fail gives back. Opus building also needs
// the chunk list, which chunks_on_disk gathers from the session folder, while splitting and
// importing write their samples out as 16-bit WAV. The handlers share no state and are reached
// through the Registrar objects at the end.
int denoise_cmd(const Args& args) {
    const auto pos = tamsu_dev::positionals(args);
    if (pos.size() != 2) return fail("usage: tamsu-dev denoise IN.wav OUT.wav");
    if (auto r = denoise::denoise_wav(pos[0], pos[1]); !r) return fail(r.error().message());
    return print(nlohmann::json{{"output", pos[1]}}.dump());
}

// Until the session manifest is wired in, the chunks are the numbered folders under chunks/.
std::vector<recording::compress::ArchiveChunk> chunks_on_disk(const fs::path& session) {
    std::vector<recording::compress::ArchiveChunk> chunks;
    std::error_code ec;
    // With the error code passed in, a missing chunks folder yields an empty loop instead of an
    // exception, so the result is an empty list.
    for (const auto& entry : fs::directory_iterator(session / "chunks", ec)) {
        const std::string name = entry.path().filename().string();
        std::uint32_t index = 0;
        const auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), index);
        // A chunk folder's name must be four characters that from_chars consumes to the end:
        // "0012" gives index 12, while "012", "12ab" and a plain file named "0012" are passed
        // over.
        if (name.size() != 4 || err != std::errc() || end != name.data() + name.size() || !entry.is_directory()) continue;
        const std::string rel = "chunks/" + name + "/";
        // The two main tracks are listed without looking for them on disk; the two optional ones
        // below are set only when their file exists.
        recording::compress::ArchiveChunk c{index, rel + "mic.wav", rel + "system.wav", std::nullopt, std::nullopt};
        if (fs::exists(entry.path() / "mic_aec.wav")) c.mic_aec_wav_relative = rel + "mic_aec.wav";
        if (fs::exists(entry.path() / "mic_dn.wav")) c.mic_dn_wav_relative = rel + "mic_dn.wav";
        chunks.push_back(std::move(c));
    }
    // Directory iteration has no guaranteed order, so the chunks are sorted to reach the encoder
    // by index.
    std::sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    return chunks;
}

int opus_cmd(const Args& args) {
    const auto pos = tamsu_dev::positionals(args, {"--kbps"});
    const std::string verb = pos.empty() ? "" : pos[0];
    if (verb == "build" && pos.size() == 2) {
        const std::string* kbps = tamsu_dev::option(args, "--kbps");
        // The bitrate falls back to 24 when --kbps is not given.
        const auto size = recording::compress::encode_meeting_opus(pos[1], chunks_on_disk(pos[1]),
                                                                   kbps ? static_cast<std::uint32_t>(std::stoul(*kbps)) : 24);
        if (!size) return fail(size.error().message());
        return print(nlohmann::json{{"path", (fs::path(pos[1]) / "meeting.opus").string()}, {"bytes", *size}}.dump());
    }
    // Both verbs share the decoding; split then adds two output paths, hence four positionals
    // against two.
    if ((verb == "decode" && pos.size() == 2) || (verb == "split" && pos.size() == 4)) {
        const auto decoded = recording::compress::decode_opus(pos[1]);
        if (!decoded) return fail(decoded.error().message());
        nlohmann::json out{{"channels", decoded->channels}, {"samples", decoded->samples.size()}};
        if (verb == "split") {
            const auto tracks = recording::compress::split_channels(decoded->channels, decoded->samples);
            // The microphone track is written first, so a failure on the system track leaves the
            // first file on disk.
            for (const auto& [path, track] : {std::pair{pos[2], &tracks.mic}, std::pair{pos[3], &tracks.system}})
                if (auto w = transcript::wav_io::write_wav_i16(path, *track, 16000); !w) return fail(w.error().message());
            out["samples_per_track"] = tracks.mic.size();
        }
        return print(out.dump());
    }
    return fail("usage: tamsu-dev opus build SESSION_DIR [--kbps N] | decode FILE | split FILE MIC.wav SYSTEM.wav");
}

// Decoding must succeed before the output is written. A false quality_ok does not stop the
// command: the WAV is still written, and the verdict and its note go into the JSON for the caller
// to judge.
int import_decode_cmd(const Args& args) {
    const auto pos = tamsu_dev::positionals(args);
    if (pos.size() != 2) return fail("usage: tamsu-dev import-decode FILE OUT.wav");
    const auto audio = recording::import::decode_audio_file(pos[0]);
    if (!audio) return fail(audio.error().message());
    if (auto w = transcript::wav_io::write_wav_i16(pos[1], audio->samples, 16000); !w) return fail(w.error().message());
    return print(nlohmann::json{{"samples", audio->samples.size()},
                                {"duration_secs", audio->duration_secs},
                                {"quality_ok", audio->quality_ok},
                                {"quality_note", audio->quality_note}}
                     .dump());
}

// Constructing these objects during static initialization hands over name, help text and handler,
// so no register function is needed here.
tamsu_dev::Registrar r_denoise{"denoise", "denoise IN.wav OUT.wav", denoise_cmd};
tamsu_dev::Registrar r_opus{"opus", "opus build SESSION_DIR [--kbps N] | decode FILE | split FILE MIC.wav SYSTEM.wav", opus_cmd};
tamsu_dev::Registrar r_import{"import-decode", "import-decode FILE OUT.wav", import_decode_cmd};

}  // namespace
