/*
 * Tests a family of walks that share one shape: a state object and a step function that returns
 * the next item, or nothing at the end. Each helper builds its own input, in a temporary folder or
 * in memory, runs the walk through drain, and returns the items as text. The table at the end
 * pairs every helper with its expected list, and one parameterized test compares them. Folder
 * results are sorted before comparison, while in-memory walks are compared in the order they
 * yield, so that order is part of what is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "records/list_walks.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace records;
using Items = std::vector<std::string>;

// Runs a walk to its end, checks that it stays ended, and renders each item as text.
template <class State, class Step, class Render>
Items drain(State& state, Step step, Render render) {
    // The state belongs to the caller and the step advances it through the reference, so the check
    // after the loop continues from the very same state.
    Items out;
    while (auto item = step(state)) out.push_back(render(*item));
    // The loop has already received one empty result, so this is a second call past the end.
    EXPECT_FALSE(step(state).has_value()) << "a walk must stay ended";
    return out;
}

// Directory iteration has no specified order, so names are sorted to make the comparison stable.
Items sorted(Items items) {
    std::sort(items.begin(), items.end());
    return items;
}

std::string name_of(const fs::path& p) { return p.filename().string(); }

DirListing open_listing(const fs::path& folder) {
    auto listing = DirListing::open(folder);
    EXPECT_TRUE(listing.has_value());
    return std::move(*listing);
}

Items folder_entries() {
    // Declared before the listing and so destroyed after it; the folder object outlives the walk
    // over it.
    testing_support::TempDir dir;
    dir.write("a.txt", "");
    fs::create_directory(dir / "sub");
    auto listing = open_listing(dir.path());
    return sorted(drain(listing, dir_entries_next, [](const fs::directory_entry& e) { return name_of(e.path()); }));
}

Items chunk_folders(bool create) {
    testing_support::TempDir dir;
    fs::path chunks = dir / "chunks";
    if (create) {
        fs::create_directories(chunks / "0001");
        fs::create_directories(chunks / "0002");
        dir.write("chunks/notes.txt", "");
        // Links are judged by their target: "linked" leads to a folder and is yielded, "dangling"
        // leads nowhere and is dropped, like the plain file notes.txt.
        fs::create_directory_symlink(chunks / "0001", chunks / "linked");
        fs::create_directory_symlink(chunks / "gone", chunks / "dangling");
    }
    // The result of open is passed on without unwrapping, because this step also takes a failed
    // open: a missing folder gives an empty walk, not an error.
    auto opened = DirListing::open(chunks);
    return sorted(drain(opened, dir_entries_filtered_next, [&](const fs::path& p) {
        EXPECT_EQ(p.parent_path(), chunks);  // full paths
        return name_of(p);
    }));
}

Items css_names() {
    testing_support::TempDir dir;
    // Only a final lower-case .css counts, and only that is cut off, so a.b.css becomes a.b. A
    // file named just ".css" has no stem to yield.
    for (const char* name : {"default.css", "dark.CSS", ".css", "a.b.css", "plain", "notes.css.bak"}) dir.write(name, "");
    // The walk looks at the name alone, so a folder called old.css is listed too.
    fs::create_directory(dir / "old.css");
    auto listing = open_listing(dir.path());
    return sorted(drain(listing, list_dir_names, [](const std::string& s) { return s; }));
}

Items jsonl_numbers() {
    testing_support::TempDir dir;
    // The stem must be a whole number that fits 32 unsigned bits: 4294967295 passes and 4294967296
    // does not. A leading plus or zeros are accepted, so +3 gives 3 and 0001 gives 1, but a minus
    // sign or a trailing space is not.
    for (const char* name : {"current.jsonl", "0001.jsonl", "0002.jsonl", "+3.jsonl", "-4.jsonl", "5.json", ".jsonl",
                             "+.jsonl", "6.JSONL", "4294967295.jsonl", "4294967296.jsonl", "7 .jsonl"})
        dir.write(name, "");
    auto listing = open_listing(dir.path());
    auto numbers = drain(listing, dir_walk_step, [](uint32_t n) { return std::to_string(n); });
    // Compares by value, since as text "10" would sort before "9".
    std::sort(numbers.begin(), numbers.end(), [](const auto& a, const auto& b) { return std::stoull(a) < std::stoull(b); });
    return numbers;
}

Items session_numbers() {
    // Negative numbers are allowed here, so tamsu--7 gives -7. A lone sign, two signs, or a number
    // too large for 64 bits is dropped. The trailing slash does not hide the folder name, and the
    // path is returned with it unchanged.
    std::vector<fs::path> paths{"/p/sessions/tamsu-1700000000", "/p/sessions/tamsu-import-abc", "/p/sessions/tamsu-",
                                "/p/sessions/tamsu-+",           "/p/sessions/tamsu--7",         "/p/sessions/tamsu-+-1",
                                "/p/sessions/other-5",           "/p/sessions/tamsu-99999999999999999999",
                                "/p/sessions/tamsu-+0042/"};
    SessionDirsWalk walk{paths};
    return drain(walk, numbered_session_dirs_next,
                 [](const NumberedSessionDir& d) { return std::to_string(d.number) + " " + d.path.string(); });
}

Items jsonl_cut_side(bool after) {
    // A line goes after the cut only if its start_ms is an integer of at least 60000. So 60000
    // itself goes after, while 60000.5, the string "70000" and text that is not JSON stay before.
    // With a repeated key the last value decides: 1 then 90000 goes after. Blank lines appear on
    // neither side. A carriage return is removed only as part of a line ending, so the one at the
    // very end stays.
    std::string text =
        "{\"start_ms\":59999,\"text\":\"a\"}\n{\"start_ms\":60000}\r\n{\"start_ms\":-5}\n{\"start_ms\":60000.5}\n"
        "not json\n   \t\n\n[1]\n{\"other\":1}\n{\"start_ms\":\"70000\"}\n{\"start_ms\":1,\"start_ms\":90000}\n"
        "{\"start_ms\":10}\r";
    JsonlCutWalk walk{text, 60000, after};
    return drain(walk, scan_jsonl_start_ms, [](std::string_view line) { return std::string(line); });
}
Items jsonl_cut() { return jsonl_cut_side(false); }
// Every line the cut takes from one side is on the other: the two walks share each line once.
Items jsonl_cut_after() { return jsonl_cut_side(true); }

Items polish_batches() {
    SessionTranscript t;
    // This chunk has a track but no segments, so it gives no batch. Batches carry the chunk's
    // position from 0, not its number, so chunk 2 is shown as "1:".
    t.chunks.push_back({1, {{TrackKind::mic, "chunks/0001/mic.wav", {}}}});
    t.chunks.push_back({2,
                        {{TrackKind::system, "s.wav", {{0, 1, "hello", std::nullopt, std::nullopt}}},
                         {TrackKind::mic, "m.wav", {{2, 3, "hi", std::nullopt, std::nullopt}}}}});
    t.chunks.push_back({3, {{TrackKind::mic_aec, "a.wav", {{0, 1, "x", {}, {}}, {1, 2, "y", {}, {}}}}}});
    // The walk holds a pointer to the transcript, which must stay alive until the walk is done.
    PolishWalk walk{&t};
    auto batches = drain(walk, polish_batch_next, [](const PolishBatch& b) {
        std::string out = std::to_string(b.chunk_position) + ":";
        // lines and positions run in parallel: entry i of positions gives the track and segment
        // that line i came from, such as (1,0) for the first segment of the second track.
        for (size_t i = 0; i < b.lines.size(); ++i)
            out += " (" + std::to_string(b.positions[i].first) + "," + std::to_string(b.positions[i].second) + ") " +
                   b.lines[i].speaker + "=" + b.lines[i].text;
        return out;
    });
    // The collecting function must agree with the step-by-step walk on the number of batches.
    EXPECT_EQ(collect_mapped_records(t).size(), batches.size());
    return batches;
}

Items provider_entries() {
    // Keys must match a provider name exactly, so "OpenAI" and "custom" are dropped. Nothing is
    // sorted here: groq comes out before openai although it was given last.
    ProviderMapWalk<std::string> walk{{{"openai", "key-o"}, {"OpenAI", "key-O"}, {"custom", "key-c"}, {"groq", "key-g"}}};
    return drain(walk, map_entries_next<std::string>, [](const std::pair<ProviderKind, std::string>& e) {
        return std::string(jsonrec::enum_name(e.first)) + "=" + e.second;
    });
}

Items excerpts() {
    std::vector<IndexedSession> sessions{{1700000000, "tamsu-1", "Standup", {{"first", 0}, {"second", std::nullopt}}},
                                         {std::nullopt, "tamsu-2", std::nullopt, {{"only", 5000}}}};
    // A hit names a session index, a chunk index and a score. Session 0 has chunks 0 and 1, so {0,
    // 2} is skipped, and there is no session 2, so {2, 0} is skipped as well. The others keep
    // their order.
    std::vector<RetrievalHit> hits{{0, 1, 0.9f}, {0, 2, 0.8f}, {2, 0, 0.7f}, {1, 0, 0.5f}};
    RetrievedChunksWalk walk{hits, sessions};
    return drain(walk, retrieved_chunks_next, [](const Excerpt& e) {
        return e.session_id + "#" + std::to_string(e.chunk_index) + " " + e.text + " start=" +
               (e.start_ms ? std::to_string(*e.start_ms) : "none") + " title=" + e.title.value_or("none") +
               " at=" + (e.created_at_unix_seconds ? std::to_string(*e.created_at_unix_seconds) : "none") +
               " score=" + std::to_string(e.score).substr(0, 3);
    });
}

Items tag_directives() {
    auto tag = [](std::string id, std::string name, std::optional<std::string> prompt, std::optional<std::string> vocab) {
        return Tag{std::move(id), std::move(name), "#000", std::move(prompt), std::move(vocab), 0, 0};
    };
    // A tag is dropped when both its texts come out empty, as with "quiet", whose vocabulary is
    // only separators and blanks. A prompt of one space is not trimmed and does count. Vocabulary
    // is split at commas and line breaks, trimmed of Unicode spaces too, and stripped of repeats
    // regardless of case, keeping the first spelling: Alice stays and ALICE goes.
    std::vector<Tag> tags{tag("quiet", "Quiet", "", " , ,\n "), tag("space", "Space", " ", std::nullopt),
                          tag("vocab", "Vocab", std::nullopt, " Alice, bob\nALICE,,  Bob ,\u00c9mile,\u00e9mile,\u00a0Zo\u00eb\u3000"),
                          tag("vocab", "Shadowed", "never used", std::nullopt)};
    // The result follows this list: a repeated id yields its tag again and an unknown id is
    // skipped. When two tags share an id, the first one is used.
    std::vector<std::string> ids{"quiet", "space", "missing", "vocab", "space"};
    TagSelectionWalk walk{ids, tags};
    return drain(walk, select_by_id_cloned, [](const TagDirective& d) {
        return d.name + "|" + d.directive + "|" + d.vocabulary;
    });
}

Items tag_names(bool with_table) {
    std::unordered_map<std::string, std::string> table;
    if (with_table) table = {{"a", "Alpha"}, {"b", "Beta"}};
    // Lookup is case-sensitive, so "A" finds nothing, and the repeated "a" yields Alpha twice.
    std::vector<std::string> ids{"a", "x", "A", "b", "a"};
    TagNameWalk walk{ids, &table};
    return drain(walk, hash_set_filter_next, [](const std::string& s) { return s; });
}

// run is a std::function so that plain helpers and lambdas that fix an argument fit the same
// table. It is called inside the test, not while the table is built, so folders are created only
// when their case runs.
struct WalkCase {
    std::string name;
    std::function<Items()> run;
    Items expected;
};

// GoogleTest finds this function by argument lookup and prints the case name instead of the
// object's raw bytes.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class ListWalks : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ListWalks, YieldOnlyWhatPassesTheirFilter) { EXPECT_EQ(GetParam().run(), GetParam().expected); }

// The last argument turns each case name into the test's name, so names must be unique. Expected
// lists must match in order as well as content; for sorted helpers that means sorted order.
INSTANTIATE_TEST_SUITE_P(
    Walks, ListWalks,
    ::testing::Values(
        WalkCase{"dir_entries_next", folder_entries, {"a.txt", "sub"}},
        WalkCase{"dir_entries_filtered_next", [] { return chunk_folders(true); }, {"0001", "0002", "linked"}},
        WalkCase{"dir_entries_filtered_next_missing_folder", [] { return chunk_folders(false); }, {}},
        WalkCase{"list_dir_names", css_names, {"a.b", "default", "old"}},
        WalkCase{"dir_walk_step", jsonl_numbers, {"1", "2", "3", "4294967295"}},
        WalkCase{"numbered_session_dirs_next",
                 session_numbers,
                 {"1700000000 /p/sessions/tamsu-1700000000", "-7 /p/sessions/tamsu--7", "42 /p/sessions/tamsu-+0042/"}},
        WalkCase{"scan_jsonl_start_ms",
                 jsonl_cut,
                 {"{\"start_ms\":59999,\"text\":\"a\"}", "{\"start_ms\":-5}", "{\"start_ms\":60000.5}", "not json", "[1]",
                  "{\"other\":1}", "{\"start_ms\":\"70000\"}", "{\"start_ms\":10}\r"}},
        WalkCase{"scan_jsonl_start_ms_after_the_cut",
                 jsonl_cut_after,
                 {"{\"start_ms\":60000}", "{\"start_ms\":1,\"start_ms\":90000}"}},
        WalkCase{"polish_batch_next",
                 polish_batches,
                 {"1: (0,0) Them=hello (1,0) Me=hi", "2: (0,0) Me=x (0,1) Me=y"}},
        WalkCase{"map_entries_next", provider_entries, {"groq=key-g", "openai=key-o"}},
        WalkCase{"retrieved_chunks_next",
                 excerpts,
                 {"tamsu-1#1 second start=none title=Standup at=1700000000 score=0.9",
                  "tamsu-2#0 only start=5000 title=none at=none score=0.5"}},
        WalkCase{"select_by_id_cloned",
                 tag_directives,
                 {"Space| |", "Vocab||Alice, bob, \u00c9mile, Zo\u00eb", "Space| |"}},
        WalkCase{"hash_set_filter_next", [] { return tag_names(true); }, {"Alpha", "Beta", "Alpha"}},
        WalkCase{"hash_set_filter_next_empty_table", [] { return tag_names(false); }, {}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
