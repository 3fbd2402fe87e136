/*
 * Turns the audio import answer into text through compact_answer.
 */
#include "records/import_requests.hpp"

#include "records/answers.hpp"

namespace records {

std::string ImportAudioAnswer::serialize() const { return compact_answer(*this); }

}  // namespace records
