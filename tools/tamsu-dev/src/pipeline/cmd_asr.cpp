// Local speech recognition: transcribe a WAV with the Whisper or Parakeet engine, the Parakeet timed
// words, and the generated test models (the test-model dispatcher lives here).
#include <nlohmann/json.hpp>

#include <filesystem>

#include "app_core/commands/pipeline/transcribe.hpp"
#include "app_core/paths.hpp"
#include "app_core/state.hpp"
#include "providers_local/parakeet/asr.hpp"
#include "providers_local/parakeet/batch.hpp"
#include "providers_local/whisper_engine.hpp"
#include "shared/areas.hpp"
#include "testing/onnx/parakeet_models.hpp"
#include "testing/onnx/silero_model.hpp"
#include "testing/onnx/whisper_model.hpp"

// Runs the local recognition engines on a WAV file and writes generated test models, reporting
// each result as one line of JSON. transcribe_cmd has three ways to get an engine, which all fill
// the same segments, id and model and then meet at one error check and one print.
// parakeet_words_cmd works a level lower, loading the model itself to get at the words.
// test_model_cmd handles some kinds directly and hands three to these functions, declared outside
// the unnamed namespace so that they keep external linkage.
int test_model_voxseg(const tamsu_dev::Args& args);
int test_model_voiceprint(const tamsu_dev::Args& args);
int test_model_embedder(const tamsu_dev::Args& args);

namespace {

namespace fs = std::filesystem;
using tamsu_dev::Args;
using tamsu_dev::fail;
using tamsu_dev::print;
using json = nlohmann::ordered_json;
namespace pl = providers_local;

// Collects the values of an option that may be repeated, in order: "--vocab A --vocab B" gives A
// and B. The inner ++i steps over the value, so a value that looks like the key is not read as
// one. The bound i + 1 leaves out a key at the very end with no value.
std::vector<std::string> all_values(const Args& args, std::string_view key) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == key) out.push_back(args[++i]);
    return out;
}

// Starting from an explicit array makes a recording with no segments print [] and not null.
json segments_json(const std::vector<records::Segment>& segs) {
    json out = json::array();
    for (const auto& s : segs) out.push_back({{"start_ms", s.start_ms}, {"end_ms", s.end_ms}, {"text", s.text}});
    return out;
}

int transcribe_cmd(const Args& args) {
    const auto pos = tamsu_dev::positionals(args, {"--whisper", "--parakeet", "--language", "--vocab", "--profile"});
    const std::string* whisper = tamsu_dev::option(args, "--whisper");
    const std::string* parakeet = tamsu_dev::option(args, "--parakeet");
    const std::string* profile = tamsu_dev::option(args, "--profile");
    // Each comparison counts as 0 or 1, so the sum is the number of engine sources given. None
    // makes 0 and two make 2, and both are refused.
    if (pos.size() != 1 || (whisper != nullptr) + (parakeet != nullptr) + (profile != nullptr) != 1)
        return fail("usage: tamsu-dev transcribe WAV (--whisper FILE | --parakeet DIR | --profile DIR) [--language L] [--vocab TERM]...");
    const std::string* lang = tamsu_dev::option(args, "--language");
    const std::optional<std::string> language = lang ? std::optional<std::string>(*lang) : std::nullopt;
    // Starts out as a success with no segments, so every branch below has to assign it before the
    // shared check.
    std::expected<std::vector<records::Segment>, pl::ProviderError> segs;
    std::string id, model;
    if (profile) {
        // The engine the finalize pipeline would choose for this profile.
        app_core::state::AppState app(*profile);
        auto engine = app_core::commands::pipeline::select_transcription_engine(
            app.load_machine_settings(), app_core::paths::models_dir(*profile), std::nullopt, all_values(args, "--vocab"));
        if (!engine) return fail(engine.error().message());
        segs = (*engine)->transcribe(pos[0], language);
        // The id and model are copied into the outer strings because the engine ends with this
        // block. They are read even if transcribing failed; that is tested once, after the
        // branches.
        id = (*engine)->id();
        model = (*engine)->model();
    } else if (whisper) {
        auto engine = pl::build_batch_whisper(*whisper, all_values(args, "--vocab"));
        if (!engine) return fail("load whisper model: " + engine.error());
        segs = engine->transcribe(pos[0], language);
        id = engine->id();
        model = engine->model();
    } else {
        // There is no load result to test on this path, so a failure can only show in segs. The
        // --vocab terms are not passed to this engine.
        pl::parakeet::batch::ParakeetLocal engine(*parakeet, "TDT 0.6B v2 (int8)", {4, 20, 5, 5, false});
        segs = engine.transcribe(pos[0], language);
        id = engine.id();
        model = engine.model();
    }
    if (!segs) return fail(providers_http::fmt_provider_error(segs.error()));
    return print(json{{"engine", id}, {"model", model}, {"segments", segments_json(*segs)}}.dump());
}

