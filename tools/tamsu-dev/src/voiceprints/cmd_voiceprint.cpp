// Voiceprints: filter-bank features, embeddings, WAV windows, the clustering helpers, the diarization
// pipeline adapter, segment embeddings of a session and sample selection; the generated test network.
#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <sstream>

#include "app_core/commands/voiceprints/segments.hpp"
#include "records/manifest_parts.hpp"
#include "records/transcript.hpp"
#include "shared/areas.hpp"
#include "testing/onnx/voiceprint_model.hpp"
#include "voiceprints/audio_input.hpp"
#include "voiceprints/clustering.hpp"
#include "voiceprints/fbank.hpp"
#include "voiceprints/model.hpp"
#include "voiceprints/voiceprint_store.hpp"

namespace {

namespace fs = std::filesystem;
using tamsu_dev::Args;
using tamsu_dev::fail;
using tamsu_dev::parse_number;
using tamsu_dev::print;
using json = nlohmann::ordered_json;

// Exposes the steps of voiceprint processing one at a time, so each can be run on a WAV file, on
// JSON from standard input or on a session folder, with the result printed as JSON. voiceprint_cmd
// picks the step by the first positional and passes the stored-voiceprint verbs on to
// run_voiceprint_store. The helpers return std::expected with a plain string as the error, which
// the handlers give straight to fail. Nothing is kept between runs: the clustering verbs need all
// their vectors and labels in the one JSON object they read. A separate command writes a generated
// model file.
constexpr const char* USAGE =
    "usage: tamsu-dev voiceprint fbank IN.wav | embed IN.wav [--start-ms S --max-ms M] | read-wav FILE START_MS END_MS MAX_MS"
    " | kmeans K | estimate | centroids K | merge-by-reference [--threshold T] | threshold | diarize IN.wav"
    " | segments SESSION_DIR --side mic|system [--embed] | pick BUDGET_MS";

// The whole file (or a window of it) as 16 kHz mono 16-bit samples.
std::expected<std::vector<std::int16_t>, std::string> wav_window(const std::string& path, std::uint32_t start_ms,
                                                                 std::uint32_t max_ms) {
    // The end is summed in 64 bits and then capped, because with no limit given max_ms is already
    // the largest 32-bit value. A start of 1000 plus 4294967295 would wrap to 999 in 32 bits and
    // end before it began; here it stays at 4294967295.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{start_ms} + max_ms, std::numeric_limits<std::uint32_t>::max());
    auto pcm = voiceprints::read_wav(path, start_ms, static_cast<std::uint32_t>(end), max_ms);
    if (!pcm) return std::unexpected(pcm.error().message());
    // The error type of pcm differs from the one returned, so pcm cannot be returned as it is;
    // moving the vector out avoids copying the samples.
    return std::move(*pcm);
}

// Parses with exceptions turned off, so malformed or empty input comes back as a discarded value
// and becomes an error string. Any valid JSON passes, whatever its shape; the callers check the
// shape inside their own try blocks.
std::expected<json, std::string> stdin_json() {
    const auto parsed = json::parse(tamsu_dev::read_stdin(), nullptr, false);
    if (parsed.is_discarded()) return std::unexpected(std::string("standard input is not JSON"));
    return parsed;
}

// Opens in binary mode so the bytes arrive without newline translation. An empty file is not an
// error here and gives an empty string.
std::expected<std::string, std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Serves four verbs from one input object. Keys that are missing count as empty arrays, so a verb
// needs only the ones it uses: kmeans and estimate read just the embeddings. Standard input is
// read before the cluster count is checked.
int clustering_cmd(const std::string& verb, const Args& pos, const Args& args) {
    auto in = stdin_json();
    if (!in) return fail(in.error());
    std::vector<voiceprints::Embedding> embeddings;
    std::vector<std::uint32_t> labels;
    std::vector<voiceprints::ReferenceVoice> refs;
    // The JSON library throws when a value has the wrong type or a reference lacks its id or
    // vector, and also when the input is not an object. One handler turns all of these into a
    // single "bad input" message.
    try {
        embeddings = in->value("embeddings", json::array()).get<std::vector<voiceprints::Embedding>>();
        labels = in->value("labels", json::array()).get<std::vector<std::uint32_t>>();
        for (const auto& r : in->value("references", json::array()))
            refs.push_back({r.at("id").get<std::uint32_t>(), r.at("vector").get<voiceprints::Embedding>()});
    } catch (const json::exception& e) {
        return fail(std::string("bad input: ") + e.what());
    }
    std::size_t k = 0;
    // Only these two verbs take a count, as in `kmeans 3`; for the others k stays 0 and is not
    // used.
    if ((verb == "kmeans" || verb == "centroids") && (pos.size() != 2 || !parse_number(pos[1], k))) return fail(USAGE);
    if (verb == "kmeans") return print(json{{"labels", voiceprints::kmeans(embeddings, k)}}.dump());
    if (verb == "estimate") return print(json{{"clusters", voiceprints::estimate_clusters(embeddings)}}.dump());
    if (verb == "centroids") {
        // Labels and embeddings are paired by position, so lists of unequal length are refused
        // before the library sees them.
        if (labels.size() != embeddings.size()) return fail("labels and embeddings differ in number");
        // Each label must name one of the k clusters, counted from 0. With k = 2, labels 0 and 1
        // pass and label 2 is refused.
        for (auto l : labels)
            if (l >= k) return fail("label " + std::to_string(l) + " is not below k");
        return print(json{{"centroids", voiceprints::centroids(embeddings, labels, k)}}.dump());
    }
    // merge-by-reference
    if (labels.size() != embeddings.size()) return fail("labels and embeddings differ in number");
    // The library's own threshold applies unless `--threshold` replaces it. A value that does not
    // parse stops the command, so a typing error cannot silently bring back the default.
    float threshold = voiceprints::match_threshold();
    if (const auto* t = tamsu_dev::option(args, "--threshold"); t && !parse_number(*t, threshold))
        return fail("--threshold is not a number");
    return print(json{{"labels", voiceprints::merge_by_reference(labels, embeddings, refs, threshold)}}.dump());
}

// Has two modes. Without `--embed` it needs only transcript.json and lists the segment references
// of one side. With it, manifest.json and the model are needed as well, and the references printed
// are those segment_embeddings returned with its vectors.
int segments_cmd(const Args& pos, const Args& args) {
    const auto* side = tamsu_dev::option(args, "--side");
    if (pos.size() != 2 || !side || (*side != "mic" && *side != "system")) return fail(USAGE);
    const fs::path dir = pos[1];
    const bool mic = *side == "mic";
    auto transcript_text = read_text(dir / "transcript.json");
    if (!transcript_text) return fail(transcript_text.error());
    auto transcript = records::SessionTranscript::deserialize(*transcript_text);
    if (!transcript) return fail("transcript.json: " + transcript.error());
    json refs = json::array();
    // Writes a reference as a bare triple in the order chunk, track, segment, so chunk 4, track 0,
    // segment 2 prints as [4,0,2].
    const auto to_json = [](const app_core::commands::voiceprints::SegmentRef& r) {
        return json::array({r.chunk, r.track, r.segment});
    };
    // Returning here keeps the plain listing usable when there is no manifest or model.
    if (!tamsu_dev::has_flag(args, "--embed")) {
        for (const auto& r : app_core::commands::voiceprints::segment_refs(transcript->chunks, mic)) refs.push_back(to_json(r));
        return print(json{{"refs", refs}}.dump());
    }
    auto manifest_text = read_text(dir / "manifest.json");
    if (!manifest_text) return fail(manifest_text.error());
    // Only the chunk entries are read; the rest of the manifest does not matter here.
    const auto manifest_json = json::parse(*manifest_text, nullptr, false);
    // The object check has to come before value() below, which throws on any other kind of JSON.
    // Text that did not parse is caught by the same test.
    if (manifest_json.is_discarded() || !manifest_json.is_object()) return fail("manifest.json: not a JSON object");
    // The chunk list is turned back into text because deserialize takes a string. A manifest
    // without the key is treated as having an empty list.
    auto chunks = records::ChunkManifest::deserialize(manifest_json.value("chunks", json::array()).dump());
    if (!chunks) return fail("manifest.json: " + chunks.error());
    auto model = voiceprints::load_model();
    if (!model) return fail(model.error().message());
    const auto result = app_core::commands::voiceprints::segment_embeddings(*model, transcript->chunks, *chunks, dir, mic);
    for (const auto& r : result.refs) refs.push_back(to_json(r));
    json embeddings = json::array();
    for (const auto& e : result.embeddings) embeddings.push_back(json{{"ref", e.ref}, {"embedding", e.embedding}});
    return print(json{{"refs", refs}, {"embeddings", embeddings}}.dump());
}

// The store verbs are tested first and receive the untouched args, since they split them again
// with their own list of options. Each remaining verb checks its number of positionals, and
// whatever matches nothing ends at the usage text.
int voiceprint_cmd(const Args& args) {
    const auto pos = tamsu_dev::positionals(args, {"--start-ms", "--max-ms", "--threshold", "--side"});
    const std::string verb = pos.empty() ? "" : pos[0];
    if (tamsu_dev::is_voiceprint_store_verb(verb)) return tamsu_dev::run_voiceprint_store(args);
    if (verb == "fbank" && pos.size() == 2) {
        auto pcm = wav_window(pos[1], 0, std::numeric_limits<std::uint32_t>::max());
        if (!pcm) return fail(pcm.error());
        // The samples become floats but keep their 16-bit scale: 16384 stays 16384.0. The diarize
        // verb scales its samples instead, so the two buffers are not interchangeable.
        const std::vector<float> samples(pcm->begin(), pcm->end());
        const auto f = voiceprints::fbank(samples);
        json rows = json::array();
        // The values lie in one flat array, frame after frame. Row t covers t * FBANK_BINS up to,
        // but not including, (t + 1) * FBANK_BINS, so row 0 starts at 0 and row 1 where row 0
        // stops.
        for (std::size_t t = 0; t < f.frames; ++t)
            rows.push_back(std::vector<float>(f.values.begin() + static_cast<std::ptrdiff_t>(t * voiceprints::FBANK_BINS),
                                              f.values.begin() + static_cast<std::ptrdiff_t>((t + 1) * voiceprints::FBANK_BINS)));
        return print(json{{"frames", f.frames}, {"rows", rows}}.dump());
    }
    if (verb == "embed" && pos.size() == 2) {
        // The defaults select the whole file. `--start-ms 2000 --max-ms 3000` asks for the stretch
        // from 2000 to 5000 ms.
        std::uint32_t start = 0, max = std::numeric_limits<std::uint32_t>::max();
        if (const auto* s = tamsu_dev::option(args, "--start-ms"); s && !parse_number(*s, start)) return fail(USAGE);
        if (const auto* m = tamsu_dev::option(args, "--max-ms"); m && !parse_number(*m, max)) return fail(USAGE);
        auto pcm = wav_window(pos[1], start, max);
        if (!pcm) return fail(pcm.error());
        // The model is loaded only once the audio has been read, so an unreadable file is reported
        // without that work.
        auto model = voiceprints::load_model();
        if (!model) return fail(model.error().message());
        auto e = voiceprints::encode_pcm(*model, *pcm);
        if (!e) return fail(e.error().message());
        return print(json{{"embedding", *e}}.dump());
    }
    if (verb == "read-wav" && pos.size() == 5) {
        // Start, end and maximum length come from positionals 2 to 4 and go to read_wav unchanged.
        // Unlike wav_window, this lets the end and the maximum disagree, as in `0 5000 2000`.
        std::uint32_t t[3];
        for (int i = 0; i < 3; ++i)
            if (!parse_number(pos[static_cast<std::size_t>(i) + 2], t[i])) return fail(USAGE);
        auto pcm = voiceprints::read_wav(pos[1], t[0], t[1], t[2]);
        if (!pcm) return fail(pcm.error().message());
        return print(json{{"samples", *pcm}}.dump());
    }
    if (verb == "kmeans" || verb == "estimate" || verb == "centroids" || verb == "merge-by-reference")
        return clustering_cmd(verb, pos, args);
    if (verb == "threshold") return print(json{{"threshold", voiceprints::match_threshold()}}.dump());
    if (verb == "diarize" && pos.size() == 2) {
        auto pcm = wav_window(pos[1], 0, std::numeric_limits<std::uint32_t>::max());
        if (!pcm) return fail(pcm.error());
        std::vector<float> samples;
        samples.reserve(pcm->size());
        // Dividing by 32768 maps the 16-bit range onto -1 up to just below 1: -32768 becomes -1.0
        // and 16384 becomes 0.5.
        for (auto s : *pcm) samples.push_back(static_cast<float>(s) / 32768.0f);
        auto turns = voiceprints::diarize_with_pipeline(samples);
        if (!turns) return fail(turns.error());
        json out = json::array();
        for (const auto& t : *turns) out.push_back(json{{"speaker", t.speaker}, {"start", t.start}, {"end", t.end}});
        return print(json{{"turns", out}}.dump());
    }
    if (verb == "segments") return segments_cmd(pos, args);
    if (verb == "pick" && pos.size() == 2) {
        std::uint32_t budget = 0;
        // The budget is checked before standard input is read, so a wrong argument fails at once
        // and does not wait for input.
        if (!parse_number(pos[1], budget)) return fail(USAGE);
        auto in = stdin_json();
        if (!in) return fail(in.error());
        std::vector<app_core::commands::voiceprints::SampleCandidate> candidates;
        // Every candidate needs both a weight and a duration_ms; a missing key or wrong type
        // throws and is reported as bad input.
        try {
            for (const auto& c : *in) candidates.push_back({c.at("weight").get<float>(), c.at("duration_ms").get<std::uint32_t>()});
        } catch (const json::exception& e) {
            return fail(std::string("bad input: ") + e.what());
        }
        json picks = json::array();
        for (const auto& p : app_core::commands::voiceprints::pick_sample_segments(candidates, budget))
            picks.push_back(json{{"index", p.index}, {"ms", p.ms}});
        return print(json{{"picks", picks}}.dump());
    }
    return fail(USAGE);
}

}  // namespace

