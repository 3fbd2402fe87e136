/*
 * Runs speech recognition with whisper.cpp on WAV files and on live samples. `load` prepares the
 * library, opens the model without a decoding state and rejects damaged files; the engine then
 * keeps the context behind a shared pointer. Both `transcribe` and `decode` build parameters with
 * `make_params` and go through `run_stoppable` to `run_full`, which creates a fresh state per
 * decode and cleans the segment texts. The file path also tightens segment times to the audible
 * part. Library log output goes through `route` to a replaceable sink or the program's log.
 */
#include "providers_local/whisper_engine.hpp"

#include <fmt/format.h>
#include <ggml-backend.h>
#include <whisper.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include "syncsafe/file_stamp.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace providers_local {
namespace {

constexpr std::string_view kTarget = "providers_local";
constexpr const char* kNullContext = "Failed to create a new whisper context.";
constexpr const char* kNullText = "Whisper returned a null pointer.";

std::string damaged(std::string_view path, std::string_view why) {
    return fmt::format("load whisper model {}: the file is damaged or not a Whisper model ({}); download the model again or choose another one",
                       path, why);
}

// The mutex guards `sink_slot`. Both are function-local statics, so they are constructed at first
// use and do not depend on the initialization order of other globals.
std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}
WhisperLogSink& sink_slot() {
    static WhisperLogSink sink;
    return sink;
}

logging::Level level_of(ggml_log_level level) {
    switch (level) {
        case GGML_LOG_LEVEL_ERROR: return logging::Level::Error;
        case GGML_LOG_LEVEL_WARN: return logging::Level::Warn;
        case GGML_LOG_LEVEL_INFO: return logging::Level::Info;
        default: return logging::Level::Debug;
    }
}

// The stop flag of the decode running on this thread: once it is raised, the library's complaint
// that the decode failed is the stop asked for, not a fault.
thread_local const std::atomic<bool>* t_decode_stop = nullptr;

void route(bool from_ggml, ggml_log_level level, const char* text) {
    if (!text) return;
    // The flag is thread-local, so this lowers errors logged on the decoding thread itself; a
    // message arriving on another thread keeps its level.
    if (t_decode_stop && t_decode_stop->load() && level == GGML_LOG_LEVEL_ERROR) level = GGML_LOG_LEVEL_DEBUG;
    std::string_view line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) return;
    // The sink is copied under the lock and called after its release, so a sink may itself call
    // `set_whisper_log_sink` without deadlock, and a slow one does not hold up other threads here.
    WhisperLogSink sink;
    {
        std::lock_guard lock(sink_mutex());
        sink = sink_slot();
    }
    if (sink)
        sink(from_ggml, level_of(level), line);
    else
        logging::write(level_of(level), from_ggml ? "ggml_log_hook" : "whisper_log_hook", line);
}

void whisper_cb(ggml_log_level level, const char* text, void*) { route(false, level, text); }
void ggml_cb(ggml_log_level level, const char* text, void*) { route(true, level, text); }

// The log callbacks go in before anything of the library runs, so that none of it reaches standard
// error.
void install_callbacks() {
    static std::once_flag once;
    std::call_once(once, [] {
        whisper_log_set(whisper_cb, nullptr);
        ggml_log_set(ggml_cb, nullptr);
    });
}

// Back ends are plug-ins: without loading them no device is found. Loading them opens and scores
// every CPU variant, so it waits for the first model, off the program's start.
void init_library() {
    install_callbacks();
    static std::once_flag once;
    std::call_once(once, [] { ggml_backend_load_all(); });
}

// Serializes the opening of models across engines; decoding does not take it.
std::mutex& load_mutex() {
    static std::mutex m;
    return m;
}

// Frees the state on every way out of `run_full`, early error returns and exceptions included.
struct StateFree {
    void operator()(whisper_state* s) const { whisper_free_state(s); }
};
using StatePtr = std::unique_ptr<whisper_state, StateFree>;

struct RawSegment {
    std::string text;
    std::int64_t t0 = 0;
    std::int64_t t1 = 0;
};

