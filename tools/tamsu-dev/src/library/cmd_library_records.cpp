// Summary and analysis files of a session folder, and the folder walks of the record library.
//   tamsu-dev write-summary-files <session-dir>      (SessionSummary JSON on standard input)
//   tamsu-dev store-analysis <session-dir>           (AnalysisResult JSON on standard input)
//   tamsu-dev load-analysis <session-dir> <prompt-id>
//   tamsu-dev list-walk <entries|subfolders|css-names|jsonl-numbers|session-numbers> <folder>
//   tamsu-dev jsonl-cut <cut-ms>                     (JSON Lines text on standard input)
#include <nlohmann/json.hpp>

#include <charconv>
#include <iostream>

#include "jsonrec/jsonrec.hpp"
#include "records/list_walks.hpp"
#include "records/summary_files.hpp"
#include "shared/areas.hpp"

namespace {

namespace fs = std::filesystem;
using tamsu_dev::Args;

// The summary is parsed in full before the write is called, so malformed input ends the verb with
// the folder's files not yet touched. Success prints null, as there is no value to return.
int run_write_summary_files(const Args& args) {
    auto pos = tamsu_dev::positionals(args);
    if (pos.size() != 1) return tamsu_dev::fail("usage: tamsu-dev write-summary-files <session-dir>");
    auto summary = records::SessionSummary::deserialize(tamsu_dev::read_stdin());
    if (!summary) return tamsu_dev::fail(summary.error());
    if (auto w = records::write_summary_files(pos[0], *summary); !w) return tamsu_dev::fail(w.error());
    return tamsu_dev::print("null");
}

// Stores the analysis read from standard input, then prints the paths of its JSON and Markdown
// files. Input that does not parse is refused before the store is called.
int run_store_analysis(const Args& args) {
    auto pos = tamsu_dev::positionals(args);
    if (pos.size() != 1) return tamsu_dev::fail("usage: tamsu-dev store-analysis <session-dir>");
    auto result = records::AnalysisResult::deserialize(tamsu_dev::read_stdin());
    if (!result) return tamsu_dev::fail(result.error());
    if (auto w = records::store_analysis(pos[0], *result); !w) return tamsu_dev::fail(w.error());
    // The paths are worked out here and not returned by store_analysis, so a change to its file
    // naming has to be repeated in these lines. With folder s and slug x they are
    // s/analyses/x.json and s/analyses/x.md.
    std::string slug = records::slugify(result->prompt_id);
    fs::path folder = fs::path(pos[0]) / "analyses";
    return tamsu_dev::print(
        nlohmann::json{{"json", (folder / (slug + ".json")).string()}, {"md", (folder / (slug + ".md")).string()}}.dump());
}

// The result has two layers: the outer one tells whether loading failed, the inner one whether
// there is an analysis for this prompt.
int run_load_analysis(const Args& args) {
    auto pos = tamsu_dev::positionals(args);
    if (pos.size() != 2) return tamsu_dev::fail("usage: tamsu-dev load-analysis <session-dir> <prompt-id>");
    auto loaded = records::load_analysis(pos[0], pos[1]);
    if (!loaded) return tamsu_dev::fail(loaded.error());
    // A missing analysis is an answer, not an error, so it prints null. Past this line both layers
    // hold a value and the double dereference below is valid.
    if (!*loaded) return tamsu_dev::print("null");
    auto out = jsonrec::write_compact(**loaded);
    if (!out) return tamsu_dev::fail(out.error());
    return tamsu_dev::print(*out);
}

// Drains one walk into a JSON array.
template <class State, class Step, class ToJson>
nlohmann::json drain(State& state, Step step, ToJson to_json) {
    // The step advances the state it is given by reference and ends the loop with an empty result.
    // A state can therefore be drained once, and a walk with no items gives an empty array.
    auto out = nlohmann::json::array();
    while (auto item = step(state)) out.push_back(to_json(*item));
    return out;
}

// Opens the folder once and lets the named walk run over that listing until it is exhausted.
int run_list_walk(const Args& args) {
    auto pos = tamsu_dev::positionals(args);
    if (pos.size() != 2)
        return tamsu_dev::fail(
            "usage: tamsu-dev list-walk <entries|subfolders|css-names|jsonl-numbers|session-numbers> <folder>");
    const std::string& walk = pos[0];
    auto opened = records::DirListing::open(pos[1]);
    // Must stay above the check on opened: this walk takes the open result itself, failed or not,
    // so a folder that can't be opened is left to the walk to handle. The other walks take the
    // listing inside it.
    if (walk == "subfolders")
        return tamsu_dev::print(
            drain(opened, records::dir_entries_filtered_next, [](const fs::path& p) { return p.string(); }).dump());
    if (!opened) return tamsu_dev::fail("open " + pos[1] + ": " + opened.error().message());
    // Passes the item on unchanged, for walks whose items convert to JSON by themselves.
    auto same = [](const auto& v) { return v; };
    if (walk == "entries")
        return tamsu_dev::print(
            drain(*opened, records::dir_entries_next, [](const fs::directory_entry& e) { return e.path().string(); })
                .dump());
    if (walk == "css-names") return tamsu_dev::print(drain(*opened, records::list_dir_names, same).dump());
    if (walk == "jsonl-numbers") return tamsu_dev::print(drain(*opened, records::dir_walk_step, same).dump());
    if (walk == "session-numbers") {
        // The session walk takes a list of paths and not an open listing, so the entries are
        // collected first and the numbered walk runs over them afterwards.
        std::vector<fs::path> paths;
        while (auto entry = records::dir_entries_next(*opened)) paths.push_back(entry->path());
        records::SessionDirsWalk sessions{paths};
        return tamsu_dev::print(drain(sessions, records::numbered_session_dirs_next,
                                      [](const records::NumberedSessionDir& d) {
                                          return nlohmann::json{{"number", d.number}, {"path", d.path.string()}};
                                      })
                                    .dump());
    }
    // Reached only after the folder was opened, so an unknown walk on a folder that can't be
    // opened reports the open error.
    return tamsu_dev::fail("unknown walk: " + walk);
}

int run_jsonl_cut(const Args& args) {
    auto pos = tamsu_dev::positionals(args);
    uint64_t cut = 0;
    // The count is tested first, so pos[0] is read only when it exists. Once past this line, cut
    // holds the parsed number and no longer its initial 0.
    if (pos.size() != 1 || !tamsu_dev::parse_number(pos[0], cut))
        return tamsu_dev::fail("usage: tamsu-dev jsonl-cut <cut-ms>");
    std::string text = tamsu_dev::read_stdin();
    records::JsonlCutWalk walk{text, cut};
    while (auto line = records::scan_jsonl_start_ms(walk)) std::cout << *line << "\n";
    return 0;
}

}  // namespace

// The handlers have internal linkage, so other source files reach them only through the registry
// filled here.
void tamsu_dev::register_library_records(Registry& r) {
    r.add("write-summary-files", "write-summary-files <session-dir>", run_write_summary_files);
    r.add("store-analysis", "store-analysis <session-dir>", run_store_analysis);
    r.add("load-analysis", "load-analysis <session-dir> <prompt-id>", run_load_analysis);
    r.add("list-walk", "list-walk <walk> <folder>", run_list_walk);
    r.add("jsonl-cut", "jsonl-cut <cut-ms>", run_jsonl_cut);
}
