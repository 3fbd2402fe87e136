/*
 * Lists, adds, renames and removes the speakers of a session. A speaker is a cluster id that joins
 * two sources: the segments of the transcript files, which give speech time and a sample, and the
 * labels in the manifest's speaker map, which give a name and contact details. Either may know an
 * id the other lacks, so listing merges them and adding looks at both for a free id. Label changes
 * share one helper that edits the speaker map, while removing a cluster also rewrites the
 * transcripts.
 */
#include "app_core/sessions/session_speakers.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>

#include "app_core/sessions/session_manifest.hpp"
#include "app_core/sessions/list_session_dirs.hpp"
#include "app_core/sessions/session_transcript.hpp"
#include "logging/log.hpp"
#include "recording/recorder/session_folder.hpp"
#include "records/manifest_store.hpp"
#include "records/transcript.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/unicode.hpp"

namespace app_core::sessions {
namespace fs = std::filesystem;
using error::AppError;

namespace {

constexpr std::string_view kLogTarget = "app_core::commands::session";
constexpr std::size_t kSampleChars = 120;
constexpr std::size_t kDefaultLetters = 26;

// The speaker-map edit: the manifest loaded through the recorder, then changed under the session's lock
// and saved only when its text changed. `before_edit` sees the loaded record and may refuse.
std::expected<void, AppError> edit_speaker_map(
    const fs::path& dir, const std::function<std::optional<AppError>(const records::SessionManifest&)>& before_edit,
    const std::function<void(std::vector<records::SpeakerLabel>&)>& change) {
    // Loaded through the recorder first, so a folder it cannot open is refused before any change.
    // The check may be empty, in which case the edit goes straight on.
    auto folder = recording::recorder::folder_of(dir, records::load_manifest(dir));
    if (!folder) return std::unexpected(AppError::recording(folder.error().message()));
    if (before_edit)
        if (auto refused = before_edit(folder->manifest)) return std::unexpected(*refused);
    // Only the speaker map is handed to `change`, which keeps callers from altering other parts of
    // the manifest here.
    auto updated = recording::recorder::update_manifest(*folder, [&](records::SessionManifest& m) { change(m.speaker_map); });
    if (!updated) return std::unexpected(AppError::recording(updated.error().message()));
    return {};
}

void drop_labels(std::vector<records::SpeakerLabel>& labels, std::uint32_t cluster_id) {
    // Removes every label of the cluster, not just the first, since nothing here keeps a map from
    // holding two for one id.
    std::erase_if(labels, [&](const records::SpeakerLabel& l) { return l.cluster_id == cluster_id; });
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto t = text::trim_white_space(*text);
    // Text of nothing but white space becomes none, so a blank e-mail field is stored as no
    // e-mail.
    return t.empty() ? std::nullopt : std::optional<std::string>(t);
}

template <class F>
void for_each_segment(records::SessionTranscript& t, F&& f) {
    for (auto& chunk : t.chunks)
        for (auto& track : chunk.tracks)
            for (auto& segment : track.segments) f(segment);
}

// The largest cluster id a transcript file of the folder carries; unreadable files count as none.
std::optional<std::uint32_t> largest_segment_speaker(const fs::path& dir) {
    std::optional<std::uint32_t> largest;
    // Both files count, because an id may appear in only one of them.
    for (const char* name : {"transcript.dedup.json", "transcript.json"}) {
        auto bytes = syncsafe::read_own_file(dir / name);
        if (!bytes) continue;
        auto t = records::SessionTranscript::deserialize(*bytes);
        if (!t) continue;
        for_each_segment(*t, [&](const records::Segment& s) {
            // Starting from 0 is harmless for an unsigned id: segments with 0 and 4 give 4, a lone
            // 0 gives 0, and only a folder without any speaker ids gives none.
            if (s.speaker_id) largest = std::max(largest.value_or(0), *s.speaker_id);
        });
    }
    return largest;
}

// Positions 0 to 25 give Person A to Person Z. Every later position is held at 25 and gives Person
// Z again, so the letter never runs past the alphabet.
std::string default_name(std::size_t position) {
    return std::string("Person ") + static_cast<char>('A' + std::min(position, kDefaultLetters - 1));
}

// Clears the cluster on every segment of one transcript file, which is replaced atomically when any changed.
std::expected<void, AppError> unassign_in_file(const fs::path& path, std::string_view session_id, std::uint32_t cluster_id) {
    auto bytes = syncsafe::read_own_file(path);
    if (!bytes) return std::unexpected(AppError::io(fmt::format("read {}: {}", path.string(), bytes.error().message())));
    auto t = records::SessionTranscript::deserialize(*bytes);
    if (!t) return std::unexpected(AppError::config(fmt::format("parse {}: {}", path.string(), t.error())));
    std::uint64_t cleared = 0;
    for_each_segment(*t, [&](records::Segment& s) {
        // The id is optional, and a segment without a speaker does not equal any cluster, not even
        // 0.
        if (s.speaker_id == cluster_id) {
            s.speaker_id.reset();
            ++cleared;
        }
    });
    // With nothing to clear, the file is not written at all, so removing a cluster twice leaves it
    // alone the second time.
    if (cleared == 0) return {};
    auto text = t->to_json_pretty();
    if (!text) return std::unexpected(AppError::config(fmt::format("encode {}: {}", path.string(), text.error())));
    // Replaced, not rewritten in place: a crash or a full disk must not cost the meeting's text.
    if (auto w = syncsafe::write_atomic(path, *text); !w)
        return std::unexpected(AppError::io(fmt::format("write {}: {}", path.string(), w.error().message())));
    logging::info(kLogTarget, "remove_speaker_cluster: {} session={} cluster={} segments_cleared={}", path.filename().string(),
                  session_id, cluster_id, cleared);
    return {};
}

}  // namespace

std::expected<std::vector<SessionSpeaker>, AppError> list_session_speakers(const fs::path& profile, std::string_view session_id) {
    auto dir = existing_session_dir(profile, session_id);
    if (!dir) return std::unexpected(dir.error());
    const auto file = find_transcript_file(*dir);
    // Without a transcript the list is empty, even if the manifest has labels.
    if (!file) return std::vector<SessionSpeaker>{};
    auto bytes = syncsafe::read_own_file(*file);
    if (!bytes) return std::unexpected(AppError::io(bytes.error().message()));
    auto transcript = records::SessionTranscript::deserialize(*bytes);
    if (!transcript) return std::unexpected(AppError::config("parse transcript: " + transcript.error()));

    struct Cluster {
        std::uint32_t speech_ms = 0;
        std::optional<std::string> sample;
    };
    // Keeps the ids in the order they are first heard, which the unordered map would lose. The
    // position in it picks the default name.
    std::vector<std::uint32_t> order;
    std::unordered_map<std::uint32_t, Cluster> clusters;
    for_each_segment(*transcript, [&](const records::Segment& s) {
        if (!s.speaker_id) return;
        auto [it, fresh] = clusters.try_emplace(*s.speaker_id);
        if (fresh) order.push_back(*s.speaker_id);
        Cluster& c = it->second;
        // A segment that ends before it starts adds no speech time, though its text may still
        // serve as the sample.
        if (s.end_ms >= s.start_ms) {
            // Summed in 64 bits and then capped, as a 32-bit sum could wrap: 4294967000 + 500 is
            // 4294967500, which is stored as 4294967295.
            const std::uint64_t sum = std::uint64_t{c.speech_ms} + (s.end_ms - s.start_ms);
            c.speech_ms = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
        }
        // The sample is the first text that is not blank after trimming, cut to 120 characters;
        // later segments do not replace it.
        if (!c.sample) {
            const auto text = text::trim_white_space(s.text);
            if (!text.empty()) c.sample = std::string(text::first_chars(text, kSampleChars));
        }
    });

    // Holds pointers into the manifest's speaker map, so `manifest` must stay alive and unchanged
    // until the rows are built. The map's order also puts the rows without segments in ascending
    // id order.
    std::map<std::uint32_t, const records::SpeakerLabel*> labels;  // a later label of a cluster wins
    std::vector<records::ClusterSide> sides;
    // A manifest that cannot be read is no error here: the speakers still appear with default
    // names and without a side.
    const auto manifest = records::load_manifest(*dir);
    if (manifest) {
        for (const auto& l : manifest->speaker_map) labels[l.cluster_id] = &l;
        sides = manifest->cluster_sides;
    }
    // Builds a row from whatever is known of the id. A label replaces the fallback name, and an id
    // without segments keeps no sample or speech time from a cluster.
    auto row = [&](std::uint32_t id, std::string fallback_name) {
        SessionSpeaker s;
        s.cluster_id = id;
        s.display_name = std::move(fallback_name);
        if (auto it = labels.find(id); it != labels.end()) {
            const auto& l = *it->second;
            s.display_name = l.display_name;
            s.email = l.email;
            s.voiceprint_id = l.voiceprint_id;
            // NaN and infinity are dropped, so a confidence that is passed on is a finite number.
            if (l.match_confidence && std::isfinite(*l.match_confidence)) s.match_confidence = l.match_confidence;
            s.is_user_labeled = true;
        }
        if (auto it = clusters.find(id); it != clusters.end()) {
            s.sample_text = it->second.sample;
            s.speech_ms = it->second.speech_ms;
        }
        if (auto side = std::ranges::find(sides, id, &records::ClusterSide::cluster_id); side != sides.end()) s.side = side->side;
        return s;
    };
    std::vector<SessionSpeaker> out;
    out.reserve(order.size() + labels.size());
    // The letter follows the position among all clusters, labelled ones included. If 5, 2 and 7
    // are heard in that order and 2 is labelled Ann, the rows read Person A, Ann, Person C.
    for (std::size_t i = 0; i < order.size(); ++i) out.push_back(row(order[i], default_name(i)));
    // Labels whose cluster no segment carries come last. Their empty fallback is replaced, since
    // each of these ids has a label.
    for (const auto& [id, label] : labels)
        if (!clusters.contains(id)) out.push_back(row(id, {}));
    return out;
}

std::expected<std::uint32_t, AppError> add_session_speaker(const fs::path& profile, std::string_view session_id,
                                                           std::string_view display_name, const std::optional<std::string>& email,
                                                           const std::optional<std::string>& voiceprint_id) {
    auto dir = existing_session_dir(profile, session_id);
    if (!dir) return std::unexpected(dir.error());
    const std::string name(text::trim_white_space(display_name));
    // A blank name is refused here, whereas set_session_speaker_label takes it as a request to
    // drop the label.
    if (name.empty()) return std::unexpected(AppError::config("display_name is required"));
    std::uint32_t id = 0;
    auto edited = edit_speaker_map(
        *dir,
        [&](const records::SessionManifest& m) -> std::optional<AppError> {
            // Starts one below the first id for added speakers, so that a session without higher
            // ids gets exactly that one.
            std::uint32_t largest = FIRST_ADDED_CLUSTER_ID - 1;
            for (const auto& l : m.speaker_map) largest = std::max(largest, l.cluster_id);
            // The transcripts are searched too, because a segment may carry an id that has no
            // label; reusing it would give that speech to the new speaker.
            largest = std::max(largest, largest_segment_speaker(*dir).value_or(0));
            // The next id would wrap to 0, which is a real diarization cluster.
            if (largest == std::numeric_limits<std::uint32_t>::max()) return AppError::config("no free speaker id");
            id = largest + 1;
            return std::nullopt;
        },
        [&](std::vector<records::SpeakerLabel>& labels) {
            // `id` was set by the check above, which edit_speaker_map runs before this change.
            labels.push_back({id, name, email, voiceprint_id, std::nullopt, std::nullopt});
        });
    if (!edited) return std::unexpected(edited.error());
    logging::info(kLogTarget, "add_session_speaker: session={} cluster={} name={} email={}", session_id, id, display_name,
                  email.value_or(""));
    return id;
}

std::expected<void, AppError> set_session_speaker_label(const fs::path& profile, std::string_view session_id,
                                                        std::uint32_t cluster_id, std::string_view display_name,
                                                        const std::optional<std::string>& email) {
    auto dir = existing_session_dir(profile, session_id);
    if (!dir) return std::unexpected(dir.error());
    const std::string name(text::trim_white_space(display_name));
    const auto mail = trimmed_or_none(email);
    return edit_speaker_map(*dir, {}, [&](std::vector<records::SpeakerLabel>& labels) {
        // The old label goes first, so a cluster ends up with one label, or with none if the name
        // is blank. The new label takes nothing from the old one: a stored voiceprint id is gone
        // after a rename.
        drop_labels(labels, cluster_id);
        if (!name.empty()) labels.push_back({cluster_id, name, mail, std::nullopt, std::nullopt, std::nullopt});
    });
}

std::expected<void, AppError> remove_speaker_cluster(const fs::path& profile, std::string_view session_id, std::uint32_t cluster_id) {
    auto dir = existing_session_dir(profile, session_id);
    if (!dir) return std::unexpected(dir.error());
    // The label goes before the segments. If a transcript then fails, the call returns an error
    // with the label already removed; calling again is fine, as labels and segments already
    // cleared simply do not match.
    if (auto edited = edit_speaker_map(*dir, {}, [&](auto& labels) { drop_labels(labels, cluster_id); }); !edited) return edited;
    for (const char* name : {"transcript.dedup.json", "transcript.json"}) {
        const fs::path path = *dir / name;
        // Checked first because unassign_in_file treats a file it cannot read as an error, and a
        // session need not have both transcripts.
        if (!syncsafe::is_own_file(path)) continue;
        if (auto r = unassign_in_file(path, session_id, cluster_id); !r) return r;
    }
    return {};
}

}  // namespace app_core::sessions
