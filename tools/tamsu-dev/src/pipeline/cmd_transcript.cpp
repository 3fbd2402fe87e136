// Transcript clean-up: the text functions, the hallucination filter, the energy gate, the
// cross-track de-duplication, the casing of live lines and the Markdown transcript.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "records/manifest_store.hpp"
#include "records/transcript.hpp"
#include "shared/areas.hpp"
#include "syncsafe/syncsafe.hpp"
#include "transcript/casing.hpp"
#include "transcript/dedup.hpp"
#include "transcript/energy_gate.hpp"
#include "transcript/hallucination.hpp"
#include "transcript/markdown.hpp"
#include "transcript/text.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using tamsu_dev::Args;
using tamsu_dev::fail;
using tamsu_dev::print;

// transcript_cmd prints this for an unknown operation and also for a known one with the wrong
// number of arguments.
constexpr std::string_view kUsage =
    "usage: tamsu-dev transcript normalize TEXT | similarity A B | backchannel TEXT | hallucination TEXT | mask TEXT | "
    "filter < TRANSCRIPT | window-levels MIC.wav SYS.wav | gate SESSION_DIR [--no-apply] | dedup SESSION_DIR | "
    "casing [--vocab TERM]... < LINES | markdown SESSION_DIR";

// A 32-bit level in its shortest decimal form.
json level(float v) { return json::parse(fmt::format("{}", v)); }
// A missing level becomes null, which a reader can tell from a level of 0. A present one goes
// through the float overload: 0.1f gives 0.1, where widening it to double would print
// 0.10000000149011612.
json level(const std::optional<float>& v) { return v ? level(*v) : json(nullptr); }
// The order of the input is kept, and an empty vector gives [] because the array is created
// explicitly.
json levels(const std::vector<float>& v) {
    json out = json::array();
    for (float x : v) out.push_back(level(x));
    return out;
}

// The record writes its own JSON text, which is parsed back so that it can be nested as an object
// and not as one long string. The json alias is the ordered kind, so the record's key order
// survives.
std::expected<json, std::string> transcript_json(const records::SessionTranscript& t) {
    auto text = t.to_json_pretty();
    if (!text) return std::unexpected(text.error());
    return json::parse(*text);
}

// A read error gets the path put in front, while a parse error is passed on as it came. Both
// arrive as plain strings, so a caller that must tell a missing file from a broken one has to
// check for the file itself, as markdown_cmd does.
std::expected<records::SessionTranscript, std::string> read_transcript(const fs::path& path) {
    auto bytes = syncsafe::read(path);
    if (!bytes) return std::unexpected(fmt::format("read {}: {}", path.string(), bytes.error().message()));
    return records::SessionTranscript::deserialize(*bytes);
}

json levels_json(const transcript::energy_gate::EnergyGateLevels& l) {
    return {{"speech_dbfs", level(l.speech_dbfs)},
            {"residue_dbfs", level(l.residue_dbfs)},
            {"threshold_dbfs", level(l.threshold_dbfs)},
            {"speech_windows", l.speech_windows},
            {"residue_windows", l.residue_windows}};
}

// pos[0] is the operation name, so the two files are pos[1] and pos[2]; transcript_cmd has already
// checked the count. When no levels can be measured the answer is null through print, not a
// failure.
int window_levels_cmd(const Args& pos) {
    namespace eg = transcript::energy_gate;
    const auto w = eg::measure_window_levels(pos[1], pos[2]);
    if (!w) return print("null");
    return print(json{{"speech", levels(w->speech)}, {"residue", levels(w->residue)},
                      {"levels", levels_json(eg::derive_levels(w->speech, w->residue))}}
                     .dump());
}

// Both lists are needed: pos gives the session folder and args still holds the flag. The flag is
// negative, so the call inverts it: without --no-apply the last argument is true. The output is
// the gate's report, not the transcript.
int gate_cmd(const Args& args, const Args& pos) {
    auto t = read_transcript(fs::path(pos[1]) / "transcript.json");
    if (!t) return fail(t.error());
    const auto report = transcript::energy_gate::gate_session(*t, pos[1], !tamsu_dev::has_flag(args, "--no-apply"));
    json segments = json::array();
    for (const auto& g : report.segments)
        segments.push_back({{"measured", g.measured}, {"peak_dbfs", level(g.peak_dbfs)}, {"chunk_index", g.chunk_index},
                            {"start_ms", g.start_ms}, {"end_ms", g.end_ms}, {"kept", g.kept}});
    return print(json{{"segments", segments}, {"levels", levels_json(report.levels)}, {"dropped", report.dropped}}.dump());
}

// De-duplication starts from transcript.json with the default configuration, and the resulting
// transcript is printed beside the counts. Failure to turn it into JSON is reported separately
// from failure of the de-duplication.
int dedup_cmd(const Args& pos) {
    auto t = read_transcript(fs::path(pos[1]) / "transcript.json");
    if (!t) return fail(t.error());
    auto outcome = transcript::dedup::dedup_session(*t, pos[1], transcript::dedup::DedupConfig{});
    if (!outcome) return fail(outcome.error().message());
    auto tj = transcript_json(outcome->transcript);
    if (!tj) return fail(tj.error());
    return print(json{{"dropped", outcome->dropped}, {"kept", outcome->kept}, {"trimmed", outcome->trimmed}, {"transcript", *tj}}
                     .dump());
}