// Runs the decode and reads its segments; `label` names the input in warnings (empty for the live form).
std::expected<std::vector<RawSegment>, std::string> run_full(whisper_context* ctx, std::span<const float> samples,
                                                             const whisper_full_params& params,
                                                             std::optional<std::string_view> wav_label) {
    // The context was opened without a state, so each decode makes its own. Results are read from
    // this state and not from the context, which copies of the engine share.
    StatePtr state(whisper_init_state(ctx));
    if (!state) return std::unexpected(fmt::format("whisper create_state: {}", kNullContext));
    int rc = 0;
    try {
        rc = whisper_full_with_state(ctx, state.get(), params, samples.data(), static_cast<int>(samples.size()));
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("whisper inference failed: {}", e.what()));
    }
    if (rc != 0) return std::unexpected(fmt::format("whisper inference failed: {}", whisper_detail::full_error_text(rc)));
    const int n = whisper_full_n_segments_from_state(state.get());
    std::vector<RawSegment> out;
    out.reserve(static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        const char* raw = whisper_full_get_segment_text_from_state(state.get(), i);
        std::string text;
        // Valid text is just trimmed. Invalid bytes lead to a warning and a lossy recovery, so one
        // bad segment does not cost the rest of the transcript; a null text is asked for once more
        // and then skipped.
        if (raw && text::valid_utf8(raw)) {
            text = std::string(text::trim_white_space(raw));
        } else {
            const std::string why = raw ? whisper_detail::utf8_error_text(raw) : kNullText;
            if (wav_label)
                logging::warn(kTarget, "whisper segment {} of {} not valid UTF-8 ({}); recovering lossily", i, *wav_label, why);
            else
                logging::warn(kTarget, "whisper live segment {} not valid UTF-8 ({}); recovering lossily", i, why);
            raw = whisper_full_get_segment_text_from_state(state.get(), i);
            if (!raw) {
                if (wav_label)
                    logging::warn(kTarget, "whisper segment {} lossy decode failed ({}); skipping", i, kNullText);
                else
                    logging::warn(kTarget, "whisper live segment {} lossy decode failed ({}); skipping", i, kNullText);
                continue;
            }
            text = whisper_detail::lossy_clean(raw);
        }
        // Tested after cleaning, because dropping bad bytes or outer white space can leave an
        // empty text or expose the brackets.
        if (whisper_detail::is_non_speech_marker(text)) continue;
        out.push_back({std::move(text), whisper_full_get_segment_t0_from_state(state.get(), i),
                       whisper_full_get_segment_t1_from_state(state.get(), i)});
    }
    return out;
}

// run_full for a decode that `stop` (set in `params` too) may end: once it is raised the result is
// "stopped", whatever the library made of the abort.
std::expected<std::vector<RawSegment>, std::string> run_stoppable(whisper_context* ctx, std::span<const float> samples,
                                                                  const whisper_full_params& params,
                                                                  std::optional<std::string_view> wav_label, const std::atomic<bool>* stop) {
    // Set for exactly the span of the decode. It must be cleared before returning, or later errors
    // on this thread would be judged by an old flag, which may no longer exist.
    t_decode_stop = stop;
    auto raw = run_full(ctx, samples, params, wav_label);
    t_decode_stop = nullptr;
    // Checked after the decode whether it failed or not: a stop raised just before a successful
    // end also discards the segments.
    if (stop && stop->load()) return std::unexpected(std::string(WHISPER_DECODE_STOPPED));
    return raw;
}

// The library counts time in units of 10 ms, so 150 becomes 1500. Negative times become 0 before
// the unsigned cast, which would otherwise turn them into huge values.
std::uint64_t to_ms(std::int64_t t) { return t < 0 ? 0 : static_cast<std::uint64_t>(t) * 10; }

// Root mean square of up to 320 samples, which is 20 ms at 16 kHz. A short last block is divided
// by its real length, and a start at or past the end gives 0.
double block_level(std::span<const float> samples, std::size_t start) {
    const std::size_t end = std::min(start + 320, samples.size());
    if (end <= start) return 0.0;
    double sum = 0.0;
    for (std::size_t i = start; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(end - start));
}

}  // namespace

