/*
 * Renders a session transcript as Markdown, with a section for each chunk and a line for each
 * spoken paragraph. Names for unnamed speakers are settled over the whole session first, so a
 * speaker keeps one name across chunks. Within a chunk, the segments of its tracks become entries,
 * which are sorted by time, cut into runs of one speaker and written as paragraphs. Entries only
 * point at their speaker names, so the name maps must stay unchanged while a chunk is rendered.
 */
#include "transcript/markdown.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

#include "numeric/saturating.hpp"
#include "text/unicode.hpp"
#include "transcript/text.hpp"

namespace transcript {
namespace {

// Both limits are tested with a strict greater-than: 599 characters or a pause of 19999 ms still
// stay in the paragraph, 600 or 20000 end it.
constexpr std::size_t kParagraphChars = 599;
constexpr std::uint32_t kParagraphGapMs = 19999;

bool is_system(const records::TrackTranscript& t) { return t.track == records::TrackKind::system; }

// "Person A".."Person Z" for speakers without a name, in order of first appearance; far-side
// speakers only, unless two or more speakers were heard on the mic side.
std::unordered_map<std::uint32_t, std::string> generated_names(const records::SessionTranscript& transcript,
                                                              const std::unordered_map<std::uint32_t, std::string>& names) {
    // The whole session is scanned before a name is given, because a second mic speaker in a late
    // chunk changes which tracks get names from the start.
    std::set<std::uint32_t> mic_speakers;
    for (const auto& chunk : transcript.chunks)
        for (const auto& track : chunk.tracks)
            if (!is_system(track))
                for (const auto& seg : track.segments)
                    if (seg.speaker_id) mic_speakers.insert(*seg.speaker_id);
    const bool all_tracks = mic_speakers.size() >= 2;
    std::unordered_map<std::uint32_t, std::string> generated;
    char letter = 'A';
    for (const auto& chunk : transcript.chunks)
        for (const auto& track : chunk.tracks) {
            if (!all_tracks && !is_system(track)) continue;
            for (const auto& seg : track.segments) {
                // If ids 7, 3, 7 come up unnamed, 7 becomes Person A and 3 becomes Person B. An id
                // with a given name uses up no letter.
                if (!seg.speaker_id || names.contains(*seg.speaker_id) || generated.contains(*seg.speaker_id)) continue;
                generated.emplace(*seg.speaker_id, std::string("Person ") + letter);
                // The letter stays at Z once reached, so the 26th speaker and later ones share
                // that name.
                if (letter < 'Z') ++letter;
            }
        }
    return generated;
}

struct Entry {
    const std::string* speaker;
    std::uint32_t time_ms;
    std::string text;
};

// Hours are not wrapped at 24. For example, 3725000 ms is 3725 s and prints as 01:02:05.
void write_line(std::string& out, std::uint32_t time_ms, const std::string& speaker, const std::string& text) {
    const std::uint32_t seconds = time_ms / 1000;
    fmt::format_to(std::back_inserter(out), "[{:02}:{:02}:{:02}] **{}**: {}\n", time_ms / 3600000, seconds % 3600 / 60,
                   seconds % 60, speaker, text);
}

// One run of a speaker: paragraphs break after 600 characters or a pause of 20 s; a text said twice
// in a row is written once.
void write_run(std::string& out, const std::vector<Entry>& entries, std::size_t begin, std::size_t end) {
    std::uint32_t para_time = entries[begin].time_ms;
    std::string para;
    std::size_t para_chars = 0;
    const std::string* previous_text = nullptr;
    std::uint32_t previous_time = entries[begin].time_ms;
    bool first = true;
    // A blank line goes before each paragraph of the run but the first, since Markdown would
    // otherwise join them.
    auto close = [&] {
        if (!first) out.push_back('\n');
        write_line(out, para_time, *entries[begin].speaker, para);
        first = false;
    };
    for (std::size_t i = begin; i < end; ++i) {
        const Entry& e = entries[i];
        // The entries are sorted by time, so this unsigned difference cannot wrap. The pause runs
        // from start to start, and a skipped repeat counts as speech here.
        const bool gap = i > begin && e.time_ms - previous_time > kParagraphGapMs;
        // Tested before the entry is added, so a paragraph can exceed the limit by its last entry
        // and no entry is ever split.
        if (!para.empty() && (para_chars > kParagraphChars || gap)) {
            close();
            para.clear();
            para_chars = 0;
            para_time = e.time_ms;
        }
        previous_time = e.time_ms;
        if (previous_text && *previous_text == e.text) continue;
        if (!para.empty()) {
            para.push_back(' ');
            ++para_chars;
        }
        para += e.text;
        para_chars += text::count_chars(e.text);
        previous_text = &e.text;
    }
    if (!para.empty()) close();
}

}  // namespace

std::string render_markdown(const records::SessionTranscript& transcript,
                            const std::unordered_map<std::uint32_t, std::uint32_t>& chunk_offsets,
                            const std::unordered_map<std::uint32_t, std::string>& speaker_names) {
    static const std::string kMe = "Me";
    static const std::string kThem = "Them";
    const auto generated = generated_names(transcript, speaker_names);
    std::string out = fmt::format("# Transcript: {}\n_Provider: {} ({})_\n\n", transcript.session_id, transcript.provider,
                                  transcript.model);
    for (const auto& chunk : transcript.chunks) {
        const auto found = chunk_offsets.find(chunk.chunk_index);
        // A chunk with no known offset keeps times relative to its own start.
        const std::uint32_t offset = found == chunk_offsets.end() ? 0 : found->second;
        fmt::format_to(std::back_inserter(out), "## Chunk {}\n\n", chunk.chunk_index);
        std::vector<Entry> entries;
        for (const auto& track : chunk.tracks) {
            for (const auto& seg : track.segments) {
                std::string text = backchannel::strip_leading_fillers(seg.text);
                if (text.empty()) continue;
                text = backchannel::strip_inline_fillers(text);
                if (text.empty()) continue;
                // The side gives the fallback name; a given name wins over a generated one.
                const std::string* speaker = is_system(track) ? &kThem : &kMe;
                if (seg.speaker_id) {
                    if (auto n = speaker_names.find(*seg.speaker_id); n != speaker_names.end())
                        speaker = &n->second;
                    else if (auto g = generated.find(*seg.speaker_id); g != generated.end())
                        speaker = &g->second;
                }
                entries.push_back({speaker, numeric::add_sat<std::uint32_t>(seg.start_ms, offset), std::move(text)});
            }
        }
        // A stable sort keeps track order for segments that start at the same time.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time_ms < b.time_ms; });
        for (std::size_t begin = 0; begin < entries.size();) {
            // Names are compared by their text, so two ids with the same name form one run.
            std::size_t end = begin + 1;
            while (end < entries.size() && *entries[end].speaker == *entries[begin].speaker) ++end;
            write_run(out, entries, begin, end);
            begin = end;
        }
        out.push_back('\n');
    }
    return out;
}

}  // namespace transcript
