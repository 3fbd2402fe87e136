// Diarization inference: the generated test models, window plans, powerset decoding, model loading
// and the inference stage over a WAV file.
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <filesystem>

#include "shared/areas.hpp"
#include "testing/onnx/voxseg_models.hpp"
#include "voiceprints/voxseg_pipeline.hpp"
#include "voxseg/inference/models.hpp"
#include "voxseg/pipeline/infer.hpp"
#include "voxseg/powerset.hpp"
#include "wav/wav_io.hpp"

namespace {

namespace fs = std::filesystem;
using tamsu_dev::Args;
using tamsu_dev::fail;
using tamsu_dev::print;
using json = nlohmann::ordered_json;
namespace emb = voxseg::inference::embedding;

// Runs the parts of diarization inference separately: planning windows, decoding scores, loading
// models and running inference on a WAV file, and also writes generated test models. voxseg_cmd
// chooses the part and offers verbs it does not match to the pipeline command. The models and
// infer verbs share one loader, so the same file options work for both. Comma lists such as
// `--with b32,,split` are cut at each comma and empty items dropped, giving b32 and split; an
// empty text gives an empty list.
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const auto item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) out.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace

// `test-model voxseg DIR`, reached through the test-model dispatcher.
int test_model_voxseg(const Args& args) {
    // The model kind is still the first positional when the args arrive here, so it is checked
    // again and the folder is the second.
    const auto pos = tamsu_dev::positionals(args, {"--with"});
    if (pos.size() != 2 || pos[0] != "voxseg")
        return fail("usage: tamsu-dev test-model voxseg DIR [--with b32,b64,split,tail-b3,tail-b64,multimask,multimask-b64] "
                    "[--plda-f32]");
    const std::string* with = tamsu_dev::option(args, "--with");
    std::error_code ec;
    // A folder that already exists is not an error, so the command can be run again on the same
    // one.
    fs::create_directories(pos[1], ec);
    if (ec) return fail("create " + pos[1] + ": " + ec.message());
    // Without `--with` the list of extra models is empty, and write_models still runs.
    auto files = testing_support::onnx::voxseg::write_models(pos[1], with ? split_list(*with) : std::vector<std::string>{});
    if (!files) return fail(files.error());
    auto plda = testing_support::onnx::voxseg::write_plda_files(pos[1], tamsu_dev::has_flag(args, "--plda-f32"));
    if (!plda) return fail(plda.error());
    // The PLDA files are added after the models, so one list names everything that was written.
    files->insert(files->end(), plda->begin(), plda->end());
    return print(json{{"files", *files}, {"tones_hz", testing_support::onnx::voxseg::TONES_HZ}}.dump());
}

