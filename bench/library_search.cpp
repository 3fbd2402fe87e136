// The library's word search over 1,000 generated meetings (a 1-hour transcript.md of about 55 KB of
// English speech text each, notes.md, summary.json, a manifest with attendees and 3 of 20 tags),
// beside `grep -rFil WORD` over the same sessions/ folder. Each iteration runs the search and grep
// once, page cache warm; the figures are medians over the iterations. Memory is measured in forked
// children, each one search: 500 against 1,000 sessions, and one meeting with a 50 MB transcript.
//
//   build/bench/bench_library_search --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app_core/commands/search/library_search.hpp"
#include "records/manifest.hpp"
#include "support/tool_wall.hpp"
#include "support/wired_main.hpp"


namespace {

namespace fs = std::filesystem;
namespace search = app_core::commands::search;
using Clock = std::chrono::steady_clock;

// The planted lines go by i % 100, so 1000 sessions give ten of each kind and the half-size
// library gives five.
constexpr int SESSIONS = 1000;
constexpr const char* WORD = "zeppelin";            // in 10 transcripts
constexpr const char* PHRASE = "harbor lantern";    // in 10 transcripts, its words apart in 10 more
// The escapes are the two UTF-8 bytes of the accented letter. The notes spell the word with a
// capital C, so a match depends on ignoring case.
constexpr const char* NON_ASCII = "caf\xC3\xA9";    // "Café" in 10 notes

// None of the searched words may appear here or in NAMES, or random text would add hits to the
// planted ones.
const char* const VOCAB[] = {
    "the", "we", "should", "probably", "look", "at", "numbers", "again", "before", "Friday", "I", "think", "that", "is", "fine",
    "but", "customers", "asked", "about", "pricing", "and", "onboarding", "so", "let's", "make", "sure", "design", "team", "has",
    "time", "for", "review", "okay", "yeah", "right", "release", "plan", "moves", "to", "next", "week", "because", "testing",
    "took", "longer", "than", "expected", "can", "you", "share", "slides", "with", "everyone", "after", "call", "sounds", "good",
    "budget", "meeting", "project", "deadline", "support", "tickets", "went", "down", "last", "month", "new", "hires", "start",
    "on", "Monday", "marketing", "wants", "a", "draft", "by", "Wednesday", "maybe", "we", "could", "split", "work", "between",
    "two", "groups", "what", "do", "you", "mean", "exactly", "well", "data", "shows", "growth", "in", "Europe", "not", "Asia"};
const char* const NAMES[] = {"Ana", "Bo", "Chen", "Dara", "Eli", "Femi", "Gus", "Hana"};

std::string sentence(std::mt19937& rng) {
    // Both ranges include their upper end, hence the - 1 on the word index; a sentence has 6 to 18
    // words.
    std::uniform_int_distribution<int> len(6, 18), word(0, std::size(VOCAB) - 1);
    std::string s;
    for (int i = 0, n = len(rng); i < n; ++i) {
        std::string w = VOCAB[word(rng)];
        if (i == 0) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
        s += (i ? " " : "") + w;
    }
    return s + ".";
}

void write(const fs::path& p, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // function returns.
    std::ofstream(p, std::ios::binary) << text;
}

// One meeting: about 55 KB of transcript over an hour, with the rare word, phrase or accented word
// in a few of them.
void write_session(const fs::path& sessions, int i, std::size_t transcript_bytes = 55'000) {
    // The seed depends on the index alone, so the 500-session library repeats the first 500
    // sessions of the full one, and growth between them comes from the count and not from other
    // text.
    std::mt19937 rng(static_cast<unsigned>(i) * 7919u + 1);
    // Ids lie an hour apart: index 7 gives 1700000000 + 25200, the folder name BM_Transcript50MB
    // spells out.
    const std::string id = "tamsu-" + std::to_string(1700000000 + i * 3600);
    const fs::path dir = sessions / id;
    fs::create_directories(dir);
    records::SessionManifest m;
    m.session_id = id;
    m.created_at_unix_seconds = 1700000000 + i * 3600;
    m.title = "Weekly sync " + std::to_string(i);
    // Steps of 7 modulo 20 give three different tags: session 7 gets tag-7, tag-14 and tag-1. The
    // 20 must match the number of tags make_profile writes.
    for (int t = 0; t < 3; ++t) m.tag_ids.push_back("tag-" + std::to_string((i + t * 7) % 20));
    for (int a = 0; a < 3; ++a) m.attendees.push_back({NAMES[(i + a) % std::size(NAMES)], records::AttendeeRole::other});
    write(dir / "manifest.json", m.to_json_pretty().value());

    std::string t = "# " + *m.title + "\n\n";
    bool middle_done = false;
    for (int sec = 0; t.size() < transcript_bytes; sec += 3600 * 55'000 / static_cast<int>(transcript_bytes) + 1) {
        char stamp[32];
        // The remainders hold each field to two digits, so the stamp fits its buffer however long
        // the transcript gets.
        std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d] ", sec / 3600 % 100, sec / 60 % 60, sec % 60);
        t += std::string(stamp) + "**" + NAMES[rng() % std::size(NAMES)] + ":** " + sentence(rng) + " " + sentence(rng) + "\n\n";
        // The planted line goes in once, after the first paragraph that passes the halfway mark,
        // so a scan from the top covers half the file before it can match.
        if (!middle_done && t.size() > transcript_bytes / 2) {
            middle_done = true;
            if (i % 100 == 7) t += "[00:30:00] **Ana:** The zeppelin arrives at noon.\n\n";
            if (i % 100 == 42) t += "[00:30:01] **Bo:** Meet me by the Harbor Lantern tonight.\n\n";
            // Holds both words of PHRASE, but apart and in reverse order, so a phrase search
            // should pass over it.
            if (i % 100 == 43) t += "[00:30:02] **Bo:** The lantern by the harbor is out.\n\n";
        }
    }
    write(dir / "transcript.md", t);
    write(dir / "notes.md", "- " + sentence(rng) + "\n- " + sentence(rng) + (i % 100 == 11 ? "\n- Lunch at the Café\n" : "\n"));
    // Sentences contain only letters, spaces, apostrophes and full stops, so they can be pasted
    // into the JSON without escaping.
    write(dir / "summary.json", R"({"schema_version":1,"structured":{"tldr":")" + sentence(rng) + R"(","decisions":[")" + sentence(rng) +
                                    R"("],"open_questions":[],"key_topics":["budget","release"],"action_items":[{"text":")" +
                                    sentence(rng) + R"(","owner":"Ana"}]}})");
}

