// Post-recording audio: the chunk echo-cancel and denoise passes, offline denoise, the Opus
// archive and imported audio decoding. A session folder named here is a boundary for the whole
// command, opened once, as the profile is.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>

#include "denoise/denoise.hpp"
#include "recording/archive/compress.hpp"
#include "recording/import/import.hpp"
#include "recording/passes/chunk_passes.hpp"
#include "records/manifest_store.hpp"
#include "shared/areas.hpp"
#include "syncsafe/boundary.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace fs = std::filesystem;
using tamsu_dev::Args;
using tamsu_dev::fail;
using tamsu_dev::print;

// The input and output paths go to denoise_wav as given. On success the JSON only repeats the
// output path, and an error returns before anything is printed as a result.
int denoise_cmd(const Args& args) {
    const auto pos = tamsu_dev::positionals(args);
    if (pos.size() != 2) return fail("usage: tamsu-dev denoise IN.wav OUT.wav");
    if (auto r = denoise::denoise_wav(pos[0], pos[1]); !r) return fail(r.error().message());
    return print(nlohmann::json{{"output", pos[1]}}.dump());
}

// The chunk passes over a stopped session: {"ran": bool, "chunks": [{index, file}...]} with the
// outputs the manifest now records.
template <typename Pass>
int chunk_pass_cmd(const Args& args, std::string_view usage, Pass pass,
                   std::optional<jsonrec::Path> records::ChunkManifest::*field) {
    const auto pos = tamsu_dev::positionals(args);
    if (pos.size() != 1) return fail(usage);
    // The boundary has a name so that it lives until the function returns and covers both the pass
    // and the manifest load. An unnamed temporary would be gone after this statement.
    const syncsafe::Boundary session(pos[0]);
    // The pass result has two layers: an error ends the command, while a plain false is a normal
    // answer that goes out as "ran", with the chunk list still following.
    const auto ran = pass(pos[0]);
    if (!ran) return fail(ran.error().message());
    // The load has to come after the pass, because a manifest read earlier would lack the outputs
    // the pass has just recorded.
    const auto manifest = records::load_manifest(pos[0]);
    if (!manifest) return fail(manifest.error().message);
    // Starting from an explicit array makes a session without outputs print [] instead of null.
    nlohmann::json chunks = nlohmann::json::array();
    for (const auto& c : manifest->chunks)
        if (c.*field) chunks.push_back({{"index", c.index}, {"file", std::string(*(c.*field))}});
    return print(nlohmann::json{{"ran", *ran}, {"chunks", chunks}}.dump());
}

// The pass and the manifest field belong together: chunk_pass_cmd lists whatever the field pointer
// selects, so pairing this pass with another field would compile and report the wrong files.
int aec_cmd(const Args& args) {
    return chunk_pass_cmd(args, "usage: tamsu-dev aec SESSION_DIR", recording::recorder::finalize_aec,
                          &records::ChunkManifest::mic_aec_wav_relative);
}

int denoise_chunks_cmd(const Args& args) {
    return chunk_pass_cmd(args, "usage: tamsu-dev denoise-chunks SESSION_DIR", recording::recorder::finalize_denoise,
                          &records::ChunkManifest::mic_dn_wav_relative);
}

// Naming --kbps to positionals keeps its value out of the count, so "build DIR --kbps 32" still
// has two positionals. Each verb is accepted only with its exact count, and everything else ends
// at the usage line.
int opus_cmd(const Args& args) {
    const auto pos = tamsu_dev::positionals(args, {"--kbps"});
    const std::string verb = pos.empty() ? "" : pos[0];
    if (verb == "build" && pos.size() == 2) {
        const std::string* kbps = tamsu_dev::option(args, "--kbps");
        // The default bitrate holds only when --kbps is absent; a value that does not parse is an
        // error and does not fall back to 24.
        std::uint32_t bitrate = 24;
        if (kbps && !tamsu_dev::parse_number(*kbps, bitrate)) return fail("--kbps must be a whole number");
        const syncsafe::Boundary session(pos[1]);
        const auto size = recording::compress::encode_session_archive(pos[1], bitrate);
        if (!size) return fail(size.error().message());
        // The encoder hands back only the size, so the path is put together here. The file name
        // has to stay the same as the one the encoder writes.
        return print(nlohmann::json{{"path", (fs::path(pos[1]) / "meeting.opus").string()}, {"bytes", *size}}.dump());
    }
    // The check for four positionals is what allows pos[2] and pos[3] to be indexed in the split
    // branch.
    if ((verb == "decode" && pos.size() == 2) || (verb == "split" && pos.size() == 4)) {
        const auto decoded = recording::compress::decode_opus(pos[1]);
        if (!decoded) return fail(decoded.error().message());
        // "samples" is the length of the whole decoded vector, over all channels, whereas
        // "samples_per_track" below is the length of one track after the split.
        nlohmann::json out{{"channels", decoded->channels}, {"samples", decoded->samples.size()}};
        if (verb == "split") {
            const auto tracks = recording::compress::split_channels(decoded->channels, decoded->samples);
            // The pairs hold pointers, so the tracks are not copied. The microphone file is
            // written first and stays on disk if writing the system file then fails. The 16000
            // goes to the writer as it is; no resampling happens here.
            for (const auto& [path, track] : {std::pair{pos[2], &tracks.mic}, std::pair{pos[3], &tracks.system}})
                if (auto w = wav::write_wav_i16(path, *track, 16000); !w) return fail(w.error().message());
            out["samples_per_track"] = tracks.mic.size();
        }
        return print(out.dump());
    }
    return fail("usage: tamsu-dev opus build SESSION_DIR [--kbps N] | decode FILE | split FILE MIC.wav SYSTEM.wav");
}

// A poor quality verdict is not a failure of the command: the WAV file is still reported, and
// quality_ok and quality_note carry the verdict. Only a decoding error takes the fail path.
int import_decode_cmd(const Args& args) {
    const auto pos = tamsu_dev::positionals(args);
    if (pos.size() != 2) return fail("usage: tamsu-dev import-decode FILE OUT.wav");
    const auto audio = recording::import::decode_audio_to_wav(pos[0], pos[1]);
    if (!audio) return fail(audio.error().message());
    return print(nlohmann::json{{"samples", audio->samples},
                                {"duration_secs", audio->duration_secs},
                                {"quality_ok", audio->verdict.quality_ok},
                                {"quality_note", audio->verdict.quality_note}}
                     .dump());
}

}  // namespace

// The opus help text repeats the forms in the usage line of opus_cmd, so a change to one has to be
// made in both.
void tamsu_dev::register_postaudio(Registry& r) {
    r.add("aec", "aec SESSION_DIR", aec_cmd);
    r.add("denoise-chunks", "denoise-chunks SESSION_DIR", denoise_chunks_cmd);
    r.add("denoise", "denoise IN.wav OUT.wav", denoise_cmd);
    r.add("opus", "opus build SESSION_DIR [--kbps N] | decode FILE | split FILE MIC.wav SYSTEM.wav", opus_cmd);
    r.add("import-decode", "import-decode FILE OUT.wav", import_decode_cmd);
}