int filter_cmd() {
    auto t = records::SessionTranscript::deserialize(tamsu_dev::read_stdin());
    if (!t) return fail(t.error());
    // The filter edits the transcript in place and returns what it removed, so it has to run
    // before the transcript is turned into JSON.
    const auto removed = transcript::filter_hallucinations(*t);
    auto tj = transcript_json(*t);
    if (!tj) return fail(tj.error());
    return print(json{{"removed", removed}, {"transcript", *tj}}.dump());
}

int casing_cmd(const Args& args) {
    std::vector<std::string> vocabulary;
    // This walks the raw arguments because --vocab may be repeated. With "casing --vocab A --vocab
    // B", i = 1 takes A and steps over it, then i = 3 takes B. The i + 1 bound means a trailing
    // --vocab without a value is ignored and never reads past the end.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--vocab") vocabulary.push_back(args[++i]);
    // The vocabulary state is built once, and the same object goes into the call for each line, in
    // input order.
    auto state = transcript::casing::build_vocabulary(vocabulary);
    std::istringstream in(tamsu_dev::read_stdin());
    std::string out;
    // Every line gets a newline, so a last line that came without one gains it. Empty input prints
    // nothing.
    for (std::string line; std::getline(in, line);) out += transcript::casing::fix_casing(state, line) + "\n";
    std::cout << out;
    return 0;
}

// Chunk offsets and speaker names come from the manifest, as every rendering of a session does.
int markdown_cmd(const Args& pos) {
    const fs::path dir = pos[1];
    auto t = read_transcript(dir / "transcript.dedup.json");
    // The de-duplicated transcript is preferred, and transcript.json is used only when that file
    // is absent. If it exists but cannot be read, the command stops, because falling back would
    // quietly render the version with duplicates.
    if (!t && fs::exists(dir / "transcript.dedup.json")) return fail(t.error());
    if (!t) t = read_transcript(dir / "transcript.json");
    if (!t) return fail(t.error());
    auto manifest = records::load_manifest(dir);
    if (!manifest) return fail(manifest.error().message);
    std::unordered_map<std::uint32_t, std::uint32_t> offsets;
    for (const auto& c : manifest->chunks) {
        // A chunk that starts 90 seconds after the session was created gets an offset of 90000 ms.
        // One stamped earlier than the session gets 0. The upper limit of 604800 seconds, seven
        // days, makes at most 604800000 ms, which fits the 32-bit value; without it the cast could
        // wrap.
        const std::int64_t seconds = std::clamp<std::int64_t>(c.started_at_unix_seconds - manifest->created_at_unix_seconds, 0, 604800);
        offsets[c.index] = static_cast<std::uint32_t>(seconds * 1000);
    }
    std::cout << transcript::render_markdown(*t, offsets, records::speaker_name_map(*manifest));
    return 0;
}

// The values of --vocab are kept out of pos, so casing still counts as one positional however many
// terms are given.
int transcript_cmd(const Args& args) {
    const auto pos = tamsu_dev::positionals(args, {"--vocab"});
    const std::string op = pos.empty() ? "" : pos[0];
    // Dumping through json adds the quotes and escapes, so the masked text is printed as a JSON
    // string.
    const auto str = [](const std::string& s) { return json(s).dump(); };
    // Each branch tests the number of arguments together with the name. The helpers index pos
    // without checking again, so a new operation needs its count here as well.
    if (op == "normalize" && pos.size() == 2)
        return print(json{{"text", transcript::normalize_text(pos[1])},
                          {"phrase", transcript::normalize_phrase(pos[1])},
                          {"word", transcript::normalize_word(pos[1])}}
                         .dump());
    // The score is printed as a bare JSON number, through the same short float form as the levels.
    if (op == "similarity" && pos.size() == 3) return print(level(transcript::word_similarity(pos[1], pos[2])).dump());
    if (op == "backchannel" && pos.size() == 2)
        return print(json{{"backchannel_only", transcript::backchannel::is_backchannel_only(pos[1])},
                          {"leading", transcript::backchannel::strip_leading_fillers(pos[1])},
                          {"inline", transcript::backchannel::strip_inline_fillers(pos[1])}}
                         .dump());
    if (op == "hallucination" && pos.size() == 2) return print(json(transcript::is_hallucination_phrase(pos[1])).dump());
    if (op == "mask" && pos.size() == 2) return print(str(transcript::profanity::mask_text(pos[1])));
    if (op == "filter" && pos.size() == 1) return filter_cmd();
    if (op == "window-levels" && pos.size() == 3) return window_levels_cmd(pos);
    if (op == "gate" && pos.size() == 2) return gate_cmd(args, pos);
    if (op == "dedup" && pos.size() == 2) return dedup_cmd(pos);
    // casing_cmd gets args and not pos, since the --vocab values are missing from pos.
    if (op == "casing" && pos.size() == 1) return casing_cmd(args);
    if (op == "markdown" && pos.size() == 2) return markdown_cmd(pos);
    return fail(kUsage);
}

}  // namespace

void tamsu_dev::register_transcript(Registry& r) {
    r.add("transcript",
        "transcript normalize|similarity|backchannel|hallucination|mask|filter|window-levels|gate|"
        "dedup|casing|markdown ...  (transcript clean-up)",
        transcript_cmd);
}
