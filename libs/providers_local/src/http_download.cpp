/*
 * Fetches a URL into a temporary file with libcurl and renames it to its final name once it is
 * complete. http_download makes up to ATTEMPTS tries, each with a new Attempt that starts from the
 * first byte. Inside a try, libcurl hands each chunk to on_body, which checks the status and
 * creates the file at the first chunk, then writes, counts and reports progress. A failure in the
 * callback is parked in stopped_, and run returns it after the transfer has ended. No digest is
 * checked here.
 */
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <thread>

#include "download_internal.hpp"
#include "logging/log.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/unicode.hpp"

namespace providers_local::download {
namespace {

using detail::failure;

constexpr std::string_view LOG_TARGET = "providers_local::download";
constexpr std::string_view CANCELLED = "download cancelled by user";
// Matched as plain substrings of lower-cased text, so the words must be lower case. "HTTP status
// 503" is tried again, "HTTP status 404" or "HTTP status 500" is not.
constexpr std::array<std::string_view, 6> RETRY_WORDS{"timed out", "timeout", "connection", "502", "503", "504"};

// Threads that arrive together wait until the first has finished the set-up, so no handle is made
// before it.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool contains(const std::string& haystack, std::string_view needle) { return haystack.find(needle) != std::string::npos; }

// Judged on the causes alone: the message names the address, whose port digits can read as a status.
bool is_retryable(const DownloadError& error) {
    std::string causes;
    // The line break keeps the end of one cause and the start of the next from forming a retry
    // word together.
    for (const auto& cause : error.causes) causes += cause + "\n";
    const std::string text = text::ascii_lower(causes);
    return std::any_of(RETRY_WORDS.begin(), RETRY_WORDS.end(), [&](std::string_view w) { return contains(text, w); });
}

// The transport's own text, worded so that a time-out says "timed out" and a failed, refused, reset or
// closed connection says "connection": the retry decision reads those words.
std::string transport_cause(CURLcode code, const char* buffer) {
    // libcurl may leave the buffer untouched, so an empty one falls back to the general text for
    // the code.
    std::string text = buffer[0] != '\0' ? std::string(buffer) : std::string(curl_easy_strerror(code));
    const std::string low = text::ascii_lower(text);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return contains(low, "timed out") ? text : "timed out: " + text;
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            // For example, "Empty reply from server" becomes "connection failed: Empty reply from
            // server" and is thereby tried again.
            return contains(low, "connection") ? text : "connection failed: " + text;
        default:
            return text;
    }
}

// One attempt: the state the body callback works on.
class Attempt {
public:
    // Keeps a view and two references without copying, so the URL, path and options must outlive
    // the object.
    Attempt(std::string_view url, const fs::path& tmp, const DownloadOptions& options)
        : url_(url), tmp_(tmp), options_(options) {}

    // May be called once per object: the counters, the file and stopped_ are not reset.
    Result<void> run() {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        if (!curl) return std::unexpected(failure("build HTTP client", {"cannot create the HTTP handle"}));
        handle_ = curl.get();
        char errors[CURL_ERROR_SIZE] = {};
        // url_ is a view that need not end in a null character, which libcurl requires.
        const std::string url(url_);
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        // Keeps libcurl from using signals for its time-outs, which would be unsuitable in a
        // program with several threads.
        curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects have their own list, so that a redirect cannot lead to another scheme either.
        curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, 10L);
        // Limits the connection phase alone. No limit is set for the whole transfer, so a large
        // file may take as long as it needs while bytes keep coming.
        curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::chrono::milliseconds(options_.timeouts.connect).count()));
        // Less than one byte a second over the whole stall time: the head or the body has stopped coming.
        curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.timeouts.stall.count()));
        curl_easy_setopt(handle_, CURLOPT_BUFFERSIZE, static_cast<long>(CHUNK_BYTES));
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Attempt::on_body);
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, errors);

        const CURLcode rc = curl_easy_perform(handle_);
        // Comes before rc, because an abort by the callback shows up there as a mere write error,
        // while stopped_ holds the real reason.
        if (stopped_) return std::unexpected(std::move(*stopped_));
        if (rc != CURLE_OK) {
            const std::string cause = transport_cause(rc, errors);
            // The status tells the two failures apart: with 200 received, the request itself
            // worked and the body broke off.
            if (body_started_ || final_status() / 100 == 2) return std::unexpected(failure("read response body", {cause}));
            return std::unexpected(failure(fmt::format("GET {}", url_), {cause}));
        }
        // A body-less response still passes the status check and leaves an (empty) file.
        if (!body_started_)
            if (auto started = start_body(); !started) return started;
        // Catches a cancel set after the last chunk, or during a response that had no body.
        if (cancelled()) return std::unexpected(failure(std::string(CANCELLED)));
        // Reports the remainder that did not fill a whole step. An empty body gives no call, as
        // both counters are 0.
        if (options_.progress && received_ > reported_) options_.progress(received_, total_);
        // The file must be on disk before it can take a name that counts as installed.
        if (auto synced = file_.sync(); !synced) return std::unexpected(failure("write tmp file", {synced.error().message()}));
        if (auto closed = file_.close(); !closed) return std::unexpected(failure("write tmp file", {closed.error().message()}));
        return {};
    }