// `tamsu-dev test-model voiceprint DIR [--rows N]`: model.onnx giving N rows of 256 values.
int test_model_voiceprint(const Args& args) {
    const auto pos = tamsu_dev::positionals(args, {"--rows"});
    if (pos.size() != 2) return fail("usage: tamsu-dev test-model voiceprint DIR [--rows N]");
    testing_support::onnx::voiceprint::ModelSpec spec;
    // Without `--rows` the spec keeps its own default, and the row count printed at the end is
    // taken from the spec, so it shows the value in use.
    if (const auto* r = tamsu_dev::option(args, "--rows"); r && !parse_number(*r, spec.rows)) return fail("--rows is not a number");
    std::error_code ec;
    fs::create_directories(pos[1], ec);
    const auto file = fs::path(pos[1]) / "model.onnx";
    if (auto w = testing_support::onnx::voiceprint::write_model(file, spec); !w) return fail(w.error());
    return print(json{{"file", file.string()}, {"rows", spec.rows}, {"width", spec.width}}.dump());
}

void tamsu_dev::register_voiceprint(Registry& r) {
    // The help also names the stored-voiceprint verbs, because they are reached through this same
    // command.
    r.add("voiceprint",
        "voiceprint fbank | embed | read-wav | kmeans | estimate | centroids | merge-by-reference | threshold | diarize | segments | pick"
        " | list | delete | rename | enroll | match | rematch-all",
        voiceprint_cmd);
}
