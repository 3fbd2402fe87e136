// tamsu-dev history-lines <workflow|integration>: walk a history file's text from standard input and
// print each good record compactly, one per line; bad lines are passed over as the walk does.
#include <iostream>

#include "jsonrec/jsonrec.hpp"
#include "records/history_lines.hpp"
#include "shared/areas.hpp"

namespace {

template <class T>
int print_walk(std::string_view text) {
    records::HistoryLineWalk<T> walk(text);
    while (auto record = walk.next()) {
        auto line = jsonrec::write_compact(*record);
        if (!line) return tamsu_dev::fail(line.error());
        std::cout << *line << "\n";
    }
    return 0;
}

int run_history_lines(const tamsu_dev::Args& args) {
    auto pos = tamsu_dev::positionals(args);
    if (pos.size() != 1 || (pos[0] != "workflow" && pos[0] != "integration"))
        return tamsu_dev::fail("usage: tamsu-dev history-lines <workflow|integration>");
    std::string text = tamsu_dev::read_stdin();
    return pos[0] == "workflow" ? print_walk<records::WorkflowRunRecord>(text)
                                : print_walk<records::HistoryEntry>(text);
}

}  // namespace

void tamsu_dev::register_history_lines(Registry& r) {
    r.add("history-lines", "history-lines <workflow|integration>", run_history_lines);
}
