/*
 * Converts workflows, their steps and the run queue to and from JSON. Application values arrive
 * already parsed and leave compact, while the two file types are read from text and written
 * pretty. The queue has a second way out: to_queue_text renders one run at its final depth, and
 * assemble_pretty joins such texts into a file without serializing the runs again.
 */
#include "records/workflow.hpp"

#include "jsonrec/jsonrec.hpp"

namespace records {

std::string_view variant_name(WorkflowTrigger trigger) {
    switch (trigger) {
        case WorkflowTrigger::finalized: return "Finalized";
        case WorkflowTrigger::deleted: return "Deleted";
        case WorkflowTrigger::imported: return "Imported";
        case WorkflowTrigger::finalize_failed: return "FinalizeFailed";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "Finalized";
}

std::expected<std::vector<ActionStep>, std::string> ActionStep::deserialize_app(const nlohmann::json& value) {
    return jsonrec::read_ipc<std::vector<ActionStep>>(value);
}

std::expected<Workflow, std::string> Workflow::deserialize_app(const nlohmann::json& value) {
    return jsonrec::read_ipc<Workflow>(value);
}

std::expected<std::string, std::string> Workflow::serialize_app() const { return jsonrec::write_compact(*this); }

// Writes the key and the value together, so the writer must be inside an open object.
// write_actions has the same requirement.
void Workflow::write_trigger(jsonrec::Writer& w, WorkflowTrigger trigger) {
    w.key("trigger");
    jsonrec::write_value(w, trigger);
}

void Workflow::write_actions(jsonrec::Writer& w, const std::vector<ActionStep>& actions) {
    w.key("actions");
    jsonrec::write_value(w, actions);
}

std::expected<WorkflowsFile, std::string> WorkflowsFile::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<WorkflowsFile>(bytes);
}

std::expected<std::string, std::string> WorkflowsFile::to_json_pretty() const { return jsonrec::write_pretty(*this); }

std::expected<QueuedRun, std::string> QueuedRun::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<QueuedRun>(bytes);
}

std::expected<QueueFile, std::string> QueueFile::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<QueueFile>(bytes);
}

std::expected<std::string, std::string> QueueFile::to_json_pretty() const { return jsonrec::write_pretty(*this); }

// A run is an element of the array "runs" inside the root object: two levels deep.
std::expected<std::string, std::string> QueuedRun::to_queue_text() const {
    // Here the Writer is driven directly, so a Failure has to be caught and turned into the error
    // result.
    try {
        jsonrec::Writer w(true, 2);
        jsonrec::write_value(w, *this);
        return w.take();
    } catch (const jsonrec::Failure& f) {
        return std::unexpected(f.message);
    }
}

// Mirrors the root's writer: its two keys in order, each run spliced in where the writer would put it.
std::string QueueFile::assemble_pretty(uint32_t schema_version, std::span<const std::string> run_texts) {
    // Only a capacity estimate: two runs of 100 bytes reserve 64 + 2 * 108 = 280. A low guess
    // costs a reallocation, not correctness.
    std::size_t size = 64;
    for (const auto& t : run_texts) size += t.size() + 8;
    jsonrec::Writer w(true);
    w.out().reserve(size);
    w.begin_object();
    w.key("schema_version");
    w.u64(schema_version);
    w.key("runs");
    w.begin_array();
    for (const auto& t : run_texts) {
        w.element();
        // The text goes into the output unchecked and unindented, so it must already be valid JSON
        // rendered for this depth, as to_queue_text produces it.
        w.out() += t;
    }
    w.end_array();
    w.end_object();
    return w.take();
}

namespace workflow_engine {

std::expected<ActionStep, std::string> deserialize_action_step(std::string_view bytes) {
    return jsonrec::read_bytes<ActionStep>(bytes);
}

}  // namespace workflow_engine
}  // namespace records
