#include "records/history_lines.hpp"

#include "jsonrec/jsonrec.hpp"

namespace records {

template <class T>
std::optional<T> HistoryLineWalk<T>::next() {
    while (!rest_.empty()) {
        std::string_view line = rest_;
        auto lf = rest_.find('\n');
        if (lf == std::string_view::npos) {
            rest_ = {};
        } else {
            line = rest_.substr(0, lf);
            rest_.remove_prefix(lf + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        }
        // Each line is a whole JSON text with a fresh nesting budget; a bad one is passed over silently.
        if (auto record = jsonrec::read_bytes<T>(line)) return std::move(*record);
    }
    return std::nullopt;
}

template class HistoryLineWalk<WorkflowRunRecord>;
template class HistoryLineWalk<HistoryEntry>;

void write_steps_member(jsonrec::Writer& w, const std::vector<StepRecord>& steps) {
    w.key("steps");
    jsonrec::write_value(w, steps);
}

}  // namespace records
