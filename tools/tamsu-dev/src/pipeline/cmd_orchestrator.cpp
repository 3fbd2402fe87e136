// The chunk transcription pass: transcribe a recorded session with a batch engine (resuming from
// its checkpoints) and clear the checkpoints.
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>

#include "jsonrec/jsonrec.hpp"
#include "logging/log.hpp"
#include "providers_http/orchestrator.hpp"
#include "providers_local/whisper_engine.hpp"
#include "shared/areas.hpp"
#include "syncsafe/boundary.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/stub_batch_engine.hpp"

namespace {

namespace fs = std::filesystem;
using tamsu_dev::Args;
using tamsu_dev::fail;
namespace orch = providers_http::orchestrator;

// Runs the chunk pass over one session folder and prints its progress, then the transcript, as
// JSON lines on standard output, with logs kept on standard error. A real or a stub engine is
// built behind one interface, so the pass itself is the same for both. The session's manifest is
// read as raw bytes and handed over together with the engine. The second command clears the
// checkpoints from which a later run would resume.
constexpr std::string_view kTranscribeUsage =
    "usage: tamsu-dev transcribe-session SESSION_DIR (--whisper FILE | --stub-asr TEXT [--fail-on NAME]) [--language L]";

// The pass's own lines from Info up, everyone else's warnings.
void log_pass_to_stderr() {
    // The maximum level applies to every target, so letting the pass's Info lines through lets in
    // everyone's, and the sink has to filter them.
    logging::set_max_level(logging::Level::Info);
    logging::set_sink([](logging::Level level, std::string_view target, std::string_view message) {
        // A greater level is a more talkative one: Info from another target is dropped, its
        // warnings are kept, and Info from the orchestrator is printed.
        if (target != "providers_http::orchestrator" && level > logging::Level::Warn) return;
        std::cerr << logging::level_name(level) << " " << target << " " << message << "\n";
    });
}

int transcribe_session_cmd(const Args& args) {
    const auto pos = tamsu_dev::positionals(args, {"--whisper", "--stub-asr", "--fail-on", "--language"});
    const std::string* whisper = tamsu_dev::option(args, "--whisper");
    const std::string* stub = tamsu_dev::option(args, "--stub-asr");
    const std::string* fail_on = tamsu_dev::option(args, "--fail-on");
    // The two null tests are equal when both engines or neither were given, so exactly one is
    // accepted. --fail-on goes only to the stub and is refused without it.
    if (pos.size() != 1 || (whisper == nullptr) == (stub == nullptr) || (fail_on && !stub)) return fail(kTranscribeUsage);
    const std::string* lang = tamsu_dev::option(args, "--language");
    const std::optional<std::string> language = lang ? std::optional<std::string>(*lang) : std::nullopt;
    const fs::path session = pos[0];
    // Opened once, as the profile is: every step of the pass resolves from this folder.
    const syncsafe::Boundary session_root(session);

    // Held through the base type, so that the call to transcribe_chunks need not know which engine
    // it has.
    std::unique_ptr<providers_http::BatchAsrEngine> engine;
    if (whisper) {
        auto loaded = providers_local::build_batch_whisper(*whisper, {});
        if (!loaded) return fail("load whisper model: " + loaded.error());
        // The loaded engine is local to this branch, so it is moved to the heap to outlive it.
        engine = std::make_unique<providers_local::WhisperLocal>(std::move(*loaded));
    } else {
        engine = std::make_unique<testing_support::StubBatchEngine>(
            *stub, fail_on ? std::optional<std::string>(*fail_on) : std::nullopt);
    }
    auto manifest = syncsafe::read(session / "manifest.json");
    if (!manifest) return fail("read manifest: " + manifest.error().message());

    log_pass_to_stderr();
    // Each progress line is flushed at once, so a caller on a pipe can follow a long pass; two of
    // five chunks reads {"done":2,"total":5}.
    auto transcript = orch::transcribe_chunks(*engine, session, *manifest, language, [](std::uint64_t done, std::uint64_t total) {
        std::cout << nlohmann::ordered_json{{"done", done}, {"total", total}}.dump() << "\n" << std::flush;
    });
    if (!transcript) return fail(providers_http::fmt_provider_error(transcript.error()));
    // Writing the transcript can fail as well, so it is tested before anything is printed as the
    // result.
    auto text = jsonrec::write_compact(*transcript);
    if (!text) return fail(text.error());
    return tamsu_dev::print(*text);
}

int checkpoints_cmd(const Args& args) {
    const auto pos = tamsu_dev::positionals(args);
    if (pos.size() != 2 || pos[0] != "clear") return fail("usage: tamsu-dev checkpoints clear SESSION_DIR");
    // This call gives no result to test, so the line printed next shows that it returned, not that
    // there was anything to clear.
    orch::clear_chunk_checkpoints(pos[1]);
    return tamsu_dev::print(nlohmann::ordered_json{{"cleared", pos[1]}}.dump());
}

}  // namespace

void tamsu_dev::register_orchestrator(Registry& r) {
    // Repeats the syntax of kTranscribeUsage without its "usage: tamsu-dev " prefix, so an option
    // change belongs in both.
    r.add("transcribe-session",
        "transcribe-session SESSION_DIR (--whisper FILE | --stub-asr TEXT [--fail-on NAME]) [--language L]",
        transcribe_session_cmd);
    r.add("checkpoints", "checkpoints clear SESSION_DIR", checkpoints_cmd);
}