namespace {

// Shows the window plan for a given number of samples without needing audio: a silent buffer of
// that length stands in. The buffer is really allocated, at four bytes a sample, so 16000000
// samples take about 64 MB.
int windows_cmd(const Args& pos) {
    std::uint64_t n = 0;
    const auto& text = pos[1];
    if (!tamsu_dev::parse_number(text, n)) return fail("not a sample count: " + text);
    const std::vector<float> samples(n, 0.0f);
    const voxseg::inference::segmentation::WindowPlan plan(samples, 160000, 16000);
    // The two padding keys start as null so they are present even when the plan has no padded
    // window.
    json out{{"total", plan.total()}, {"starts", plan.starts()}, {"padded_start", nullptr}, {"padded_samples", nullptr}};
    if (auto start = plan.padded_start()) {
        out["padded_start"] = *start;
        // Counts the real samples from the padded window's start to the end of the input. For
        // 170000 samples and a start of 20000 this is 150000.
        out["padded_samples"] = n - *start;
    }
    return print(out.dump());
}

int decode_cmd() {
    const auto in = json::parse(tamsu_dev::read_stdin(), nullptr, false);
    // A failed parse gives a discarded value, which is not an array either, so this one test
    // covers bad JSON as well as the wrong shape.
    if (!in.is_array()) return fail("scores must be a JSON array of rows");
    voxseg::Array2 scores;
    scores.rows = in.size();
    // The first row sets the width and every later row must match it. Empty input gives a 0 by 0
    // array; a first entry that is not an array gives width 0 and is refused in the loop.
    scores.cols = in.empty() || !in[0].is_array() ? 0 : in[0].size();
    for (const auto& row : in) {
        if (!row.is_array() || row.size() != scores.cols) return fail("every row must be an array of the same length");
        for (const auto& v : row) {
            if (!v.is_number()) return fail("scores must be numbers");
            // Rows are appended one after another, so [[1,2],[3,4]] is stored as 1, 2, 3, 4 with 2
            // rows and 2 columns.
            scores.data.push_back(v.get<float>());
        }
    }
    // Rows of seven scores pass and rows of eight are refused before the decoder sees them.
    if (scores.cols > 7) return fail("at most 7 classes per frame");
    const auto act = voxseg::powerset::powerset_to_multilabel(scores, voxseg::powerset::powerset_mapping());
    json out = json::array();
    for (std::size_t f = 0; f < act.rows; ++f) out.push_back(std::vector<float>(act.row(f).begin(), act.row(f).end()));
    return print(out.dump());
}

// Each option replaces only its own file: with `--embedding` alone, the segmentation model still
// comes from the folder. Loading is fixed to the CPU provider.
std::expected<voxseg::inference::Models, voxseg::Error> load_from(const Args& args, const std::string& dir) {
    const std::string* seg = tamsu_dev::option(args, "--segmentation");
    const std::string* embf = tamsu_dev::option(args, "--embedding");
    return voxseg::inference::load_models(seg ? fs::path(*seg) : fs::path(dir) / "segmentation-3.0.onnx",
                                          embf ? fs::path(*embf) : fs::path(dir) / "wespeaker-voxceleb-resnet34.onnx",
                                          voxseg::ExecutionProvider::Cpu);
}

int models_cmd(const Args& args, const std::string& dir) {
    auto m = load_from(args, dir);
    if (!m) return fail(m.error().message());
    const auto& s = m->embedding.sessions();
    // The two constant entries are true because this point is reached only after loading
    // succeeded. The others depend on what was found.
    json sessions{{"segmentation", true}, {"segmentation_b32", m->segmentation.has_batched()}, {"primary", true}};
    // The table holds pointers, so no session is copied; they point into m, which outlives the
    // loop. Its order is also the order of the printed keys, since the JSON type keeps insertion
    // order.
    const std::pair<const char*, const std::optional<onnxrt::Session>*> optional[] = {
        {"primary_b64", &s.primary_b64}, {"fbank", &s.fbank},       {"fbank_b32", &s.fbank_b32},
        {"tail", &s.tail},               {"tail_b3", &s.tail_b3},   {"tail_b64", &s.tail_b64},
        {"multi_mask", &s.multi_mask},   {"multi_mask_b64", &s.multi_mask_b64}};
    for (const auto& [name, session] : optional) sessions[name] = session->has_value();
    return print(json{{"sessions", sessions},
                      {"min_num_samples", m->embedding.min_num_samples()},
                      {"embedding_model", m->embedding.model_path().string()},
                      {"embedding_path", emb::path_name(m->embedding.embedding_path())}}
                     .dump());
}

int infer_cmd(const Args& args, const std::string& dir, const std::string& wav) {
    auto audio = wav::read_wav_f32(wav);
    if (!audio) return fail(audio.error().message());
    // Nothing is resampled here, so any other rate is refused, and that happens before the models
    // are loaded.
    if (audio->sample_rate != 16000)
        return fail("diarization expects 16 kHz audio; got " + std::to_string(audio->sample_rate) + " Hz (" + wav + ")");
    auto m = load_from(args, dir);
    if (!m) return fail(m.error().message());
    const auto path = m->embedding.embedding_path();
    // The run counter belongs to the model, so it is read before and after, and only the
    // difference is reported: 4 before and 12 after gives 8 batches.
    const auto runs_before = m->embedding.embedding_runs();
    auto out = voxseg::pipeline::infer_split(m->segmentation, m->embedding, voxseg::powerset::powerset_mapping(), audio->samples);
    if (!out) return fail(out.error().message());
    std::size_t nan_pairs = 0;
    // Looks only at the first value of each embedding row, so a row counts once at most. With d0 =
    // 3 and d1 = 3 the result lies between 0 and 9.
    for (std::size_t c = 0; c < out->embeddings.d0; ++c)
        for (std::size_t s = 0; s < out->embeddings.d1; ++s) nan_pairs += std::isnan(out->embeddings.row(c, s)[0]) ? 1 : 0;
    return print(json{{"path", emb::path_name(path)},
                      {"chunks", out->segmentations.d0},
                      {"num_frames", out->num_frames},
                      {"chunk_start_frames", out->chunk_start_frames},
                      {"batches", m->embedding.embedding_runs() - runs_before},
                      {"pairs_nan", nan_pairs}}
                     .dump());
}

int voxseg_cmd(const Args& args) {
    // The list also holds options the verbs handled here do not read, because the same positionals
    // are passed on to voxseg_pipeline_cmd.
    const auto pos = tamsu_dev::positionals(
        args, {"--segmentation", "--embedding", "--provider", "--options", "--threshold", "--step", "--duration"});
    const std::string verb = pos.empty() ? "" : pos[0];
    if (verb == "windows" && pos.size() == 2) return windows_cmd(pos);
    if (verb == "decode" && pos.size() == 1) return decode_cmd();
    if (verb == "models" && pos.size() == 2) return models_cmd(args, pos[1]);
    if (verb == "infer" && pos.size() == 3) return infer_cmd(args, pos[1], pos[2]);
    // A negative result means the verb was not taken, so the usage text follows; zero or more is
    // the exit code. Verbs from above with the wrong number of arguments also come through here.
    if (const int r = tamsu_dev::voxseg_pipeline_cmd(args, pos); r >= 0) return r;
    return fail(std::string("usage: tamsu-dev voxseg windows SAMPLES | decode < SCORES.json | models DIR [--segmentation FILE] "
                            "[--embedding FILE] | infer DIR IN.wav [--segmentation FILE] [--embedding FILE] | ") +
                tamsu_dev::VOXSEG_PIPELINE_USAGE);
}

}  // namespace

void tamsu_dev::register_voxseg(Registry& r) {
    // One entry covers both the verbs matched in voxseg_cmd and those it passes to
    // voxseg_pipeline_cmd.
    r.add("voxseg", "voxseg windows | decode | models | infer | build | run | plda | ahc | post | segments | merge", voxseg_cmd);
}