// The callbacks themselves go in with the library's first use (init_library): setting the sink does
// not open the library.
void set_whisper_log_sink(WhisperLogSink sink) {
    std::lock_guard lock(sink_mutex());
    // An empty sink puts the program's own log back in use, since `route` tests it before calling.
    sink_slot() = std::move(sink);
}

std::expected<WhisperLocal, std::string> WhisperLocal::load(const std::filesystem::path& model, std::int32_t threads) {
    const std::string path = model.string();
    if (!text::valid_utf8(path)) return std::unexpected(fmt::format("model path is not valid UTF-8: {}", path));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(model, ec))
        return std::unexpected(
            fmt::format("whisper model file not found: {} (run `tamsu download-model base.en`)", path));
    init_library();
    // The version loaded, stamped before the load: a file replaced later is not what this engine decodes with.
    const auto stamped = syncsafe::stamp_of(model);
    // "-" stands for a stamp that could not be taken; the load goes on without it.
    std::string stamp = stamped ? syncsafe::stamp_text(*stamped) : std::string("-");
    whisper_context_params cparams = whisper_context_default_params();
    cparams.use_gpu = true;
    cparams.gpu_device = 0;
    cparams.flash_attn = false;
    cparams.dtw_token_timestamps = false;
    cparams.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    cparams.dtw_mem_size = 134217728;
    whisper_context* ctx = nullptr;
    {
        // Covers just the open call. The shortfall check below works on the file and on a context
        // no one else holds yet.
        std::lock_guard lock(load_mutex());
        // A file cut short or not a model at all can make the library throw (a vocabulary or tensor
        // look-up) instead of answering no context.
        try {
            ctx = whisper_init_from_file_with_params_no_state(path.c_str(), cparams);
        } catch (const std::exception& e) {
            return std::unexpected(damaged(path, e.what()));
        }
    }
    if (!ctx) return std::unexpected(fmt::format("load whisper model {}: {}", path, kNullContext));
    // The library takes a file cut before its first tensor as an empty model that throws at the first decode.
    if (auto shortfall = whisper_detail::model_file_shortfall(model)) {
        // No shared pointer owns the context yet, so this early return has to free it by hand.
        whisper_free(ctx);
        return std::unexpected(damaged(path, *shortfall));
    }
    WhisperLocal engine;
    engine.model_ = whisper_detail::model_stem(model);
    engine.model_path_ = path;
    engine.model_stamp_ = std::move(stamp);
    // Copies of the engine share this context, and the last one to go frees it. The call counter
    // is shared in the same way, so it counts the calls of all copies together.
    engine.context_ = std::shared_ptr<whisper_context>(ctx, whisper_free);
    engine.threads_ = threads;
    engine.calls_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    return engine;
}

WhisperLocal& WhisperLocal::with_initial_prompt(std::optional<std::string> prompt) {
    // A prompt that is blank after cleaning clears the setting, just as passing none does.
    initial_prompt_ = prompt ? whisper_detail::clean_prompt(std::move(*prompt)) : std::nullopt;
    return *this;
}

std::expected<void, std::string> WhisperLocal::set_language(std::optional<std::string> language) {
    // The library takes the code as a C string, so a NUL would silently cut it short.
    // `transcribe_until` repeats the check for a language given per call.
    if (language && language->find('\0') != std::string::npos)
        return std::unexpected("whisper language code contains a NUL byte");
    language_ = std::move(language);
    return {};
}

// Counts decodes handed to the library, failed and stopped ones included; empty input is not
// counted.
std::uint64_t WhisperLocal::library_calls() const { return calls_ ? calls_->load() : 0; }

