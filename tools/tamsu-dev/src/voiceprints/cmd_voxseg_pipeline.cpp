// Diarization after inference: pipeline build and run, PLDA, AHC, post-inference and speaker turns.
#include <nlohmann/json.hpp>

#include <charconv>
#include <functional>
#include <map>
#include <type_traits>
#include <cmath>
#include <limits>

#include "wav/wav_io.hpp"
#include "voiceprints/voxseg_pipeline.hpp"
#include "voxseg/clustering/ahc.hpp"
#include "voxseg/clustering/plda.hpp"
#include "voxseg/pipeline/pipeline.hpp"
#include "voxseg/pipeline/post_inference.hpp"
#include "voxseg/segment.hpp"

namespace tamsu_dev {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Command-line access to the diarization stages that follow inference, each verb runnable alone.
// voxseg_pipeline_cmd picks a verb by name and positional count; its handler checks options, then
// reads a directory, a WAV file or JSON on standard input, calls the voxseg library and prints one
// line of JSON. The *_from helpers turn text and JSON into checked library types, and the *_json
// helpers write them back. Errors travel as std::expected strings up to the handler, which passes
// them to fail. Nothing is kept between calls except the constant tables.
const char* const PROVIDERS[] = {"cpu", "coreml", "coreml-fast", "cuda", "cuda-fast", "migraphx"};

// The position of the name in PROVIDERS is cast straight to the enum, so the table must keep the
// order of the ExecutionProvider values: "coreml-fast" is found at index 2 and becomes the
// provider numbered 2. A new provider needs its name in the table and a larger loop bound here.
std::expected<voxseg::ExecutionProvider, std::string> provider_from(const std::string& name) {
    for (std::uint8_t i = 0; i < 6; ++i)
        if (name == PROVIDERS[i]) return static_cast<voxseg::ExecutionProvider>(i);
    return std::unexpected("unknown execution provider: " + name);
}

// The parameter what names the option in the error text, so one helper serves --threshold, --step,
// --duration and GAP.
std::expected<double, std::string> number_from(const std::string& text, const std::string& what) {
    double v = 0;
    if (!parse_number(text, v)) return std::unexpected("not a number for " + what + ": " + text);
    return v;
}

// Sets one run option from JSON; false when the value has the wrong type.
using OptionSetter = std::function<bool(voxseg::RunOptions&, const json&)>;

// Builds a setter for one member of RunOptions. T is deduced from the member pointer, so the type
// check follows the field's declared type and the table in options_from needs no type names.
template <typename T>
OptionSetter field(T voxseg::RunOptions::*member) {
    return [member](voxseg::RunOptions& o, const json& v) {
        // Counts accept only non-negative JSON integers: 3 passes, while -3 and 3.0 are refused
        // instead of being converted.
        if constexpr (std::is_same_v<T, std::uint64_t>) {
            if (!v.is_number_unsigned()) return false;
        } else if constexpr (std::is_same_v<T, std::optional<float>>) {
            // An optional field can be switched off with null, which differs from leaving it out
            // of the object: leaving it out keeps the default.
            if (!v.is_null() && !v.is_number()) return false;
            o.*member = v.is_null() ? std::nullopt : std::optional<float>(v.get<float>());
            return true;
        } else {
            if (!v.is_number()) return false;
        }
        // Optional fields have already returned above, but this statement is still compiled for
        // them; the constexpr test keeps the plain conversion from being instantiated for that
        // type.
        if constexpr (!std::is_same_v<T, std::optional<float>>) o.*member = v.get<T>();
        return true;
    };
}

// Run options from a JSON object of the fields to change; unknown fields are refused.
std::expected<voxseg::RunOptions, std::string> options_from(const Args& args) {
    using O = voxseg::RunOptions;
    // Built once, on the first call. An option can be set from the command line only if it has an
    // entry here, since any other key is refused below.
    static const std::map<std::string, OptionSetter> fields{
        {"selection_tolerance", field(&O::selection_tolerance)},
        {"min_on_frames", field(&O::min_on_frames)},
        {"min_off_frames", field(&O::min_off_frames)},
        {"pad_onset_frames", field(&O::pad_onset_frames)},
        {"pad_offset_frames", field(&O::pad_offset_frames)},
        {"onset", field(&O::onset)},
        {"offset", field(&O::offset)},
        {"ahc_threshold", field(&O::ahc_threshold)},
        {"fa", field(&O::fa)},
        {"fb", field(&O::fb)},
        {"max_iters", field(&O::max_iters)},
        {"epsilon", field(&O::epsilon)},
        {"init_smoothing", field(&O::init_smoothing)},
        {"prior_floor", field(&O::prior_floor)},
        {"merge_gap", field(&O::merge_gap)},
    };
    voxseg::RunOptions o;
    const std::string* text = option(args, "--options");
    if (!text) return o;
    // Parsing with exceptions off yields a discarded value for malformed text. That value is not
    // an object, so a syntax error and a wrong top-level type end in the same message.
    const auto j = json::parse(*text, nullptr, false);
    if (!j.is_object()) return std::unexpected("--options must be a JSON object");
    // Fields are applied one at a time to a local copy. The first bad one returns an error, so the
    // caller never sees half-applied options.
    for (const auto& [key, v] : j.items()) {
        const auto it = fields.find(key);
        if (it == fields.end()) return std::unexpected("unknown option: " + key);
        if (!it->second(o, v)) return std::unexpected("bad value for option " + key);
    }
    return o;
}

// JSON numbers, with null standing for NaN (JSON has none).
json value(float v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Reads back what value() writes. Infinities are written as null too, so they return as NaN and
// not as infinities.
std::expected<float, std::string> float_of(const json& v) {
    if (v.is_null()) return std::numeric_limits<float>::quiet_NaN();
    if (!v.is_number()) return std::unexpected("values must be numbers or null");
    return v.get<float>();
}

// Flattens the rows into one row-major vector: [[1,2],[3,4],[5,null]] gives rows 3, cols 2 and
// data 1,2,3,4,5,NaN. An empty array is accepted as 0 x 0. Input that failed to parse arrives here
// as a discarded value and is refused by the array check.
std::expected<voxseg::Array2, std::string> array2_from(const json& j, const char* what) {
    if (!j.is_array()) return std::unexpected(std::string(what) + " must be a JSON array of rows");
    voxseg::Array2 a;
    a.rows = j.size();
    // The first row sets the width for the rest. If the first element is not an array the width is
    // 0 for the moment, and the loop then refuses that element.
    a.cols = j.empty() || !j[0].is_array() ? 0 : j[0].size();
    for (const auto& row : j) {
        if (!row.is_array() || row.size() != a.cols) return std::unexpected(std::string(what) + ": rows must be arrays of one length");
        for (const auto& v : row) {
            auto f = float_of(v);
            if (!f) return std::unexpected(f.error());
            a.data.push_back(*f);
        }
    }
    return a;
}

// Reads each matrix with array2_from and appends its values, so the last index varies fastest. Two
// 3 x 2 matrices give d0 2, d1 3, d2 2 and 12 values.
std::expected<voxseg::Array3, std::string> array3_from(const json& j, const char* what) {
    if (!j.is_array()) return std::unexpected(std::string(what) + " must be a JSON array");
    voxseg::Array3 a;
    a.d0 = j.size();
    for (const auto& m : j) {
        auto rows = array2_from(m, what);
        if (!rows) return std::unexpected(rows.error());
        // Comparing addresses picks out the first matrix, which sets the shape. This must come
        // before the comparison on the next line, which would otherwise test against sizes not yet
        // taken from the input.
        if (&m == &j[0]) a.d1 = rows->rows, a.d2 = rows->cols;
        if (rows->rows != a.d1 || rows->cols != a.d2) return std::unexpected(std::string(what) + ": matrices must share one shape");
        a.data.insert(a.data.end(), rows->data.begin(), rows->data.end());
    }
    return a;
}

// Non-finite values come out as null, so array2_from can read the result again.
json rows_json(const voxseg::Array2& a) {
    json out = json::array();
    for (std::size_t r = 0; r < a.rows; ++r) {
        json row = json::array();
        for (float v : a.row(r)) row.push_back(value(v));
        out.push_back(row);
    }
    return out;
}

json array3_json(const voxseg::Array3& a) {
    json out = json::array();
    for (std::size_t i = 0; i < a.d0; ++i) {
        json m = json::array();
        for (std::size_t j = 0; j < a.d1; ++j) {
            json row = json::array();
            for (float v : a.row(i, j)) row.push_back(value(v));
            m.push_back(row);
        }
        out.push_back(m);
    }
    return out;
}

// Cuts the flat data into rows by offset: with 3 columns, row 2 covers elements 6 to 8. The casts
// are there because iterator offsets are signed.
json hard_json(const voxseg::Array2I& h) {
    json out = json::array();
    for (std::size_t r = 0; r < h.rows; ++r)
        out.push_back(std::vector<std::int32_t>(h.data.begin() + static_cast<std::ptrdiff_t>(r * h.cols),
                                                h.data.begin() + static_cast<std::ptrdiff_t>((r + 1) * h.cols)));
    return out;
}

// Uses the same keys that segments_from requires, so the output of the segments verb can be piped
// straight into merge.
json segments_json(const std::vector<voxseg::segment::SpeakerSegment>& segments) {
    json out = json::array();
    for (const auto& s : segments) out.push_back({{"speaker", s.speaker}, {"start", s.start}, {"end", s.end}});
    return out;
}

// One malformed turn refuses the whole list. Integer times are accepted and converted to double,
// and extra keys are ignored.
std::expected<std::vector<voxseg::segment::SpeakerSegment>, std::string> segments_from(const json& j) {
    if (!j.is_array()) return std::unexpected("turns must be a JSON array of {speaker, start, end}");
    std::vector<voxseg::segment::SpeakerSegment> out;
    for (const auto& s : j) {
        // Each contains test has to precede the lookup of its key, because operator[] on a const
        // JSON object must not be given a missing key.
        if (!s.is_object() || !s.contains("speaker") || !s["speaker"].is_string() || !s.contains("start") ||
            !s["start"].is_number() || !s.contains("end") || !s["end"].is_number())
            return std::unexpected("turns must be a JSON array of {speaker, start, end}");
        out.push_back({s["speaker"].get<std::string>(), s["start"].get<double>(), s["end"].get<double>()});
    }
    return out;
}

// The directory must hold both ONNX models under exactly these names. It is also passed on itself
// as the third value.
voxseg::PipelineConfig config_in(const std::string& dir, voxseg::ExecutionProvider provider) {
    return {fs::path(dir) / "segmentation-3.0.onnx", fs::path(dir) / "wespeaker-voxceleb-resnet34.onnx", dir, std::nullopt,
            provider};
}

// Creates the pipeline and drops it again, so the printed {} means only that creation succeeded
// with that provider. Without --provider it uses cpu.
int build_cmd(const Args& args, const std::string& dir) {
    auto provider = provider_from(option(args, "--provider") ? *option(args, "--provider") : "cpu");
    if (!provider) return fail(provider.error());
    auto p = voxseg::pipeline::Pipeline::create(config_in(dir, *provider));
    if (!p) return fail(p.error().message());
    return print("{}");
}

// Options are checked before the audio is read and the models are loaded, so a mistyped option
// fails at once. The provider is fixed to the CPU here; only build takes --provider.
int run_cmd(const Args& args, const std::string& dir, const std::string& wav) {
    auto options = options_from(args);
    if (!options) return fail(options.error());
    auto audio = wav::read_wav_f32(wav);
    if (!audio) return fail(audio.error().message());
    // Audio at another rate is refused, not resampled, so the caller has to convert it first.
    if (audio->sample_rate != 16000)
        return fail("diarization expects 16 kHz audio; got " + std::to_string(audio->sample_rate) + " Hz (" + wav + ")");
    auto p = voxseg::pipeline::Pipeline::create(config_in(dir, voxseg::ExecutionProvider::Cpu));
    if (!p) return fail(p.error().message());
    voxseg::pipeline::RunTimings timings;
    auto r = p->run(audio->samples, "session", *options, &timings);
    if (!r) return fail(r.error().message());
    return print(json{{"segments", segments_json(r->segments)},
                      {"hard_clusters", hard_json(r->hard_clusters)},
                      {"speakers", r->activations.cols},
                      {"inference_ms", timings.inference_ms},
                      {"post_ms", timings.post_ms}}
                     .dump());
}

// Prints psi as it is and rebuilds tr from flat row-major storage into nested rows.
int plda_cmd(const std::string& dir) {
    auto p = voxseg::clustering::plda::Plda::load(dir);
    if (!p) return fail(p.error());
    json tr = json::array();
    for (std::size_t r = 0; r < p->tr().rows; ++r)
        tr.push_back(std::vector<double>(p->tr().data.begin() + static_cast<std::ptrdiff_t>(r * p->tr().cols),
                                         p->tr().data.begin() + static_cast<std::ptrdiff_t>((r + 1) * p->tr().cols)));
    return print(json{{"psi", p->psi()}, {"tr", tr}}.dump());
}

// The threshold defaults to 0.6 and is parsed before standard input is read, so a bad value fails
// without waiting for data. It is parsed as a double and narrowed to float for the clustering
// call.
int ahc_cmd(const Args& args) {
    const std::string* t = option(args, "--threshold");
    auto threshold = number_from(t ? *t : "0.6", "--threshold");
    if (!threshold) return fail(threshold.error());
    auto rows = array2_from(json::parse(read_stdin(), nullptr, false), "rows");
    if (!rows) return fail(rows.error());
    return print(json(voxseg::clustering::ahc::cluster(*rows, static_cast<float>(*threshold))).dump());
}

// Replays the stage after inference from saved output, so no ONNX model is loaded; DIR is needed
// only for the PLDA data. Shapes are checked here before the arrays are handed to the library.
int post_cmd(const Args& args, const std::string& dir) {
    auto options = options_from(args);
    if (!options) return fail(options.error());
    const auto in = json::parse(read_stdin(), nullptr, false);
    if (!in.is_object() || !in.contains("chunk_start_frames") || !in.contains("num_frames") || !in.contains("segmentations") ||
        !in.contains("embeddings"))
        return fail("the inference output must be an object with chunk_start_frames, num_frames, segmentations, embeddings");
    voxseg::pipeline::InferenceOutput out;
    // Unsigned JSON numbers are required because both fields are read as 64-bit unsigned values; a
    // negative or fractional frame number is refused.
    if (!in["chunk_start_frames"].is_array() || !in["num_frames"].is_number_unsigned())
        return fail("chunk_start_frames must be an array of frame numbers and num_frames a count");
    for (const auto& v : in["chunk_start_frames"]) {
        if (!v.is_number_unsigned()) return fail("chunk_start_frames must be an array of frame numbers and num_frames a count");
        out.chunk_start_frames.push_back(v.get<std::uint64_t>());
    }
    out.num_frames = in["num_frames"].get<std::uint64_t>();
    auto seg = array3_from(in["segmentations"], "segmentations");
    if (!seg) return fail(seg.error());
    auto emb = array3_from(in["embeddings"], "embeddings");
    if (!emb) return fail(emb.error());
    // Segmentations are chunks x frames x local speakers, so their last size must equal the middle
    // size of the embeddings: 4 x 100 x 3 needs 4 x 3 x 256. With no chunks there are no inner
    // sizes to compare, and only the zero chunk counts have to agree.
    if (seg->d0 != emb->d0 || (seg->d0 > 0 && (seg->d2 != emb->d1 || emb->d2 != 256)))
        return fail("embeddings must be chunks x local speakers x 256 to match the segmentations");
    out.segmentations = std::move(*seg);
    out.embeddings = std::move(*emb);
    auto plda = voxseg::clustering::plda::Plda::load(dir);
    if (!plda) return fail(plda.error());
    // The mean must have the same length as the embedding vectors checked above.
    if (plda->mean1().size() != 256) return fail("plda_mean1.npy must hold 256 values");
    // The arrays are moved in, so everything printed below is taken from the result and not from
    // out.
    const auto r = voxseg::pipeline::post_inference::post_inference(std::move(out), *options, *plda);
    return print(json{{"speaker_count", r.speaker_count},
                      {"segments", segments_json(r.segments)},
                      {"segmentations", array3_json(r.segmentations)},
                      {"embeddings", array3_json(r.embeddings)},
                      {"hard_clusters", hard_json(r.hard_clusters)},
                      {"activations", rows_json(r.activations)}}
                     .dump());
}

// Step and duration fall back separately, so giving one leaves the other at its default. Both are
// parsed before the activations are read.
int segments_cmd(const Args& args) {
    const std::string* s = option(args, "--step");
    const std::string* d = option(args, "--duration");
    auto step = number_from(s ? *s : "0.016875", "--step");
    if (!step) return fail(step.error());
    auto duration = number_from(d ? *d : "0.0619375", "--duration");
    if (!duration) return fail(duration.error());
    auto act = array2_from(json::parse(read_stdin(), nullptr, false), "activations");
    if (!act) return fail(act.error());
    return print(segments_json(voxseg::segment::to_segments(*act, *step, *duration)).dump());
}

// The gap is a required positional, not an option with a default, and is checked before the turns
// are read.
int merge_cmd(const std::string& gap_text) {
    auto gap = number_from(gap_text, "GAP");
    if (!gap) return fail(gap.error());
    auto turns = segments_from(json::parse(read_stdin(), nullptr, false));
    if (!turns) return fail(turns.error());
    return print(segments_json(voxseg::segment::merge_segments(*turns, *gap)).dump());
}

}  // namespace

// A const object at namespace scope has internal linkage by default; the extern declaration in the
// header is what makes this one visible to other sources. Keep the text in step with the dispatch
// below.
const char* const VOXSEG_PIPELINE_USAGE =
    "build DIR [--provider NAME] | run DIR IN.wav [--options JSON] | plda DIR | ahc [--threshold T] < ROWS.json | "
    "post DIR [--options JSON] < INFERENCE.json | segments [--step S --duration D] < ACTIVATIONS.json | merge GAP < TURNS.json";

// A verb matches only with its exact number of positionals, the verb itself included. A known verb
// with the wrong count, such as run with a directory but no WAV file, therefore also returns -1,
// just like an unknown one.
int voxseg_pipeline_cmd(const Args& args, const Args& pos) {
    const std::string verb = pos.empty() ? "" : pos[0];
    if (verb == "build" && pos.size() == 2) return build_cmd(args, pos[1]);
    if (verb == "run" && pos.size() == 3) return run_cmd(args, pos[1], pos[2]);
    if (verb == "plda" && pos.size() == 2) return plda_cmd(pos[1]);
    if (verb == "ahc" && pos.size() == 1) return ahc_cmd(args);
    if (verb == "post" && pos.size() == 2) return post_cmd(args, pos[1]);
    if (verb == "segments" && pos.size() == 1) return segments_cmd(args);
    if (verb == "merge" && pos.size() == 2) return merge_cmd(pos[1]);
    return -1;
}

}  // namespace tamsu_dev