int parakeet_words_cmd(const Args& args) {
    const auto pos = tamsu_dev::positionals(args);
    if (pos.size() != 2) return fail("usage: tamsu-dev parakeet-words DIR WAV");
    // The WAV is read before the model is loaded, so an unreadable recording fails without the
    // cost of loading.
    auto samples = pl::read_wav_16k(pos[1]);
    if (!samples) return fail(samples.error());
    auto model = pl::parakeet::model::ParakeetModel::load(pos[0], pl::parakeet::batch::clamp_tune({4, 20, 5, 5, false}));
    if (!model) return fail("parakeet load: " + model.error().message());
    auto words = pl::parakeet::asr::transcribe_words(*model, *samples);
    if (!words) return fail("parakeet decode: " + words.error().message());
    // An explicit array again, so that no words print as [].
    json out = json::array();
    for (const auto& w : *words) out.push_back({{"text", w.text}, {"start_ms", w.start_ms}, {"end_ms", w.end_ms}});
    return print(out.dump());
}

int test_model_cmd(const Args& args) {
    // The list covers the value options of the kinds handed on as well. A new option that takes a
    // value must be added here, or its value counts as a positional and upsets the size checks
    // below.
    const auto pos = tamsu_dev::positionals(args, {"--with", "--rows", "--inputs", "--rank", "--width", "--layers", "--nan-for"});
    const std::string kind = pos.empty() ? "" : pos[0];
    // These three get the untouched arguments and no check on the number of positionals here.
    if (kind == "voxseg") return test_model_voxseg(args);
    if (kind == "voiceprint") return test_model_voiceprint(args);
    if (kind == "embedder") return test_model_embedder(args);
    if (kind == "whisper" && pos.size() == 2) {
        const bool base = tamsu_dev::has_flag(args, "--base-en");
        // Default dimensions are the ones reported as "tiny"; only --base-en selects the other
        // set.
        if (auto r = testing_support::whisper::write_whisper_model(
                pos[1], base ? testing_support::whisper::base_en_dims() : testing_support::whisper::WhisperDims{});
            !r)
            return fail(r.error());
        return print(json{{"file", pos[1]}, {"dims", base ? "base.en" : "tiny"}}.dump());
    }
    if (kind == "parakeet" && pos.size() == 2) {
        if (auto r = testing_support::onnx::parakeet::write_parakeet_model(pos[1]); !r) return fail(r.error());
        json files = json::array();
        // The names come from the engine's own constant, not from a listing of the folder.
        for (auto f : pl::parakeet::model::PARAKEET_FILE_NAMES) files.push_back(std::string(f));
        return print(json{{"dir", pos[1]}, {"files", files}}.dump());
    }
    if (kind == "silero" && pos.size() == 2) {
        if (auto r = testing_support::onnx::silero::write_model(pos[1]); !r) return fail(r.error());
        return print(json{{"file", pos[1]}, {"probability", "frame peak"}}.dump());
    }
    // Reached for an unknown kind and also for a known one with the wrong number of positionals,
    // such as "whisper" without a file.
    return fail("usage: tamsu-dev test-model voxseg DIR [--with ...] | whisper FILE [--base-en] | parakeet DIR | voiceprint DIR [--rows N]"
                " | silero FILE | embedder DIR [--inputs N] [--rank 2|3] [--width N] [--layers N] [--nan-for WORD]");
}

}  // namespace

void tamsu_dev::register_asr(Registry& r) {
    r.add("transcribe", "transcribe WAV (--whisper FILE | --parakeet DIR | --profile DIR) [--language L] [--vocab TERM]...", transcribe_cmd);
    r.add("parakeet-words", "parakeet-words DIR WAV", parakeet_words_cmd);
    r.add("test-model",
        "test-model voxseg DIR [--with ...] | whisper FILE | parakeet DIR | voiceprint DIR | silero FILE"
        " | embedder DIR [--inputs N] [--rank 2|3] [--width N] [--layers N] [--nan-for WORD]",
        test_model_cmd);
}
