#pragma once
// The two JSON Lines histories: workflow_history/ (one run per line) and integration_history/ (one push
// per line). The walks yield the good lines' records and pass over every other line without a trace.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"
#include "records/workflow.hpp"

namespace records {

struct StepRecord {
    std::string label;
    std::string status;
    uint64_t duration_ms = 0;
    bool operator==(const StepRecord&) const = default;
};

struct WorkflowRunRecord {
    std::string run_id;
    int64_t at_unix_seconds = 0;
    std::string workflow_id;
    std::string workflow_name;
    std::string session_id;
    std::optional<std::string> session_title;
    WorkflowTrigger trigger = WorkflowTrigger::finalized;
    std::string status;
    std::vector<StepRecord> steps;
    bool operator==(const WorkflowRunRecord&) const = default;
};

struct HistoryEntry {
    int64_t at_unix_seconds = 0;
    std::string session_id;
    std::string meeting_id;
    std::optional<std::string> meeting_title;
    std::string integration_id;
    std::string integration_name;
    std::string kind;
    std::vector<std::string> payloads_sent;
    std::string status;
    bool operator==(const HistoryEntry&) const = default;
};

// Walks the lines of one history file's text lazily, one record at a time. A line ends at a line feed
// (one carriage return before it dropped); a line that does not hold exactly one readable record is
// skipped. The walk keeps a view of the text, which must outlive it.
template <class T>
class HistoryLineWalk {
public:
    explicit HistoryLineWalk(std::string_view text) : rest_(text) {}
    // The next good record, or none once the text is used up.
    std::optional<T> next();

private:
    std::string_view rest_;
};

using WorkflowHistoryWalk = HistoryLineWalk<WorkflowRunRecord>;
using IntegrationHistoryWalk = HistoryLineWalk<HistoryEntry>;

// Appends the member `steps` with its list to an object being written (a run's line).
void write_steps_member(jsonrec::Writer& w, const std::vector<StepRecord>& steps);

}  // namespace records

template <>
struct jsonrec::Record<records::StepRecord> {
    using T = records::StepRecord;
    static constexpr std::string_view name = "struct StepRecord";
    static constexpr auto fields =
        std::make_tuple(field("label", &T::label), field("status", &T::status), field("duration_ms", &T::duration_ms));
};

template <>
struct jsonrec::Record<records::WorkflowRunRecord> {
    using T = records::WorkflowRunRecord;
    static constexpr std::string_view name = "struct WorkflowRunRecord";
    static constexpr auto fields = std::make_tuple(
        field("run_id", &T::run_id), field("at_unix_seconds", &T::at_unix_seconds),
        field("workflow_id", &T::workflow_id), field("workflow_name", &T::workflow_name),
        field("session_id", &T::session_id), field("session_title", &T::session_title),
        field("trigger", &T::trigger), field("status", &T::status), field("steps", &T::steps));
};

template <>
struct jsonrec::Record<records::HistoryEntry> {
    using T = records::HistoryEntry;
    static constexpr std::string_view name = "struct HistoryEntry";
    static constexpr auto fields = std::make_tuple(
        field("at_unix_seconds", &T::at_unix_seconds), field("session_id", &T::session_id),
        field("meeting_id", &T::meeting_id), field("meeting_title", &T::meeting_title),
        field("integration_id", &T::integration_id), field("integration_name", &T::integration_name),
        field("kind", &T::kind), field("payloads_sent", &T::payloads_sent), field("status", &T::status));
};