namespace {

// The decoding parameters of every call. `language` must hold no NUL byte.
whisper_full_params make_params(whisper_context* ctx, std::int32_t threads, const std::optional<std::string>& language,
                                const std::optional<std::string>& prompt, const std::atomic<bool>* stop = nullptr) {
    // The returned struct holds raw pointers to the language, the prompt and the stop flag. The
    // caller's strings and flag must stay alive and in place until the decode ends.
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    if (stop) {
        // Asked between the library's graph steps.
        p.abort_callback = [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); };
        // The cast is needed because the library takes a plain `void*`; the callback turns it back
        // into a const pointer and only reads the flag.
        p.abort_callback_user_data = const_cast<std::atomic<bool>*>(stop);
    }
    const auto o = whisper_detail::read_overrides();
    p.greedy.best_of = 1;
    p.n_threads = threads;
    p.translate = false;
    p.no_context = true;
    p.no_timestamps = false;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.token_timestamps = false;
    p.suppress_blank = true;
    p.suppress_nst = true;
    // Decoding starts at temperature 0. When a result fails the entropy or log-probability
    // threshold, the library retries at a temperature raised by `temperature_inc`; an increment of
    // 0 turns these retries off.
    p.temperature = 0.0f;
    p.temperature_inc = o.temperature_inc;
    p.entropy_thold = o.entropy_thold;
    p.logprob_thold = o.logprob_thold;
    p.no_speech_thold = 0.6f;
    // No language asks the library to detect it; an English-only model cannot, so it gets "en".
    p.language = language ? language->c_str() : (whisper_is_multilingual(ctx) ? nullptr : "en");
    if (prompt) p.initial_prompt = prompt->c_str();
    return p;
}

}  // namespace

std::expected<std::vector<records::Segment>, ProviderError> WhisperLocal::transcribe(
    const std::filesystem::path& wav, const std::optional<std::string>& language) const {
    return transcribe_until(wav, language, nullptr);
}

std::expected<std::vector<records::Segment>, ProviderError> WhisperLocal::transcribe(
    const std::filesystem::path& wav, const std::optional<std::string>& language, const std::atomic<bool>& stop) const {
    return transcribe_until(wav, language, &stop);
}

std::string WhisperLocal::configuration() const {
    // Reads the same overrides as `make_params`, so the text follows the environment at the time
    // of the call. It names the engine's own language; one passed to `transcribe` is not part of
    // it.
    const auto o = whisper_detail::read_overrides();
    return fmt::format("model {} {}\nlanguage {}\nprompt {}\ndecode {} {} {}\n", model_path_, model_stamp_, language_.value_or("-"),
                       initial_prompt_.value_or("-"), o.temperature_inc, o.entropy_thold, o.logprob_thold);
}

std::expected<std::vector<records::Segment>, ProviderError> WhisperLocal::transcribe_until(
    const std::filesystem::path& wav, const std::optional<std::string>& language, const std::atomic<bool>* stop) const {
    auto samples = read_wav_16k(wav);
    if (!samples) return std::unexpected(ProviderError::message(samples.error()));
    // Audio without samples is a success with no segments, and the library is not called.
    if (samples->empty()) return std::vector<records::Segment>{};
    if (language && language->find('\0') != std::string::npos)
        return std::unexpected(ProviderError::message("whisper language code contains a NUL byte"));
    calls_->fetch_add(1);
    // A language given for this call wins over the engine's own. `params` points into the chosen
    // string, so `language` and the engine must not change until `run_stoppable` returns.
    const auto params = make_params(context_.get(), threads_, language ? language : language_, initial_prompt_, stop);
    auto raw = run_stoppable(context_.get(), *samples, params, wav.string(), stop);
    if (!raw) return std::unexpected(ProviderError::message(raw.error()));
    std::vector<records::Segment> out;
    out.reserve(raw->size());
    for (auto& r : *raw)
        out.push_back({static_cast<std::uint32_t>(to_ms(r.t0)), static_cast<std::uint32_t>(to_ms(r.t1)),
                       std::move(r.text), std::nullopt, std::nullopt});
    // Needs the segments already in milliseconds and the same samples that were decoded, since it
    // turns times into sample positions.
    whisper_detail::tighten_bounds(out, *samples);
    return out;
}

std::expected<std::vector<DecodedSegment>, std::string> WhisperLocal::decode(std::span<const float> samples,
                                                                             const std::atomic<bool>* stop) const {
    if (samples.empty()) return std::vector<DecodedSegment>{};
    calls_->fetch_add(1);
    const auto params = make_params(context_.get(), threads_, language_, initial_prompt_, stop);
    // No label selects the live wording of the warnings. Unlike the file path, this one returns
    // the library's times without tightening them.
    auto raw = run_stoppable(context_.get(), samples, params, std::nullopt, stop);
    if (!raw) return std::unexpected(raw.error());
    std::vector<DecodedSegment> out;
    out.reserve(raw->size());
    for (auto& r : *raw) out.push_back({std::move(r.text), to_ms(r.t0), to_ms(r.t1)});
    return out;
}

