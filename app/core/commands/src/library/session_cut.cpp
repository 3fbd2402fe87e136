#include "app_core/commands/library/session_cut.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_core/sessions/session_id.hpp"
#include "app_core/sessions/session_manifest.hpp"
#include "numeric/saturating.hpp"
#include "recording/recorder/chunk_paths.hpp"
#include "records/list_walks.hpp"
#include "records/manifest_store.hpp"
#include "records/summary.hpp"
#include "records/transcript.hpp"
#include "records/unicode_text.hpp"
#include "syncsafe/confine.hpp"
#include "syncsafe/own_file.hpp"
#include "syncsafe/syncsafe.hpp"
#include "text/unicode.hpp"
#include "wav/wav_io.hpp"

namespace app_core::commands::library {

namespace fs = std::filesystem;
using error::AppError;

namespace {

constexpr std::string_view kDerivedFiles[] = {"summary.json", "summary.md", "chapters.json", "transcript.md", "meeting.opus"};

// The tracks of a chunk in their fixed order.
std::vector<std::string> tracks_of(const records::ChunkManifest& chunk) {
    std::vector<std::string> out{chunk.mic_wav_relative, chunk.system_wav_relative};
    if (chunk.mic_aec_wav_relative) out.push_back(*chunk.mic_aec_wav_relative);
    if (chunk.mic_dn_wav_relative) out.push_back(*chunk.mic_dn_wav_relative);
    return out;
}

enum class Part { Head, Tail };
struct TrackPart {
    TrackFill fill;
    std::uint64_t past_cut = 0;  // samples from the cut to the end (for a head of a plain file, as its header announces them)
    bool copied = false;         // a stretch of the file copied as stored, not samples held in memory
};

TrackPart part_of(std::vector<std::int16_t> samples, std::uint64_t past_cut) {
    auto held = std::make_shared<const std::vector<std::int16_t>>(std::move(samples));
    return {[held](wav::WavStreamWriter& w) { return w.append(*held); }, past_cut, false};
}

// Parts of tracks on their way to their files. Each file is created and finished on this thread, in
// order, so that a flush batch here takes their flushes; the copied stretches, megabytes each that
// the kernel copies, run side by side in between. A part held as samples is written whole at once, so
// no more than one is held at a time.
class PartWrites {
public:
    explicit PartWrites(std::uint32_t rate) : rate_(rate) {}

    CutResult<> add(const fs::path& path, TrackPart part) {
        auto writer = wav::WavStreamWriter::create(path, rate_);
        if (!writer) return failed(path, writer.error());
        if (part.copied) {
            open_.push_back({path, std::move(part.fill), std::move(*writer), {}});
            return {};
        }
        auto written = part.fill(*writer);
        if (written) written = writer->finish();
        if (!written) return failed(path, written.error());
        return {};
    }

    // The first failure in the order added is the answer.
    CutResult<> finish() {
        {
            std::vector<std::jthread> copies;
            for (std::size_t i = 1; i < open_.size(); ++i) copies.emplace_back([this, i] { fill(open_[i]); });
            if (!open_.empty()) fill(open_[0]);
        }
        CutResult<> answer;
        for (auto& o : open_) {
            if (o.filled) o.filled = o.writer.finish();
            if (!o.filled && answer) answer = failed(o.path, o.filled.error());
        }
        open_.clear();
        return answer;
    }

private:
    struct Open {
        fs::path path;
        TrackFill fill;
        wav::WavStreamWriter writer;
        std::expected<void, wav::WavError> filled;
    };
    // On a thread of its own: what it throws is its part's failure, not the program's end.
    static void fill(Open& o) {
        try {
            o.filled = o.fill(o.writer);
        } catch (const std::exception& e) {
            o.filled = std::unexpected(wav::WavError{{wav::WavSourceError::Kind::Io, e.what()}, o.path});
        }
    }
    static CutResult<> failed(const fs::path& path, const wav::WavError& e) {
        return std::unexpected(AppError::io(fmt::format("write {}: {}", path.string(), e.source.text)));
    }

