/*
 * Binds three summary record types to the jsonrec reader and writer. Text comes in through
 * read_bytes, and the two types that are also written go out through write_pretty; both directions
 * hand a failure back to the caller as a string.
 */
#include "records/summary.hpp"

#include "jsonrec/jsonrec.hpp"

namespace records {

std::expected<SummaryStructured, std::string> SummaryStructured::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<SummaryStructured>(bytes);
}
std::expected<SessionSummary, std::string> SessionSummary::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<SessionSummary>(bytes);
}
std::expected<std::string, std::string> SessionSummary::to_json_pretty() const { return jsonrec::write_pretty(*this); }
std::expected<AnalysisResult, std::string> AnalysisResult::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<AnalysisResult>(bytes);
}
std::expected<std::string, std::string> AnalysisResult::to_json_pretty() const { return jsonrec::write_pretty(*this); }

}  // namespace records