std::int32_t batch_whisper_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    // Zero means the number of processors is unknown. Otherwise two are left free within the range
    // 1 to 8: 2 gives 1, 6 gives 4 and 16 gives 8.
    if (n == 0) return 2;
    return std::clamp(static_cast<std::int32_t>(n) - 2, 1, 8);
}

std::expected<WhisperLocal, std::string> build_batch_whisper(const std::filesystem::path& model,
                                                             const std::vector<std::string>& vocabulary) {
    auto engine = WhisperLocal::load(model, batch_whisper_threads());
    if (!engine) return std::unexpected(engine.error());
    if (!vocabulary.empty()) {
        std::string terms;
        // The terms "alpha" and "beta" give "Meeting context — alpha, beta.". `clean_prompt` cuts
        // the whole sentence at 800 characters, so the end of a very long vocabulary is lost.
        for (std::size_t i = 0; i < vocabulary.size(); ++i) terms += (i ? ", " : "") + vocabulary[i];
        engine->with_initial_prompt(fmt::format("Meeting context — {}.", terms));
    }
    return engine;
}

namespace whisper_detail {

std::string model_stem(const std::filesystem::path& model) {
    const std::string name = model.filename().string();
    if (name.empty() || name == "." || name == "..") return "whisper";
    // Only the last extension goes: "ggml-base.en.bin" gives "ggml-base.en". A name whose only dot
    // comes first, such as ".model", stays whole.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::optional<std::string> clean_prompt(std::string prompt) {
    for (char& c : prompt)
        if (c == '\0') c = ' ';
    // Cut after 800 characters (code points; the text is UTF-8).
    prompt.resize(text::first_chars(prompt, 800).size());
    // Trimming serves only as the test for blank text; a prompt that is kept retains its outer
    // white space.
    if (text::trim_white_space(prompt).empty()) return std::nullopt;
    return prompt;
}

float env_float(const char* name, float fallback) {
    const char* raw = std::getenv(name);
    if (!raw) return fallback;
    std::string_view v(raw);
    if (!text::valid_utf8(v) || v.empty()) return fallback;
    std::string_view digits = v;
    // A leading '+' is accepted like a '-'; a second sign is not.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '+' || digits.front() == '-') return fallback;
    }
    float out = 0.0f;
    const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    // The whole value must be a number in range: "0.5x", " 0.5" and an overflowing value all give
    // the fallback.
    if (err != std::errc() || end != digits.data() + digits.size()) return fallback;
    return out;
}

// The environment is read again on each call, so no values are cached between decodes.
DecodeParams read_overrides() {
    return {env_float("TAMSU_WHISPER_TEMP_INC", 0.2f), env_float("TAMSU_WHISPER_ENTROPY_THOLD", 3.2f),
            env_float("TAMSU_WHISPER_LOGPROB_THOLD", -1.0f)};
}

bool is_non_speech_marker(std::string_view t) {
    // Has to come first, since an empty text has no first or last character to look at.
    if (t.empty()) return true;
    // Only the outer characters are compared, so "(music)", "*sigh*" and "[noise]" count as
    // markers, and so does "(a) b (c)". Text without a letter or digit, such as "...", is a marker
    // too.
    const char32_t first = text::first_char(t), last = text::last_char(t);
    if (first == U'(' && last == U')') return true;
    if (first == U'*' && last == U'*') return true;
    if (first == U'[' && last == U']') return true;
    return !text::has_alnum(t);
}

std::string lossy_clean(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        // An invalid sequence stands for U+FFFD, which is dropped anyway.
        const auto cp = text::decode_at(bytes, i);
        const std::string_view ch = bytes.substr(i, cp.length);
        i += cp.length;
        const char32_t c = cp.value;
        // Control characters are dropped and not replaced, line breaks and tabs included, so
        // "a\nb" becomes "ab".
        if (!cp.valid || c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xFFFD) continue;
        out += ch;
    }
    return std::string(text::trim_white_space(out));
}

