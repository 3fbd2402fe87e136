#pragma once
// Offline removal of background noise from one recorded microphone file.
#include <atomic>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "syncsafe/file.hpp"

namespace denoise {

struct Error {
    enum class Kind { Wav, Denoise, Stopped };
    Kind kind = Kind::Denoise;
    std::string text;  // the WAV error's text, or the denoiser's message
    int os_code = 0;   // Wav: the system's error number, when the system refused a read or write
    // "WAV: <text>" or "denoise: <text>" ("denoise: stopped" when asked to stop).
    std::string message() const;
};

// Reads a mono 16-bit WAV file, removes its background noise and writes a 16-bit mono WAV with
// the same rate and exactly as many samples. The output appears only when the whole file was
// processed. Each call owns its denoiser; calls on different files may run at once.
std::expected<void, Error> denoise_wav(const std::filesystem::path& input, const std::filesystem::path& output);

// The same over an input already opened and an output named inside an open folder, for callers
// that resolved both safely themselves; the paths name the files in errors. A raised `stop` ends
// the work between two blocks of the input, with nothing written (Kind::Stopped).
std::expected<void, Error> denoise_wav_at(syncsafe::File input, const std::filesystem::path& input_path, int output_dir_fd,
                                          const std::string& output_name, const std::filesystem::path& output_path,
                                          const std::atomic<bool>* stop = nullptr);

struct Job {
    std::filesystem::path input;
    std::filesystem::path output;
};

// How many files denoise_files works on at once by default: one call holds a few copies of its
// file in memory, so the count stays small whatever the core count.
unsigned default_parallelism();

// Denoises several files on the data-parallel pool, at most `max_parallel` at a time; one result
// per job, in the jobs' order.
std::vector<std::expected<void, Error>> denoise_files(std::span<const Job> jobs,
                                                      unsigned max_parallel = default_parallelism());

}  // namespace denoise
