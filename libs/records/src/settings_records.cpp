/*
 * Converts settings and status answers between records and the application's JSON. Reading takes
 * an already parsed value and can return an error message, while writing goes through
 * compact_answer and returns a plain string with no error result.
 */
#include "records/answers.hpp"
#include "records/settings.hpp"

namespace records {

std::expected<MachineSettings, std::string> MachineSettings::deserialize_app(const nlohmann::json& value) {
    return jsonrec::read_ipc<MachineSettings>(value);
}
std::string MachineSettings::serialize_app() const { return compact_answer(*this); }
std::string MachineSettingsAnswer::serialize() const { return compact_answer(*this); }
std::string DiarizerChoiceAnswer::serialize() const { return compact_answer(*this); }

std::expected<Settings, std::string> Settings::deserialize_app(const nlohmann::json& value) {
    return jsonrec::read_ipc<Settings>(value);
}
std::string Settings::serialize_app() const { return compact_answer(*this); }

}  // namespace records
