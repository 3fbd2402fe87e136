// The model download scripts against a loopback hub serving generated models with the hub's headers:
// each installs its files where the program's set-up finds them and the program uses them (a question
// answered from the library, a meeting diarized); every fault of the host, a cut connection and Ctrl+C
// leave the folder as it was and say why.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_core/commands/qa/qa.hpp"
#include "app_core/commands/voiceprints/diarize.hpp"
#include "app_core/machine_settings.hpp"
#include "app_core/state.hpp"
#include "records/manifest_store.hpp"
#include "support/log_capture.hpp"
#include "support/model_hub.hpp"
#include "support/scoped_env.hpp"
#include "support/session_fixture.hpp"
#include "syncsafe/syncsafe.hpp"
#include "tamsu_app/setup.hpp"
#include "testing/onnx/embedder_model.hpp"
#include "testing/onnx/voiceprint_model.hpp"
#include "testing/onnx/voxseg_models.hpp"
#include "testing/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tamsu_app::test::Fault;
using tamsu_app::test::HubFile;
using tamsu_app::test::ModelHub;

const std::string EMBED_REPO = "BAAI/bge-small-en-v1.5";
const std::string VOICEPRINT_REPO = "Wespeaker/wespeaker-voxceleb-resnet34";
const std::string SEGMENTATION_REPO = "onnx-community/pyannote-segmentation-3.0";
const std::string COMMIT = "0123456789abcdef0123456789abcdef01234567";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ScriptRun {
    int status = -1;  // exit status, or 128 + signal
    std::string output;
};

// One of the scripts in a process group of its own, as a shell runs a command; its output in a file.
class Script {
public:
    Script(const std::string& name, const std::vector<std::string>& args, const fs::path& out) : out_(out) {
        std::vector<std::string> argv{std::string(TAMSU_SCRIPTS_DIR) + "/" + name};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A clean signal state, as a shell starts a command: the test process blocks signals in its threads.
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE}) sigaddset(&defaults, sig);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        EXPECT_EQ(posix_spawn(&pid_, cargv[0], &files, &attr, cargv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attr);
    }
    // Ctrl+C: the signal goes to the whole foreground group.
    void interrupt() const { ::kill(-pid_, SIGINT); }
    ScriptRun wait() {
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), slurp(out_)};
    }

private:
    fs::path out_;
    pid_t pid_ = -1;
};

// What a folder holds, names sorted, folders marked with a slash.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

class DownloadScripts : public ::testing::Test {
protected:
    testing_support::TempDir root;
    ModelHub hub;
    fs::path resources = root / "resources";
    fs::path pinned = root / "pinned.json";
    app_core_test::ScopedEnv env{{"TAMSU_MODEL_HUB_BASE_URL", hub.base()},
                                 {"TAMSU_MODEL_DIGESTS", pinned.string()},
                                 {"TAMSU_RESOURCE_DIR", std::nullopt},
                                 {"TAMSU_EMBED_DIR", std::nullopt},
                                 {"TAMSU_VOICEPRINT_DIR", std::nullopt},
                                 {"VOXSEG_MODELS_DIR", std::nullopt}};
    int runs = 0;

    ScriptRun run(const std::string& script) { return Script(script, {resources.string()}, root / ("out" + std::to_string(++runs))).wait(); }

    // The generated embedder as the hub holds it: the model in large-file storage, the tokenizer a blob.
    std::pair<std::string, std::string> serve_embedder(ModelHub& on, Fault model_fault = Fault::None, Fault tokenizer_fault = Fault::None) {
        testing_support::TempDir made;
        EXPECT_TRUE(testing_support::onnx::write_embedder_model(made.path()));
        const std::string model = slurp(made / "model.onnx"), tokenizer = slurp(made / "tokenizer.json");
        on.add(EMBED_REPO, COMMIT, "onnx/model.onnx", HubFile{model, true, model_fault});
        on.add(EMBED_REPO, COMMIT, "tokenizer.json", HubFile{tokenizer, false, tokenizer_fault});
        return {model, tokenizer};
    }
};

