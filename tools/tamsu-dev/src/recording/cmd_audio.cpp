// Audio engine subcommands.
#include <nlohmann/json.hpp>

#include "audio_engine/wav_info.hpp"
#include "shared/areas.hpp"

namespace tamsu_dev {
namespace {

// Needs exactly one file. The header is read by the audio engine, and its error text is shown
// unchanged when that fails.
int wav_info(const Args& args) {
    const auto files = positionals(args);
    if (files.size() != 1) return fail("usage: wav-info FILE");
    const auto info = audio_engine::read_wav_info(files[0]);
    if (!info) return fail(info.error().display());
    // The ordered JSON type keeps the fields in the sequence written here. A header whose sizes
    // disagree with the file is still printed, with sizes_match_file as false, and the command
    // does not fail for it.
    nlohmann::ordered_json out = {
        {"file_bytes", info->file_bytes},     {"riff_size", info->riff_size},
        {"audio_format", info->audio_format}, {"channels", info->channels},
        {"sample_rate", info->sample_rate},   {"byte_rate", info->byte_rate},
        {"block_align", info->block_align},   {"bits_per_sample", info->bits_per_sample},
        {"data_offset", info->data_offset},   {"data_bytes", info->data_bytes},
        {"frames", info->frames()},           {"duration_seconds", info->duration_seconds()},
        {"sizes_match_file", info->sizes_match_file()},
    };
    return print(out.dump());
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_audio(Registry& r) {
    r.add("wav-info", "wav-info FILE  (WAV header facts as JSON)", wav_info);
}
