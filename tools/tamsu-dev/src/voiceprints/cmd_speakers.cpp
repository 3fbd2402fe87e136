// Session diarization and a session's speakers: diarize a session as the program does (this
// machine's `diarizer` setting, the model variables), a cluster's speech and words, the unlabeled
// clusters, whether diarization is still needed, detaching a voiceprint from a cluster, and the
// session's speakers as the library lists, adds, labels and removes them.
#include <nlohmann/json.hpp>

#include <charconv>

#include "app_core/commands/voiceprints/cluster_audio.hpp"
#include "app_core/commands/voiceprints/diarize.hpp"
#include "app_core/commands/voiceprints/speaker_map.hpp"
#include "app_core/paths.hpp"
#include "app_core/sessions/session_speakers.hpp"
#include "app_core/sessions/session_transcript.hpp"
#include "jsonrec/jsonrec.hpp"
#include "shared/areas.hpp"
#include "shared/record_output.hpp"
#include "shared/vault_access.hpp"
#include "wav/wav_io.hpp"

namespace tamsu_dev {
namespace {

namespace vp = app_core::commands::voiceprints;
namespace sessions = app_core::sessions;
using json = nlohmann::ordered_json;

// Runs two subcommands over one profile folder: one diarizes a session, the other inspects and
// edits the speakers of a session. Both follow the same path: split off the positionals, resolve
// the profile, build an AppState on it, call one library function, then print its result as JSON
// or hand its error text to fail. Arguments are checked before the library call that uses them, so
// bad input ends the run without that call. No vault is opened here; from the vault helpers only
// the profile lookup is used.
constexpr const char* DIARIZE_USAGE = "usage: tamsu-dev diarize SESSION_ID [--expected N] [--track others|mic|both] [--profile DIR]";
constexpr const char* SPEAKERS_USAGE =
    "usage: tamsu-dev speakers cluster-audio SESSION_ID CLUSTER [--budget MS] [--out FILE.wav] | unlabeled SESSION_ID"
    " | needs-diarization SESSION_ID | detach SESSION_ID CLUSTER | list SESSION_ID"
    " | add SESSION_ID --name N [--email E] [--voiceprint V] | label SESSION_ID CLUSTER --name N [--email E]"
    " | remove SESSION_ID CLUSTER | rerender SESSION_ID [--profile DIR]";

// Pins parse_number to 32 bits, the width used here for cluster ids, counts and budgets. Callers
// return at once on false, so out is not read after a failed parse.
bool parse_u32(const std::string& text, std::uint32_t& out) { return tamsu_dev::parse_number(text, out); }

// Both options travel as optionals: one that was not given reaches diarize_session as an empty
// value, not as a made-up default.
int diarize_cmd(const Args& args) {
    const auto pos = positionals(args, {"--expected", "--track", "--profile"});
    if (pos.size() != 1) return fail(DIARIZE_USAGE);
    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    std::optional<std::uint32_t> expected;
    if (const auto* e = option(args, "--expected")) {
        std::uint32_t n = 0;
        if (!parse_u32(*e, n)) return fail("--expected is not a count");
        // Set only after a successful parse, so `--expected 0` passes the number 0, which stays
        // distinct from leaving the option out.
        expected = n;
    }
    std::optional<records::DiarizeTrack> track;
    if (const auto* t = option(args, "--track")) {
        // The reader takes JSON text, so the bare word is first turned into a JSON string: mic
        // becomes "mic" with its quotes. An unknown track name then fails with the reader's own
        // message.
        auto parsed = jsonrec::read_ipc_text<records::DiarizeTrack>(json(*t).dump());
        if (!parsed) return fail(parsed.error());
        track = *parsed;
    }
    app_core::state::AppState app(*profile);
    auto summary = vp::diarize_session(app, pos[0], expected, track);
    if (!summary) return fail(summary.error().message());
    return print(json{{"speakers", summary->speakers}, {"segments_labeled", summary->segments_labeled}}.dump());
}

// Options that take a value must be listed in the positionals call, or their values could be
// counted as positionals and upset the size checks below.
int speakers_cmd(const Args& args) {
    const auto pos = positionals(args, {"--budget", "--out", "--profile", "--name", "--email", "--voiceprint"});
    if (pos.size() < 2) return fail(SPEAKERS_USAGE);
    std::string error;
    const auto profile = profile_dir(args, error);
    if (!profile) return fail(error);
    app_core::state::AppState app(*profile);
    const std::string& verb = pos[0];
    const std::string& session_id = pos[1];
    std::uint32_t cluster = 0;
    // The four verbs that name a cluster have their argument count and id checked once, here,
    // which is why their branches below test only the verb. `label S1 2` gives three positionals
    // and cluster 2, while `detach S1` ends with the usage text. A new verb that takes a cluster
    // must be added to this list, or it would run with cluster 0.
    const bool takes_cluster = verb == "cluster-audio" || verb == "detach" || verb == "label" || verb == "remove";
    if (takes_cluster && (pos.size() != 3 || !parse_u32(pos[2], cluster)))
        return fail(SPEAKERS_USAGE);

    if (verb == "cluster-audio") {
        std::uint32_t budget = 5000;
        // Without the option the budget stays at 5000; a value that does not parse is an error and
        // does not fall back to it.
        if (const auto* b = option(args, "--budget"); b && !parse_u32(*b, budget)) return fail("--budget is not a number");
        auto audio = vp::cluster_audio(app_core::paths::session_dir(*profile, session_id), cluster, budget);
        if (!audio) return fail(audio.error().message());
        // The file is written before anything is printed, so a failed write gives an error and no
        // JSON. The rate passed is 16000 Hz, so 48000 samples make a 3 second file.
        if (const auto* out = option(args, "--out"))
            if (auto w = wav::write_wav_i16(*out, audio->samples, 16000); !w) return fail(w.error().message());
        return print(json{{"samples", audio->samples.size()}, {"text", audio->text}}.dump());
    }
    if (verb == "unlabeled" && pos.size() == 2) {
        auto ids = vp::unlabeled_clusters(app, session_id);
        if (!ids) return fail(ids.error().message());
        return print(json(*ids).dump());
    }
    if (verb == "needs-diarization" && pos.size() == 2)
        return print(json(vp::needs_diarization(*profile, session_id)).dump());
    if (verb == "detach") {
        // There is no value to report, so success prints a JSON null and the output still parses.
        if (auto r = vp::detach_speaker_voiceprint(app, session_id, cluster); !r) return fail(r.error().message());
        return print("null");
    }
    // Keeps a missing option apart from an empty one: `--email ""` gives an empty string, no
    // `--email` gives nullopt.
    const auto text_option = [&](std::string_view key) -> std::optional<std::string> {
        if (const auto* v = option(args, key)) return *v;
        return std::nullopt;
    };
    if (verb == "list" && pos.size() == 2) return print_result(sessions::list_session_speakers(*profile, session_id));
    if (verb == "add" && pos.size() == 2) {
        const auto* name = option(args, "--name");
        if (!name) return fail(SPEAKERS_USAGE);
        return print_result(sessions::add_session_speaker(*profile, session_id, *name, text_option("--email"), text_option("--voiceprint")));
    }
    if (verb == "label") {
        const auto* name = option(args, "--name");
        if (!name) return fail(SPEAKERS_USAGE);
        return print_result(sessions::set_session_speaker_label(*profile, session_id, cluster, *name, text_option("--email")));
    }
    if (verb == "remove") return print_result(sessions::remove_speaker_cluster(*profile, session_id, cluster));
    if (verb == "rerender" && pos.size() == 2) return print_result(sessions::rerender_transcript(app, session_id));
    // Reached by an unknown verb, and also by a verb without a cluster that got extra positionals,
    // such as `list S1 extra`.
    return fail(SPEAKERS_USAGE);
}

}  // namespace
}  // namespace tamsu_dev

void tamsu_dev::register_speakers(Registry& r) {
    r.add("diarize", "diarize SESSION_ID [--expected N] [--track others|mic|both] [--profile DIR]  (speaker clusters of a session)",
        diarize_cmd);
    r.add("speakers",
        "speakers cluster-audio|unlabeled|needs-diarization|detach|list|add|label|remove|rerender SESSION_ID ... [--profile DIR]",
        speakers_cmd);
}
