#pragma once
// Fetching catalog models into the profile: one streamed GET per attempt into a temporary file,
// retried on time-outs, lost connections and 502/503/504; every file checked against its expected
// SHA-256 before it takes its final name; the Parakeet archive unpacked as one gzip+tar stream.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syncsafe/error.hpp"

namespace providers_local::download {

namespace fs = std::filesystem;

// A failure: its own message and, where it wraps another failure, that failure's texts.
struct DownloadError {
    std::string message;
    std::vector<std::string> causes;

    // The message followed by every cause, ": "-separated.
    std::string whole_text() const;
};

template <typename T>
using Result = std::expected<T, DownloadError>;

using Progress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;
using Sleeper = std::function<void(std::chrono::milliseconds)>;
// Expected digests by file name (the archive's by PARAKEET_ARCHIVE_NAME).
using Digests = std::map<std::string, std::string, std::less<>>;

struct HttpTimeouts {
    std::chrono::seconds connect{30};
    // No byte for this long, waiting for the response head or inside the body, ends the attempt.
    std::chrono::seconds stall{1800};
};

struct DownloadOptions {
    Progress progress;                         // on the download thread, at most once per 512 KiB and at the end
    std::shared_ptr<std::atomic<bool>> cancel;  // looked at before each read of the body

    // Seams. `digests` replaces the built-in digests of the files it names; `sleep` makes the
    // waits between attempts (the real clock when empty).
    Digests digests;
    Sleeper sleep;
    HttpTimeouts timeouts;
};

inline constexpr std::uint64_t CHUNK_BYTES = 65536;
inline constexpr std::uint64_t PROGRESS_STEP_BYTES = 524288;
inline constexpr unsigned ATTEMPTS = 3;
inline constexpr std::chrono::milliseconds FIRST_RETRY_WAIT{250};

inline constexpr std::string_view PARAKEET_ARCHIVE_NAME = "parakeet-tdt-0.6b-v2-onnx.tar.gz";
inline constexpr std::string_view PARAKEET_ARCHIVE_FOLDER = "parakeet-tdt-0.6b-v2";
// No digest of the published archive is known; the download refuses it unless one is supplied.
inline constexpr std::string_view PARAKEET_ARCHIVE_SHA256 = "";

inline constexpr std::string_view MODEL_HUB_URL_ENV = "TAMSU_MODEL_HUB_URL";
inline constexpr std::string_view PARAKEET_ARCHIVE_URL_ENV = "TAMSU_PARAKEET_ARCHIVE_URL";
// The public model hub's ggml Whisper repository: base + "/" + file name serves the files whose
// published digests the catalog holds.
inline constexpr std::string_view DEFAULT_MODEL_HUB_URL = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
// No published archive is known whose digest could be checked; the download refuses it anyway.
inline constexpr std::string_view DEFAULT_PARAKEET_ARCHIVE_URL = "https://models.tamsu.invalid/parakeet/parakeet-tdt-0.6b-v2-onnx.tar.gz";

// An address and where it came from: "environment" (its variable, set and not empty) or "default".
struct ModelSource {
    std::string url;
    std::string_view origin;
};
// The Whisper files' base address and the archive's address, read at each call.
ModelSource model_hub_source();
ModelSource parakeet_archive_source();
std::string model_hub_url();
std::string parakeet_archive_url();

// Streams `url` into `tmp` and renames it to `final_path` (replacing it); up to three attempts.
Result<fs::path> http_download(std::string_view url, const fs::path& tmp, const fs::path& final_path,
                               const DownloadOptions& options);

// "ggml-<size>.bin" into models_dir; a present file with the expected digest makes no request.
Result<fs::path> download_whisper_model(std::string_view size, const fs::path& models_dir, const DownloadOptions& options);

// The catalog's Parakeet folder into parakeet_dir/<id>, after every file has been verified.
Result<fs::path> download_parakeet_model(std::string_view id, const fs::path& parakeet_dir, const DownloadOptions& options);

// 64 lowercase hex digits, or the read error.
syncsafe::Result<std::string> sha256_file(const fs::path& path);

// The catalog's digest of "ggml-<size>.bin"; nothing for an unknown size.
std::optional<std::string_view> catalog_whisper_sha256(std::string_view size);

// Exactly 64 characters of 0-9 and a-f.
bool is_sha256_hex(std::string_view text);

// One lock per model id for the life of the process: downloads of one model run one at a time.
std::shared_ptr<std::mutex> model_lock(std::string_view id);

}  // namespace providers_local::download
