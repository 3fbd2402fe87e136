#pragma once
// Removes recogniser output that was never said from a whole session transcript.
#include <cstddef>

#include "records/transcript.hpp"
#include "transcript/text.hpp"

namespace transcript {

// Per track of each chunk: drops stock phrases, then collapses each run of four or more
// consecutive equal lines to its first. Answers the number of segments removed.
std::size_t filter_hallucinations(records::SessionTranscript& transcript);

}  // namespace transcript