std::string full_error_text(int code) {
    switch (code) {
        case -1: return "Failed to calculate the spectrogram for some reason.";
        case 7: return "Failed to run the encoder.";
        case 8: return "Failed to run the decoder.";
        default: return fmt::format("Generic whisper error. Varies depending on the function. Error code: {}", code);
    }
}

std::string utf8_error_text(std::string_view bytes) {
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // Steps over whole valid sequences until `i` stands at the first bad one. The callers pass
    // text that has already failed validation.
    while (i < bytes.size()) {
        const std::size_t len = text::sequence_length(p[i]);
        if (len == 0) break;
        if (i + len > bytes.size()) {
            // Ends inside a sequence: complete if every byte present continues it.
            bool prefix = true;
            for (std::size_t k = i + 1; k < bytes.size(); ++k) prefix = prefix && (p[k] & 0xC0) == 0x80;
            // A text cut off inside a character is reported without a length: "a" followed by the
            // bytes E2 82 gives index 1.
            if (prefix) return fmt::format("Invalid UTF-8 detected in a string from Whisper. Index: {}.", i);
            break;
        }
        if (!text::valid_utf8(bytes.substr(i, len))) break;
        i += len;
    }
    // The bad sequence's length: the lead byte plus the continuation bytes that fit it.
    std::size_t bad = 1;
    while (i + bad < bytes.size() && bad < 3 && (p[i + bad] & 0xC0) == 0x80 &&
           !text::valid_utf8(bytes.substr(i, bad + 1)) && p[i] >= 0xC2)
        ++bad;
    return fmt::format("Invalid UTF-8 detected in a string from Whisper. Index: {}, Length: {}.", i, bad);
}

void tighten_bounds(std::vector<records::Segment>& segments, std::span<const float> samples) {
    constexpr double kVoiced = 0.006;
    const std::uint64_t duration_ms = static_cast<std::uint64_t>(samples.size()) * 1000 / 16000;
    for (auto& seg : segments) {
        // The end is first limited to the audio's real length, as the library's times can run past
        // it. A segment that starts at or after this limit is left unchanged.
        const std::uint64_t limit = std::min<std::uint64_t>(seg.end_ms, duration_ms);
        if (seg.start_ms >= limit) continue;
        std::optional<std::uint64_t> first;
        // Steps through 20 ms blocks at 16 samples per millisecond. For a segment from 1000 to
        // 3000 ms with sound from 1200 to 2500, it starts at sample 16000 and stops at 19200,
        // which becomes the new start of 1200.
        for (std::uint64_t b = std::uint64_t{seg.start_ms} * 16; b < limit * 16; b += 320)
            if (block_level(samples, b) >= kVoiced) {
                first = b;
                break;
            }
        // With no block loud enough there is nothing to tighten to, so the segment keeps its
        // times.
        if (!first) continue;
        std::uint64_t new_end = limit;
        if (limit * 16 >= 320) {
            // Searches backwards from the limit. In the same example the block at sample 39680 is
            // the first one loud enough, and its end, 40000, gives 2500 ms.
            for (std::uint64_t b = limit * 16 - 320;; b -= 320) {
                if (b <= *first || b >= samples.size()) break;
                if (block_level(samples, b) >= kVoiced) {
                    new_end = std::min<std::uint64_t>(limit * 16, b + 320) / 16;
                    break;
                }
                // `b` is unsigned, so another step back from here would wrap to a huge value; the
                // test for 320 before the loop protects the first subtraction in the same way.
                if (b < 320) break;
            }
        }
        const std::uint64_t new_start = *first / 16;
        // The times are replaced together and only if they still span some time, so tightening
        // cannot produce an empty or reversed segment.
        if (new_end > new_start) {
            seg.start_ms = static_cast<std::uint32_t>(new_start);
            seg.end_ms = static_cast<std::uint32_t>(new_end);
        }
    }
}

}  // namespace whisper_detail

}  // namespace providers_local