fs::path make_profile(const std::string& name, int sessions) {
    // The process id keeps two runs at the same time out of each other's folders.
    const fs::path profile = fs::temp_directory_path() / ("tamsu-bench-search-" + std::to_string(::getpid())) / name;
    fs::create_directories(profile / "sessions");
    std::string tags = R"({"schema_version":1,"tags":[)";
    for (int t = 0; t < 20; ++t) tags += (t ? "," : "") + std::string(R"({"id":"tag-)") + std::to_string(t) + R"(","name":"Topic )" + std::to_string(t) + R"("})";
    write(profile / "tags.json", tags + "]}");
    for (int i = 0; i < sessions; ++i) write_session(profile / "sessions", i);
    return profile;
}

const fs::path& library() {
    static const fs::path p = [] {
        // This handler is registered before p is fully constructed, so p is destroyed before it
        // runs. That is why it builds the path again instead of using p.
        std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("tamsu-bench-search-" + std::to_string(::getpid()))); });
        return make_profile("library", SESSIONS);
    }();
    return p;
}

// Takes a copy, so sorting leaves the caller's samples in order. Five samples give index 2, an
// even count gives the upper of the middle two, and none gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::size_t run_search(const fs::path& profile, const std::string& query) {
    const app_core::state::AppState app(profile);
    auto hits = search::search_library(app, {query});
    // A failed search counts as 0 hits, which child_peak_mib then treats as a failed child.
    return hits ? hits->size() : 0;
}

// `grep -rFil WORD sessions/`, its output thrown away; the wall time of the whole child.
double run_grep(const fs::path& profile, const std::string& word) {
    // -F takes the word literally and -i ignores case; with -l grep stops reading a file at its
    // first match.
    return bench_support::tool_wall_seconds({"grep", "-rFil", word, (profile / "sessions").string()});
}