private:
    // After redirects this is the status of the last response; it stays 0 when none has arrived.
    long final_status() const {
        long status = 0;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

    bool cancelled() const { return options_.cancel && options_.cancel->load(); }

    // The head has arrived: check its status, note the declared length and create the file.
    Result<void> start_body() {
        body_started_ = true;
        const long status = final_status();
        // libcurl delivers an error page like any other body, so the test comes before the file is
        // created and the page is not stored. The number goes into the cause, where is_retryable
        // looks for it.
        if (status >= 400)
            return std::unexpected(failure(fmt::format("GET {} returned an error status", url_), {fmt::format("HTTP status {}", status)}));
        curl_off_t length = -1;
        // libcurl gives -1 when no length was declared; total_ then stays empty, which differs
        // from a declared 0.
        if (curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            total_ = static_cast<std::uint64_t>(length);
        auto file = syncsafe::create(tmp_);
        if (!file) return std::unexpected(failure(fmt::format("create {}", tmp_.string()), {file.error().message()}));
        file_ = std::move(*file);
        return {};
    }

    // Returning a number other than the bytes received makes libcurl abort the transfer.
    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        auto& a = *static_cast<Attempt*>(self);
        const size_t bytes = size * count;
        if (!a.body_started_)
            if (auto started = a.start_body(); !started) return a.stop(std::move(started.error()));
        if (a.cancelled()) return a.stop(failure(std::string(CANCELLED)));
        // Here 0 equals the amount handed in, so it means success and not an abort.
        if (bytes == 0) return 0;
        if (auto written = a.file_.write_all(std::string_view(data, bytes)); !written)
            return a.stop(failure("write tmp file", {written.error().message()}));
        a.received_ += bytes;
        // Progress is reported at the first chunk that brings the unreported bytes up to the step,
        // so calls can lie further apart than one step.
        if (a.options_.progress && a.received_ - a.reported_ >= PROGRESS_STEP_BYTES) {
            a.options_.progress(a.received_, a.total_);
            a.reported_ = a.received_;
        }
        return bytes;
    }

    // Keeps the error for run, since the callback can pass nothing but a number through libcurl.
    size_t stop(DownloadError error) {
        stopped_ = std::move(error);
        return CURL_WRITEFUNC_ERROR;
    }

    std::string_view url_;
    const fs::path& tmp_;
    const DownloadOptions& options_;
    CURL* handle_ = nullptr;
    syncsafe::File file_;
    bool body_started_ = false;
    std::optional<DownloadError> stopped_;
    std::uint64_t received_ = 0;
    // The value of received_ at the last progress call made from on_body.
    std::uint64_t reported_ = 0;
    std::optional<std::uint64_t> total_;
};

}  // namespace

Result<fs::path> http_download(std::string_view url, const fs::path& tmp, const fs::path& final_path,
                               const DownloadOptions& options) {
    init_curl_once();
    std::optional<DownloadError> last;
    for (unsigned attempt = 0; attempt < ATTEMPTS; ++attempt) {
        auto done = Attempt(url, tmp, options).run();
        if (done) {
            // run has synced and closed the file by now, so the final name appears with complete
            // contents.
            if (auto renamed = syncsafe::rename(tmp, final_path); !renamed) {
                done = std::unexpected(
                    failure(fmt::format("rename {} -> {}", tmp.string(), final_path.string()), {renamed.error().message()}));
            } else {
                (void)syncsafe::sync_dir(final_path.parent_path());
                return final_path;
            }
        }
        // A failed rename arrives here too and is judged by the same retry test.
        last = std::move(done.error());
        // A cancel ends the loop at this point: its text is the message and it has no causes, so
        // no retry word can match.
        if (attempt + 1 == ATTEMPTS || !is_retryable(*last)) break;
        // The wait doubles: one, two, then four times FIRST_RETRY_WAIT.
        const auto wait = FIRST_RETRY_WAIT * (1 << attempt);
        logging::info(LOG_TARGET, "download of {} failed on attempt {} ({}); retrying in {} ms", url, attempt + 1,
                      last->whole_text(), wait.count());
        if (options.sleep)
            options.sleep(wait);
        else
            std::this_thread::sleep_for(wait);
        // The next try does not resume, so the partial file is of no use.
        detail::remove_file_quietly(tmp);
    }
    detail::remove_file_quietly(tmp);
    // last is filled by the first failed pass, which requires ATTEMPTS to be at least 1.
    return std::unexpected(std::move(*last));
}

}  // namespace providers_local::download
