// Cross-correlation, echo direction and live transcript promotion: xcorr, echo, promote.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <filesystem>
#include <optional>
#include <string>

#include "app_core/commands/finalize/promote_gate.hpp"
#include "recording/live/live_transcript.hpp"
#include "records/manifest_store.hpp"
#include "shared/areas.hpp"
#include "transcript/echo_direction.hpp"
#include "transcript/promote.hpp"
#include "wav/wav_io.hpp"
#include "xcorr/gcc_phat.hpp"

namespace {

namespace fs = std::filesystem;
namespace echo = transcript::echo_direction;
using json = nlohmann::ordered_json;
using tamsu_dev::Args;
using tamsu_dev::fail;
using tamsu_dev::print;

// The caller's choice of T sets which numbers are accepted, and text that does not parse as T
// gives an empty optional.
template <typename T>
std::optional<T> number(const std::string& text) {
    T value{};
    if (!tamsu_dev::parse_number(text, value)) return std::nullopt;
    return value;
}

// An absent option and a malformed value both come back empty. Callers that must tell them apart,
// such as those with a default, test option() first.
template <typename T>
std::optional<T> number_option(const Args& args, std::string_view key) {
    const auto* v = tamsu_dev::option(args, key);
    return v ? number<T>(*v) : std::nullopt;
}

// Goes through text to keep the float's shortest form: 0.1f is written as 0.1, where a plain
// conversion to double would give 0.10000000149011612. The value has to be finite, since JSON has
// no number for NaN or infinity.
json f32(float v) { return json::parse(fmt::format("{}", v)); }

// Turns a session's manifest into the chunk offsets that the echo functions work on. The echo
// verbs that read a session and promote lines with --session all go through here.
std::expected<std::vector<echo::ChunkOffset>, std::string> session_chunks(const fs::path& dir) {
    auto manifest = records::load_manifest(dir);
    if (!manifest) return std::unexpected(manifest.error().message);
    return app_core::commands::finalize::chunk_offsets(*manifest);
}

// Reads both files, correlates their samples within max_lag and prints the peak.
int xcorr_cmd(const Args& args) {
    constexpr std::string_view usage = "usage: tamsu-dev xcorr A.wav B.wav --max-lag N [--min-rms X]";
    const auto pos = tamsu_dev::positionals(args, {"--max-lag", "--min-rms"});
    const auto max_lag = number_option<std::uint64_t>(args, "--max-lag");
    if (pos.size() != 2 || !max_lag) return fail(usage);
    std::optional<float> min_rms;
    // The assignment inside the condition is intended: without --min-rms the threshold stays empty
    // and is passed on that way, while a value that does not parse ends in the usage text.
    if (tamsu_dev::option(args, "--min-rms") && !(min_rms = number_option<float>(args, "--min-rms"))) return fail(usage);
    auto a = wav::read_wav_f32(pos[0]);
    if (!a) return fail(a.error().message());
    auto b = wav::read_wav_f32(pos[1]);
    if (!b) return fail(b.error().message());
    const auto peak = xcorr::gcc_phat(a->samples, b->samples, *max_lag, min_rms);
    // No peak is a valid result, printed as null and not reported as a failure.
    if (!peak) return print("null");
    return print(json{{"lag", peak->lag}, {"peak_ratio", f32(peak->peak_ratio)}}.dump());
}

// The four capture stamps may be left out and then stay empty in the record; only both lengths and
// the rate are required. The offset is computed from the options alone, without reading a session.
int echo_offset(const Args& args) {
    echo::ChunkOffset c;
    c.mic_host_ns = number_option<std::uint64_t>(args, "--mic-ns");
    c.system_host_ns = number_option<std::uint64_t>(args, "--system-ns");
    c.mic_samples = number_option<std::uint64_t>(args, "--mic-samples");
    c.system_samples = number_option<std::uint64_t>(args, "--system-samples");
    const auto mic_len = number_option<std::uint64_t>(args, "--mic-len");
    const auto sys_len = number_option<std::uint64_t>(args, "--system-len");
    const auto rate = number_option<std::uint32_t>(args, "--rate");
    if (!mic_len || !sys_len || !rate) return fail("usage: tamsu-dev echo offset --mic-len N --system-len N --rate R [--mic-ns N --system-ns N --mic-samples N --system-samples N]");
    return print(json{{"offset", echo::capture_stamp_offset(c, *mic_len, *sys_len, *rate)}}.dump());
}

int echo_cmd(const Args& args) {
    const auto pos = tamsu_dev::positionals(args, {"--mic-ns", "--system-ns", "--mic-samples", "--system-samples", "--mic-len",
                                                   "--system-len", "--rate", "--max-windows"});
    const std::string op = pos.empty() ? "" : pos[0];
    if (op == "offset" && pos.size() == 1) return echo_offset(args);
    // The counts include the operation itself: evidence has one operand, judge has the folder and
    // four times. Both need the session's chunks, so they are loaded once for the two.
    if ((op == "evidence" && pos.size() == 2) || (op == "judge" && pos.size() == 6)) {
        auto chunks = session_chunks(pos[1]);
        if (!chunks) return fail(chunks.error());
        if (op == "evidence") {
            // The default of 12 applies only when the option is absent. A malformed value leaves
            // windows empty and is refused below, so a typing error can't silently run with the
            // default.
            const auto windows = tamsu_dev::option(args, "--max-windows") ? number_option<std::uint32_t>(args, "--max-windows")
                                                                          : std::optional<std::uint32_t>(12);
            if (!windows) return fail("--max-windows takes a whole number");
            const auto e = echo::echo_evidence(pos[1], *chunks, *windows);
            return print(json{{"fraction", f32(e.fraction)}, {"windows", f32(e.windows)}}.dump());
        }
        std::uint32_t t[4];
        for (int i = 0; i < 4; ++i) {
            // Operands 2 to 5 land in t[0] to t[3]: microphone start and end, then system start
            // and end.
            const auto v = number<std::uint32_t>(pos[2 + i]);
            if (!v) return fail("times are whole milliseconds");
            t[i] = *v;
        }
        echo::DirectionCache judge(pos[1], *chunks);
        // The microphone line goes first and the flag at the end marks the system track. The times
        // 1000 2000 1200 2200 become a microphone line from 1000 to 2000 and a system line from
        // 1200 to 2200.
        const auto v = judge.judge_pair({"", t[0], t[1], false}, {"", t[2], t[3], true});
        // Indexed by the verdict's numeric value, so the names must follow the order of the
        // enumerators. A new verdict needs a name here, or the index runs past the array.
        const char* names[] = {"SystemFirst", "MicFirst", "Undecided"};
        return print(json{{"verdict", names[static_cast<int>(v)]}}.dump());
    }
    return fail("usage: tamsu-dev echo offset ... | evidence SESSION_DIR [--max-windows N] | judge SESSION_DIR MIC_START MIC_END SYS_START SYS_END");
}

int promote_coverage(const Args& args, const Args& pos) {
    const auto total = number_option<std::uint32_t>(args, "--total");
    // Here too the default, 10000 ms, is for an absent option only; a malformed --bridge gives the
    // usage text.
    const auto bridge = tamsu_dev::option(args, "--bridge") ? number_option<std::uint32_t>(args, "--bridge")
                                                             : std::optional<std::uint32_t>(10000);
    if (!total || !bridge) return fail("usage: tamsu-dev promote coverage --total MS [--bridge MS] START-END...");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    // Starts at 1 because pos[0] is the operation. With no spans given the loop is skipped and the
    // gaps are computed from an empty list.
    for (std::size_t i = 1; i < pos.size(); ++i) {
        // In 1000-2500 the dash is at index 4, so the start is the text before it, 1000, and the
        // end is the text from index 5, 2500. Without a dash the end stays empty and the span is
        // refused.
        const auto dash = pos[i].find('-');
        const auto a = number<std::uint32_t>(pos[i].substr(0, dash));
        const auto b = dash == std::string::npos ? std::nullopt : number<std::uint32_t>(pos[i].substr(dash + 1));
        if (!a || !b) return fail("a span is START-END in milliseconds: " + pos[i]);
        spans.emplace_back(*a, *b);
    }
    json out = json::array();
    // Two numbers in braces become a JSON array, so a gap from 1000 to 2500 is printed as
    // [1000,2500].
    for (const auto& g : echo::coverage_gaps(spans, *total, *bridge)) out.push_back({g.start_ms, g.end_ms});
    return print(out.dump());
}

// Runs the promotion steps over a live transcript file and prints their scores, along with how
// many lines survive the merge.
int promote_lines(const Args& args, const Args& pos) {
    auto read = recording::live_transcript::read_lines(pos[1]);
    if (!read) return fail(fmt::format("read live transcript: {}", read.error().message()));
    std::vector<transcript::LiveLine> lines;
    // Lines not marked final are dropped, so none of the scores below count them. The text is
    // moved out, which leaves the entries in read unfit for further use.
    for (auto& l : *read)
        if (l.final) lines.push_back({std::move(l.text), l.start_ms, l.end_ms, l.track == audio_engine::CaptureTrack::System});
    // Stays empty without --session, as the direction of an echo can be judged only with a session
    // folder at hand.
    std::optional<echo::DirectionCache> judge;
    if (const auto* session = tamsu_dev::option(args, "--session")) {
        auto chunks = session_chunks(*session);
        if (!chunks) return fail(chunks.error());
        judge.emplace(*session, std::move(*chunks));
    }
    const auto [bleed, examined] = transcript::promote::live_bleed_fraction(lines);
    const auto kept = transcript::promote::merge_tracks(lines, [&](const auto& m, const auto& s) {
        // Without a judge every pair the merge asks about is Undecided, so the kept count then
        // rests on the merge's own rules.
        return judge ? judge->judge_pair(m, s) : echo::PairVerdict::Undecided;
    });
    // The overlap is scored on the final lines and not on the merged ones in kept, of which only
    // the number is printed.
    return print(json{{"bleed", f32(bleed)},
                      {"examined", f32(examined)},
                      {"overlap", f32(transcript::promote::mic_system_overlap_score(lines))},
                      {"kept", kept.size()}}
                     .dump());
}

// Makes the promotion decision for a whole session, using the id stored in its manifest and not
// the folder's name.
int promote_gate(const Args& pos) {
    auto manifest = records::load_manifest(pos[1]);
    if (!manifest) return fail(manifest.error().message);
    const auto out = app_core::commands::finalize::promote_live_transcript(pos[1], *manifest, manifest->session_id);
    json gaps = json::array(), chunks = json::array();
    // A session that is not promoted is no error: it prints promoted as false with both arrays
    // empty. Only a manifest that can't be loaded makes the verb fail.
    if (out) {
        for (const auto& g : out->gaps) gaps.push_back({g.start_ms, g.end_ms});
        for (const auto& c : out->chunks)
            chunks.push_back({{"chunk_index", c.chunk_index}, {"start_offset_ms", c.start_offset_ms}, {"mic_path", c.mic_path},
                              {"system_path", c.system_path}, {"mic_is_aec", c.mic_is_aec}});
    }
    return print(json{{"promoted", out.has_value()}, {"gaps", gaps}, {"chunks", chunks}}.dump());
}

int promote_cmd(const Args& args) {
    // These options take values, and naming them keeps the values out of pos; otherwise the number
    // after --total would be read as a span in coverage.
    const auto pos = tamsu_dev::positionals(args, {"--total", "--bridge", "--session"});
    const std::string op = pos.empty() ? "" : pos[0];
    // Takes any number of operands, since spans may repeat. The other two operations check the
    // count first because they read pos[1].
    if (op == "coverage") return promote_coverage(args, pos);
    if (op == "lines" && pos.size() == 2) return promote_lines(args, pos);
    if (op == "gate" && pos.size() == 2) return promote_gate(pos);
    return fail("usage: tamsu-dev promote coverage --total MS [--bridge MS] START-END... | lines LIVE.jsonl [--session DIR] | gate SESSION_DIR");
}

}  // namespace

// Makes the three verbs known by name; each handler picks its own operation from the first
// operand, apart from xcorr, which has just one.
void tamsu_dev::register_echo(Registry& r) {
    r.add("xcorr", "xcorr A.wav B.wav --max-lag N [--min-rms X]  (GCC-PHAT delay of B against A)", xcorr_cmd);
    r.add("echo", "echo offset|evidence|judge ...  (which track heard a sound first)", echo_cmd);
    r.add("promote", "promote coverage|lines|gate ...  (live transcript promotion)", promote_cmd);
}
