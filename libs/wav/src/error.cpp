/*
 * Builds a WavError's message from its path and source text.
 */
#include "wav/error.hpp"

namespace wav {

std::string WavError::message() const { return "wav " + path.string() + ": " + source.text; }

}  // namespace wav