// The two strings differ for a phrase: the search needs it in quotes, while grep -F would look for
// the quote characters themselves.
void BM_SearchBesideGrep(benchmark::State& state, std::string query, std::string grep_word) {
    const fs::path& profile = library();
    std::vector<double> ours, grep;
    std::size_t hits = 0;
    run_search(profile, query), run_grep(profile, grep_word);  // warm the page cache
    for (auto _ : state) {
        // Only the search lies between the two clock readings. The time the framework reports per
        // iteration includes grep as well, so compare the counters instead.
        const auto t0 = Clock::now();
        hits = run_search(profile, query);
        ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        grep.push_back(run_grep(profile, grep_word));
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["search_ms"] = median(ours) * 1e3;
    state.counters["grep_ms"] = median(grep) * 1e3;
    state.counters["ratio_to_grep"] = median(grep) > 0 ? median(ours) / median(grep) : 0;
}

// Peak RSS of a forked child that runs one search and must find something, in MiB; -1 when it failed.
double child_peak_mib(const fs::path& profile, const std::string& query) {
    // Peak resident size never falls within a process, so each search needs its own. _exit skips
    // the exit handlers and the flushing of output buffers copied from the parent.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(run_search(profile, query) > 0 ? 0 : 1);
    int status = 0;
    rusage usage{};
    // A failed fork is tested first, since wait4 with -1 would wait for any child. The exit code
    // means something only after WIFEXITED.
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    // Linux reports ru_maxrss in KiB, so 204800 becomes 200 MiB.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_PeakRssGrowth500To1000(benchmark::State& state) {
    const fs::path half = make_profile("half", SESSIONS / 2);
    const fs::path& whole = library();
    std::vector<double> small, large;
    for (auto _ : state) {
        small.push_back(child_peak_mib(half, WORD));
        large.push_back(child_peak_mib(whole, WORD));
    }
    // Checks the minimum because a median can hide one failure: 90, -1 and 92 have the median 90.
    if (std::min(*std::min_element(small.begin(), small.end()), *std::min_element(large.begin(), large.end())) < 0)
        state.SkipWithError("a search child failed");
    state.counters["peak_500_mib"] = median(small);
    state.counters["peak_1000_mib"] = median(large);
    // Peaks of 100 and 110 MiB give 10 percent.
    state.counters["growth_pct"] = (median(large) / median(small) - 1) * 100;
    fs::remove_all(half);
}

void BM_Transcript50MB(benchmark::State& state) {
    constexpr std::size_t BYTES = 50u << 20;
    const fs::path big = fs::temp_directory_path() / ("tamsu-bench-search-" + std::to_string(::getpid())) / "big";
    const fs::path tiny = big.parent_path() / "tiny";  // the same meeting at its usual size
    fs::create_directories(big / "sessions");
    fs::create_directories(tiny / "sessions");
    // Index 7 is one of those that get the zeppelin line; with an index that does not, the child
    // would find nothing and report -1.
    write_session(big / "sessions", 7, BYTES);
    write_session(tiny / "sessions", 7);
    std::vector<double> base, peak;
    for (auto _ : state) {
        base.push_back(child_peak_mib(tiny, WORD));
        peak.push_back(child_peak_mib(big, WORD));
    }
    if (std::min(*std::min_element(base.begin(), base.end()), *std::min_element(peak.begin(), peak.end())) < 0)
        state.SkipWithError("a search child failed");
    const double file_mib = static_cast<double>(fs::file_size(big / "sessions" / "tamsu-1700025200" / "transcript.md")) / (1 << 20);
    state.counters["file_mib"] = file_mib;
    // Subtracting the small meeting's peak removes what the process needs anyway. Peaks of 30 and
    // 130 MiB leave 100, which is 2 per MiB of a 50 MiB file.
    state.counters["growth_mib"] = median(peak) - median(base);
    state.counters["growth_per_file_size"] = (median(peak) - median(base)) / file_mib;
    fs::remove_all(big);
    fs::remove_all(tiny);
}

BENCHMARK_CAPTURE(BM_SearchBesideGrep, word, std::string(WORD), std::string(WORD))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_SearchBesideGrep, phrase, "\"" + std::string(PHRASE) + "\"", std::string(PHRASE))
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_SearchBesideGrep, non_ascii_word, std::string(NON_ASCII), std::string(NON_ASCII))
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// An odd, fixed number of iterations gives the median a true middle sample, and limits how many
// children are forked.
BENCHMARK(BM_PeakRssGrowth500To1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Transcript50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

TAMSU_BENCHMARK_MAIN();