    std::uint32_t rate_;
    std::vector<Open> open_;
};

// The part of a track before (Head) or from (Tail) sample AT, or none when the track is skipped: an
// unsafe path, missing, a folder, a link, reached through a link out of the session, or holding no
// more than AT samples. Read as read_wav_i16 reads it (a damaged end keeps what was readable, a file
// with nothing readable fails); a plain 16-bit mono file's part is copied as stored, as far as the
// file holds it.
CutResult<std::optional<TrackPart>> read_track(const recording::SessionRoot& root, const std::string& relative,
                                                               std::uint64_t at, Part part) {
    auto rel = syncsafe::confined_relative(relative);
    if (!rel) return std::nullopt;
    const fs::path full = root.dir() / *rel;
    std::error_code ec;
    const auto st = fs::symlink_status(full, ec);
    if (ec || !fs::exists(st) || fs::is_directory(st) || fs::is_symlink(st)) return std::nullopt;
    auto fail = [&](const std::string& text) { return std::unexpected(AppError::io(fmt::format("read {}: {}", full.string(), text))); };
    auto file = root.open_file(relative);
    if (!file) {
        if (recording::leads_outside_session(file.error())) return std::nullopt;
        return fail(file.error().text);
    }
    auto reader = wav::WavReader::open(std::move(*file), full);
    if (!reader) return fail(reader.error().source.text);
    const auto& h = reader->header();
    std::vector<std::int16_t> samples;  // the whole track, for the files read whole
    if (h.format == wav::SampleFormat::Int && h.bits_per_sample == 16 && h.channels == 1) {
        // The usual case, a file that holds audio past the cut: its stretch is copied as stored.
        if (const std::uint64_t stored = reader->stored_frames(); stored > at) {
            const std::uint64_t announced_past = std::max<std::uint64_t>(h.data_bytes / 2, at + 1) - at;
            auto held = std::make_shared<const wav::WavReader>(std::move(*reader));
            if (part == Part::Tail)
                return TrackPart{[held, at, n = stored - at](wav::WavStreamWriter& w) { return held->copy_frames_i16(at, n, w); }, stored - at, true};
            return TrackPart{[held, at](wav::WavStreamWriter& w) { return held->copy_frames_i16(0, at, w); }, announced_past, true};
        }
        if (part == Part::Tail) {
            if (auto sought = reader->seek_frame(at); !sought) return fail(sought.error().text);
            auto raw = reader->read_frames_i16(std::numeric_limits<std::uint64_t>::max());
            if (!raw) return fail(raw.error().text);
            if (raw->samples.empty() && raw->tail) {
                // Nothing past the cut: a file broken before its first sample still fails as a whole read does.
                if (auto first = reader->seek_frame(0); !first) return fail(first.error().text);
                auto probe = reader->read_frames_i16(1);
                if (!probe) return fail(probe.error().text);
                if (probe->samples.empty() && probe->tail) return fail(probe->tail->text);
            }
            if (raw->samples.empty()) return std::nullopt;
            const std::uint64_t n = raw->samples.size();
            return part_of(std::move(raw->samples), n);
        }
        auto raw = reader->read_frames_i16(at + 1);
        if (!raw) return fail(raw.error().text);
        if (raw->samples.empty() && raw->tail) return fail(raw->tail->text);
        if (raw->samples.size() <= at) return std::nullopt;
        raw->samples.resize(at);
        return part_of(std::move(raw->samples), std::max<std::uint64_t>(h.data_bytes / 2, at + 1) - at);
    } else {
        // Other formats are read whole and mixed down, through the same confined opening.
        auto again = root.open_file(relative);
        if (!again) return fail(again.error().text);
        auto whole = wav::read_wav_i16(std::move(*again), full);
        if (!whole) return fail(whole.error().source.text);
        samples = std::move(whole->samples);
    }
    if (samples.size() <= at) return std::nullopt;
    const std::uint64_t past = samples.size() - at;
    if (part == Part::Head) {
        samples.resize(at);
        return part_of(std::move(samples), past);
    }
    return part_of(std::vector<std::int16_t>(samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end()), past);
}

CutResult<fs::path> place_head(const fs::path& heads_dir, const std::string& relative) {
    const fs::path full = heads_dir / *syncsafe::confined_relative(relative);
    if (auto made = syncsafe::create_dir_all(full.parent_path()); !made)
        return std::unexpected(AppError::io(fmt::format("write {}: {}", full.string(), made.error().message())));
    return full;
}

// transcript.json or transcript.dedup.json without the chunks after LAST and the cut chunk's far side,
// written to OUT; false when it cannot be read (it is then left as it is).
CutResult<bool> clip_transcript(const fs::path& path, const fs::path& out, std::uint32_t last, std::uint64_t offset_ms) {
    auto bytes = syncsafe::read_own_file(path);
    if (!bytes) return false;
    auto transcript = records::SessionTranscript::deserialize(*bytes);
    if (!transcript) return false;
    std::erase_if(transcript->chunks, [&](const records::ChunkTranscript& c) { return c.chunk_index > last; });
    clip_cut_chunk_segments(*transcript, last, offset_ms, true);
    if (auto w = write_session_record(out, *transcript); !w) return std::unexpected(w.error());
    return true;
}

// live_transcript.jsonl without the lines that start at or after LIMIT_MS, written to OUT; false when
// it cannot be read or the copy cannot be written (the file then stays as it is, not reported).
bool clip_live_transcript(const fs::path& path, const fs::path& target, std::uint64_t limit_ms) {
    auto text = syncsafe::read_own_file(path);
    if (!text) return false;
    records::JsonlCutWalk walk{*text, limit_ms};
    std::string out;
    bool first = true;
    while (auto line = records::scan_jsonl_start_ms(walk)) {
        if (!first) out += '\n';
        out += *line;
        first = false;
    }
    out += '\n';
    return syncsafe::write_atomic(target, out).has_value();
}

// LINE with its session times moved back by SHIFT_MS; a line that does not parse stays as it is.
std::string shifted_live_line(std::string_view line, std::uint64_t shift_ms) {
    auto value = nlohmann::ordered_json::parse(line, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::string(line);
    for (const char* key : {"start_ms", "end_ms"}) {
        auto it = value.find(key);
        if (it != value.end() && it->is_number_unsigned()) {
            const std::uint64_t t = it->get<std::uint64_t>();
            *it = t > shift_ms ? t - shift_ms : 0;
        }
    }
    return value.dump();
}

// "hh:mm:ss" of a point in the session.
std::string clock_text(std::uint64_t ms) {
    const std::uint64_t s = ms / 1000;
    return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

// The user's own summary text is not the cut's to delete: it moves into the notes, under a heading
// that says where it came from. Answers whether the notes were staged.
CutResult<bool> keep_edited_summary(const fs::path& session_dir, records::SessionManifest& manifest, std::uint64_t cut_ms,
                                    const fs::path& staging, std::string& notes_relative) {
    auto bytes = syncsafe::read_own_file(session_dir / "summary.json");
    if (!bytes) return false;
    auto summary = records::SessionSummary::deserialize(*bytes);
    if (!summary || !summary->user_edited || records::unicode::is_blank(summary->markdown)) return false;
    std::optional<fs::path> rel;
    if (manifest.notes_md_relative)
        if (auto r = syncsafe::confined_relative(std::string(*manifest.notes_md_relative)); r && !r->empty()) rel = *r;
    if (!rel) {
        rel = fs::path("notes.md");
        manifest.notes_md_relative = jsonrec::Path("notes.md");
    }
    std::string notes;
    if (auto old = syncsafe::read_own_file(session_dir / *rel)) notes = std::move(*old);
    if (!notes.empty() && !notes.ends_with('\n')) notes += '\n';
    if (!notes.empty()) notes += '\n';
    notes += fmt::format("{}\n\nYou edited this summary by hand before the session was cut at {}. The cut kept it here; a new summary covers only what remains.\n\n{}\n",
                         KEPT_SUMMARY_HEADING, clock_text(cut_ms), text::trim_white_space(summary->markdown));
    const fs::path out = staging / *rel;
    if (auto made = syncsafe::create_dir_all(out.parent_path()); !made) return std::unexpected(AppError::io(made.error().message()));
    if (auto w = syncsafe::write_atomic(out, notes); !w) return std::unexpected(AppError::io(w.error().message()));
    notes_relative = rel->generic_string();
    return true;
}

}  // namespace

bool ComponentOrder::operator()(const std::string& a, const std::string& b) const { return fs::path(a).compare(fs::path(b)) < 0; }

std::uint32_t working_rate(const records::SessionManifest& manifest) { return std::max<std::uint32_t>(manifest.sample_rate, 8000); }

std::uint64_t cut_sample(std::uint64_t offset_ms, std::uint32_t rate) {
    return numeric::saturate_cast<std::uint64_t>(static_cast<unsigned __int128>(offset_ms) * rate / 1000);
}

std::uint64_t chunk_start_ms(const records::SessionManifest& manifest, const records::ChunkManifest& chunk) {
    const __int128 diff = static_cast<__int128>(chunk.started_at_unix_seconds) - manifest.created_at_unix_seconds;
    return diff <= 0 ? 0 : numeric::saturate_cast<std::uint64_t>(static_cast<unsigned __int128>(diff) * 1000);
}

CutResult<records::SessionManifest> load_manifest_for_cut(const fs::path& session_dir, std::string_view session_id) {
    std::error_code ec;
    const auto st = fs::symlink_status(session_dir, ec);
    if (ec || !fs::is_directory(st)) return std::unexpected(AppError::session_not_found(std::string(session_id)));
    auto manifest = records::load_manifest(session_dir);
    if (!manifest) return std::unexpected(sessions::manifest_read_error(manifest.error(), "read manifest: "));
    return std::move(*manifest);
}

CutResult<CutPlan> find_cut_chunk(const records::SessionManifest& manifest, std::uint64_t cut_ms) {
    CutPlan plan;
    // A chunk that starts exactly at the cut is after it: the user cut where it begins.
    for (const auto& chunk : manifest.chunks) (chunk_start_ms(manifest, chunk) < cut_ms ? plan.keep : plan.far).push_back(chunk);
    if (plan.keep.empty()) return std::unexpected(AppError::config("cut point is before the first chunk \u2014 nothing would be left"));
    const auto& cut = plan.keep.back();
    plan.offset_ms = cut_ms - chunk_start_ms(manifest, cut);
    // offset < duration × 1000, without the product overflowing.
    plan.inside = cut.duration_seconds && plan.offset_ms / 1000 < *cut.duration_seconds;
    if (plan.far.empty() && !plan.inside) return std::unexpected(AppError::config(std::string(NOTHING_AFTER_CUT)));
    return plan;
}

bool audio_after_cut(const fs::path& session_dir, const records::ChunkManifest& chunk, std::uint64_t offset_ms, std::uint32_t rate) {
    const std::uint64_t at = cut_sample(offset_ms, rate);
    auto root = recording::SessionRoot::open(session_dir);
    if (!root) return false;
    for (const auto& relative : tracks_of(chunk)) {
        if (!syncsafe::confined_relative(relative)) continue;
        auto file = root->open_file(relative);
        if (!file) continue;
        auto reader = wav::WavReader::open(std::move(*file), session_dir / relative);
        if (!reader) continue;
        const auto& h = reader->header();
        const std::uint64_t frame_bytes = static_cast<std::uint64_t>(std::max<std::uint16_t>(h.channels, 1)) * std::max<std::uint16_t>(h.bits_per_sample / 8, 1);
        if (h.data_bytes / frame_bytes > at) return true;
    }
    return false;
}

CutResult<CutTails> cut_wav(const fs::path& session_dir, const records::ChunkManifest& chunk, std::uint64_t offset_ms, std::uint32_t rate,
                            const fs::path& heads_dir, const TailSink* sink) {
    const std::uint64_t at = cut_sample(offset_ms, rate);
    auto root = recording::SessionRoot::open(session_dir);
    if (!root) return std::unexpected(AppError::io(fmt::format("read {}: {}", session_dir.string(), root.error().text)));
    const auto tracks = tracks_of(chunk);
    CutTails tails;
    PartWrites writes(rate);
    if (sink) {
        for (const auto& relative : tracks) {
            auto tail = read_track(*root, relative, at, Part::Tail);
            if (!tail) return std::unexpected(tail.error());
            if (!*tail) continue;
            tails[relative] = (*tail)->past_cut;
            auto path = sink->place(relative);
            if (!path) return std::unexpected(path.error());
            if (auto r = writes.add(*path, std::move(**tail)); !r) return std::unexpected(r.error());
        }
        // Handed over, every tail leaves before any head is written: a failed hand-over leaves nothing
        // half done. Otherwise the heads are copied beside the tails.
        if (sink->ready) {
            if (auto r = writes.finish(); !r) return std::unexpected(r.error());
            if (auto r = sink->ready(tails); !r) return std::unexpected(r.error());
        }
    }
    for (const auto& relative : tracks) {
        auto head = read_track(*root, relative, at, Part::Head);
        if (!head) return std::unexpected(head.error());
        if (!*head) continue;
        if (!sink) tails[relative] = (*head)->past_cut;
        auto path = place_head(heads_dir, relative);
        if (!path) return std::unexpected(path.error());
        if (auto r = writes.add(*path, std::move(**head)); !r) return std::unexpected(r.error());
    }
    if (auto r = writes.finish(); !r) return std::unexpected(r.error());
    return tails;
}

void trim_cut_chunk(records::ChunkManifest& chunk, std::uint64_t offset_ms, std::uint32_t rate) {
    const std::uint64_t duration = offset_ms / 1000 + (offset_ms % 1000 != 0);
    const std::uint64_t at = cut_sample(offset_ms, rate);
    chunk.duration_seconds = duration;
    chunk.ended_at_unix_seconds = numeric::saturate_cast<std::int64_t>(static_cast<__int128>(chunk.started_at_unix_seconds) + duration);
    if (chunk.mic_samples) chunk.mic_samples = std::min(*chunk.mic_samples, at);
    if (chunk.system_samples) chunk.system_samples = std::min(*chunk.system_samples, at);
}

ChunkDirs::ChunkDirs(fs::path session_dir) : dir_(std::move(session_dir)) {
    std::error_code ec;
    fs::path real = fs::canonical(dir_, ec);
    if (!ec) real_root_ = std::move(real);
}

std::optional<fs::path> ChunkDirs::of(std::string_view relative) {
    auto rel = syncsafe::confined_relative(relative);
    if (!rel) return std::nullopt;
    const fs::path joined = dir_ / *rel;
    if (!joined.has_parent_path()) return std::nullopt;
    fs::path parent = joined.parent_path();
    if (!sessions::is_below(parent, dir_)) return std::nullopt;
    // Lexically inside is not enough: chunks/ (or a chunk folder) may be a link to a folder elsewhere.
    if (!real_root_) return std::nullopt;
    auto [known, fresh] = inside_.try_emplace(parent, false);
    if (fresh) {
        std::error_code ec;
        const fs::path real = fs::weakly_canonical(parent, ec);
        known->second = !ec && sessions::is_below(real, *real_root_);
    }
    if (!known->second) return std::nullopt;
    return parent;
}

std::set<fs::path> kept_track_folders(ChunkDirs& dirs, const std::vector<records::ChunkManifest>& keep) {
    std::set<fs::path> folders;
    for (const auto& chunk : keep)
        for (const auto& relative : tracks_of(chunk))
            if (auto folder = dirs.of(relative)) folders.insert(std::move(*folder));
    return folders;
}

std::uint64_t live_cut_limit_ms(const records::SessionManifest& manifest, const records::ChunkManifest& last_kept) {
    const std::int64_t d = last_kept.ended_at_unix_seconds.value_or(last_kept.started_at_unix_seconds);
    const __int128 kept = static_cast<__int128>(d) - manifest.created_at_unix_seconds;
    return kept <= 0 ? 0 : numeric::saturate_cast<std::uint64_t>(static_cast<unsigned __int128>(kept) * 1000);
}

CutResult<> carry_live_transcript(const fs::path& source, const fs::path& target, std::uint64_t limit_ms, std::uint64_t shift_ms) {
    auto text = syncsafe::read_own_file(source);
    if (!text) return {};
    records::JsonlCutWalk walk{*text, limit_ms, true};
    std::string out;
    while (auto line = records::scan_jsonl_start_ms(walk)) {
        out += shifted_live_line(*line, shift_ms);
        out += '\n';
    }
    if (out.empty()) return {};
    if (auto w = syncsafe::write_atomic(target, out); !w)
        return std::unexpected(AppError::io(fmt::format("write {}: {}", target.string(), w.error().message())));
    return {};
}

void clip_cut_chunk_segments(records::SessionTranscript& transcript, std::uint32_t index, std::uint64_t offset_ms, bool keep_before) {
    // The tail piece starts at the cut's whole second: its segments are counted from there.
    const std::uint64_t shift = offset_ms / 1000 * 1000;
    auto moved = [&](std::uint32_t t) { return static_cast<std::uint32_t>(t > shift ? t - shift : 0); };
    for (auto& chunk : transcript.chunks) {
        if (chunk.chunk_index != index) continue;
        for (auto& track : chunk.tracks) {
            std::erase_if(track.segments, [&](const records::Segment& seg) { return (seg.start_ms < offset_ms) != keep_before; });
            if (keep_before) continue;
            for (auto& seg : track.segments) {
                seg.start_ms = moved(seg.start_ms);
                seg.end_ms = moved(seg.end_ms);
            }
        }
    }
}

CutResult<KeptSide> copy_session_files(const fs::path& session_dir, records::SessionManifest manifest,
                                       const std::vector<records::ChunkManifest>& keep, std::uint64_t offset_ms, const fs::path& staging) {
    const records::ChunkManifest& last = keep.back();
    const std::uint32_t c = last.index;
    const std::int64_t d = last.ended_at_unix_seconds.value_or(last.started_at_unix_seconds);
    const std::uint64_t cut_ms = chunk_start_ms(manifest, last) + offset_ms;
    KeptSide out;
    if (auto made = syncsafe::create_dir_all(staging); !made) return std::unexpected(AppError::io(made.error().message()));
    manifest.chunks = keep;
    for (auto& s : manifest.recording_segments) {
        s.last_chunk_index = std::min(s.last_chunk_index.value_or(c), c);
        s.stopped_at_unix_seconds = std::min(s.stopped_at_unix_seconds.value_or(d), d);
    }
    std::erase_if(manifest.recording_segments, [&](const records::RecordingSegment& s) { return s.first_chunk_index > c; });
    std::string notes_relative;
    auto kept_notes = keep_edited_summary(session_dir, manifest, cut_ms, staging, notes_relative);
    if (!kept_notes) return std::unexpected(kept_notes.error());
    if (*kept_notes) out.replace.push_back(notes_relative);
    if (auto w = write_session_record(staging / "manifest.json", manifest); !w) return std::unexpected(w.error());
    out.replace.push_back("manifest.json");
    for (const char* name : {"transcript.json", "transcript.dedup.json"}) {
        auto clipped = clip_transcript(session_dir / name, staging / name, c, offset_ms);
        if (!clipped) return std::unexpected(clipped.error());
        if (*clipped) out.replace.push_back(name);
    }
    const __int128 kept = static_cast<__int128>(d) - manifest.created_at_unix_seconds;
    if (clip_live_transcript(session_dir / "live_transcript.jsonl", staging / "live_transcript.jsonl", live_cut_limit_ms(manifest, last)))
        out.replace.push_back("live_transcript.jsonl");
    for (auto name : kDerivedFiles) out.remove.emplace_back(name);
    out.kept_seconds = numeric::saturate_cast<std::int64_t>(kept);
    return out;
}

CutResult<> refuse_audio_only_in_opus(const fs::path& session_dir, const records::SessionManifest& manifest) {
    std::error_code ec;
    if (manifest.chunks.empty() || !fs::is_regular_file(session_dir / "meeting.opus", ec)) return {};
    auto root = recording::SessionRoot::open(session_dir);
    if (!root) return {};
    for (const auto& chunk : manifest.chunks)
        for (const auto& relative : tracks_of(chunk))
            if (root->has_regular_file(relative)) return {};
    return std::unexpected(AppError::config("this session's recorded audio is only in meeting.opus; it cannot be cut"));
}

}  // namespace app_core::commands::library