TEST_F(DownloadScripts, EmbeddingsAreFetchedAtTheResolvedCommitCheckedInstalledAndAnswerAQuestion) {
    const auto [model, tokenizer] = serve_embedder(hub);
    const ScriptRun r = run("download-embeddings");
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path target = resources / "models/embeddings";
    EXPECT_EQ(listing(target), (std::vector<std::string>{"model.onnx", "tokenizer.json"}));
    EXPECT_EQ(listing(resources / "models"), std::vector<std::string>{"embeddings/"});  // no staging left
    EXPECT_EQ(slurp(target / "model.onnx"), model);
    EXPECT_EQ(slurp(target / "tokenizer.json"), tokenizer);
    EXPECT_NE(r.output.find("[1/2] onnx/model.onnx -> " + (target / "model.onnx").string() + " (" + std::to_string(model.size()) + " bytes)"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("[2/2] tokenizer.json -> "), std::string::npos) << r.output;
    // Only the first look asks for "main"; everything else is at the commit it resolved to.
    const auto requests = hub.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[1], "HEAD /" + EMBED_REPO + "/resolve/main/onnx/model.onnx");
    for (std::size_t i = 2; i < requests.size(); ++i)
        EXPECT_TRUE(requests[i].find("/resolve/" + COMMIT + "/") != std::string::npos || requests[i].starts_with("GET /storage/"))
            << requests[i];

    // The program's set-up finds the folder and a question over the library is answered from it.
    tamsu_app::export_model_dirs(resources);
    ASSERT_NE(std::getenv("TAMSU_EMBED_DIR"), nullptr);
    EXPECT_EQ(fs::path(std::getenv("TAMSU_EMBED_DIR")), target);
    app_core::state::AppState app(root / "profile");
    const fs::path session = app.profile_dir() / "sessions/s1";
    fs::create_directories(session);
    records::SessionManifest m;
    m.session_id = "s1";
    m.created_at_unix_seconds = 1783036800;
    ASSERT_TRUE(records::save_manifest(session, m));
    ASSERT_TRUE(syncsafe::write(session / "transcript.md", "# Weekly meeting\n\n[00:00:00] **Alice:** we discussed the budget plan\n\n"));
    auto answer = app_core::commands::qa::retrieve_excerpts(app, "what about the budget plan", 8);
    ASSERT_TRUE(answer) << answer.error().message();
    ASSERT_EQ(answer->citations.size(), 1u);
    EXPECT_EQ(answer->citations[0].session_id, "s1");
}

// Voiceprints through a renamed repository (the hub's relative redirect), the segmentation network, and
// the diarization of a two-voice meeting: by clustering voiceprints while the pipeline lacks the files
// no open source has, by the pipeline once they are placed beside the downloaded one.
TEST_F(DownloadScripts, VoiceprintsAndSegmentationAreInstalledAndAMeetingIsDiarized) {
    testing_support::TempDir made;
    ASSERT_TRUE(testing_support::onnx::voiceprint::write_model(made / "voiceprint.onnx"));
    ASSERT_TRUE(testing_support::onnx::voxseg::write_models(made.path(), {}));
    hub.rename(VOICEPRINT_REPO, "Wespeaker/renamed-resnet34");
    hub.add("Wespeaker/renamed-resnet34", COMMIT, "voxceleb_resnet34.onnx", HubFile{slurp(made / "voiceprint.onnx")});
    hub.add(SEGMENTATION_REPO, COMMIT, "onnx/model.onnx", HubFile{slurp(made / "segmentation-3.0.onnx")});

    const ScriptRun voiceprints = run("download-voiceprints.sh");
    ASSERT_EQ(voiceprints.status, 0) << voiceprints.output;
    EXPECT_EQ(slurp(resources / "models/voiceprints/model.onnx"), slurp(made / "voiceprint.onnx"));
    const ScriptRun diarization = run("download-diarization");
    ASSERT_EQ(diarization.status, 0) << diarization.output;
    EXPECT_EQ(listing(resources / "models/voxseg"), std::vector<std::string>{"segmentation-3.0.onnx"});
    EXPECT_NE(diarization.output.find("not fetched: wespeaker-voxceleb-resnet34.onnx: no public file takes"), std::string::npos)
        << diarization.output;
    EXPECT_NE(diarization.output.find("not fetched: plda_mean1.npy"), std::string::npos);
    EXPECT_NE(diarization.output.find("the program splits speakers by clustering voiceprint embeddings instead"), std::string::npos);

    tamsu_app::export_model_dirs(resources);
    app_core::state::AppState app(root / "profile");
    auto settings = app.load_machine_settings();
    settings.diarizer = "voxseg";
    fs::create_directories(app.profile_dir());
    ASSERT_TRUE(app_core::settings::save_machine_settings(settings, app.settings_path(), app.machine()));
    app_core_test::SessionWriter session(app.profile_dir() / "sessions/s1");
    std::vector<std::int16_t> system(640000, 0);
    auto& far = session.track(1, records::TrackKind::system);
    for (std::uint32_t t = 0; t < 8; ++t) {
        app_core_test::speak(system, static_cast<int>(t % 2), t * 5000, t * 5000 + 3500);
        far.segments.push_back(app_core_test::segment(t * 5000, t * 5000 + 3500, "far " + std::to_string(t)));
    }
    session.add_chunk(1, 0, std::vector<std::int16_t>(640000, 0), system, 40);
    session.write();

    {
        // The incomplete folder is not the pipeline's: nothing points the pipeline at it.
        app_core_test::LogCapture log;
        auto summary = app_core::commands::voiceprints::diarize_session(app, "s1", std::nullopt, std::nullopt);
        ASSERT_TRUE(summary) << summary.error().message();
        EXPECT_EQ(summary->speakers, 2u);
        EXPECT_EQ(log.matching("VOXSEG_MODELS_DIR unset").size(), 1u);
        EXPECT_EQ(log.matching("falling back to k-means").size(), 1u);
    }
    fs::copy_file(made / "wespeaker-voxceleb-resnet34.onnx", resources / "models/voxseg/wespeaker-voxceleb-resnet34.onnx");
    ASSERT_TRUE(testing_support::onnx::voxseg::write_plda_files(resources / "models/voxseg"));
    tamsu_app::export_model_dirs(resources);  // as the next start does
    app_core_test::LogCapture log;
    auto summary = app_core::commands::voiceprints::diarize_session(app, "s1", std::nullopt, std::nullopt);
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(summary->speakers, 2u);
    EXPECT_TRUE(log.matching("falling back").empty());
}

// Every fault leaves the installed files as they were, removes what was fetched and says why.
TEST_F(DownloadScripts, AFaultOfTheHostOrTheConnectionInstallsNothingAndSaysWhy) {
    struct Case {
        const char* name;
        Fault model, tokenizer;
        std::string pin;  // the pinned SHA-256 of onnx/model.onnx, or none
        std::string says;
    };
    const std::string other = std::string(64, 'a');
    const Case cases[] = {
        {"wrong digest", Fault::WrongDigest, Fault::None, "", "onnx/model.onnx has SHA-256 "},
        {"wrong blob digest", Fault::None, Fault::WrongDigest, "", "tokenizer.json has git blob SHA-1 "},
        {"wrong size", Fault::WrongSize, Fault::None, "", " bytes, the hub published "},
        {"no commit", Fault::NoRepoCommit, Fault::None, "", "the hub sent no X-Repo-Commit for " + EMBED_REPO + "/onnx/model.onnx"},
        {"no size", Fault::NoLinkedSize, Fault::None, "", "the hub sent no X-Linked-Size for onnx/model.onnx"},
        {"no digest", Fault::None, Fault::NoDigest, "", "the hub published no digest for tokenizer.json"},
        {"cut connection", Fault::CutConnection, Fault::None, "", "download of onnx/model.onnx failed: curl: (18)"},
        {"pinned digest", Fault::None, Fault::None, other, "onnx/model.onnx has SHA-256 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = resources / "models/embeddings";
        fs::remove_all(resources);
        fs::create_directories(target);
        ASSERT_TRUE(syncsafe::write(target / "model.onnx", "the model installed before"));
        ModelHub case_hub;
        app_core_test::ScopedEnv at{{"TAMSU_MODEL_HUB_BASE_URL", case_hub.base()}};
        ASSERT_TRUE(syncsafe::write(pinned, c.pin.empty() ? std::string("{\"hub\":{}}")
                                                           : "{\"hub\":{\"" + EMBED_REPO + "\":{\"onnx/model.onnx\":{\"sha256\":\"" + c.pin + "\"}}}}"));
        serve_embedder(case_hub, c.model, c.tokenizer);
        const ScriptRun r = run("download-embeddings");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        if (!c.pin.empty()) {
            EXPECT_NE(r.output.find("pinned " + c.pin), std::string::npos) << r.output;
        }
        EXPECT_EQ(listing(resources / "models"), std::vector<std::string>{"embeddings/"});
        EXPECT_EQ(listing(target), std::vector<std::string>{"model.onnx"});
        EXPECT_EQ(slurp(target / "model.onnx"), "the model installed before");
    }
}

// A digest pinned beside the scripts holds over the host's: a file that matches it is installed even
// when the host publishes another.
TEST_F(DownloadScripts, APinnedDigestHoldsOverTheHosts) {
    const auto [model, tokenizer] = serve_embedder(hub, Fault::WrongDigest);
    ASSERT_TRUE(syncsafe::write(pinned, "{\"hub\":{\"" + EMBED_REPO + "\":{\"onnx/model.onnx\":{\"sha256\":\"" +
                                            tamsu_app::test::sha256_hex(model) + "\",\"size\":" + std::to_string(model.size()) + "}}}}"));
    const ScriptRun r = run("download-embeddings");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(slurp(resources / "models/embeddings/model.onnx"), model);
}

TEST_F(DownloadScripts, CtrlCDuringADownloadInstallsNothing) {
    serve_embedder(hub, Fault::HoldBody);
    Script script("download-embeddings", {resources.string()}, root / "out");
    ASSERT_TRUE(hub.wait_until_holding());
    script.interrupt();
    const ScriptRun r = script.wait();
    hub.release();
    EXPECT_EQ(r.status, 130) << r.output;
    EXPECT_NE(r.output.find("interrupted: nothing installed in " + (resources / "models/embeddings").string()), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(resources));  // the folders it made go with it
}

// A folder that cannot be written: the script says how to install into a profile of the user's own,
// by the path the user can type, and asks the hub nothing.
TEST_F(DownloadScripts, AFolderThatCannotBeWrittenNamesTheProfileOption) {
    resources = "/proc/tamsu-resources";
    const ScriptRun r = run("download-voiceprints.sh");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("cannot write /proc/tamsu-resources/models."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(std::string(TAMSU_SCRIPTS_DIR) + "/download-voiceprints.sh --profile DIR"), std::string::npos) << r.output;
    EXPECT_TRUE(hub.requests().size() <= 1u);  // the probe only
}

}  // namespace
