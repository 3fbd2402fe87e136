/*
 * Connects the transcript records, from a single segment up to a whole session, to the jsonrec
 * reader and writer. All four can be read from text on their own. Only the chunk and the session
 * are written here: the chunk compactly, the session pretty-printed.
 */
#include "records/transcript.hpp"

#include "jsonrec/jsonrec.hpp"

namespace records {

std::expected<Segment, std::string> Segment::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<Segment>(bytes);
}
std::expected<TrackTranscript, std::string> TrackTranscript::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<TrackTranscript>(bytes);
}
std::expected<ChunkTranscript, std::string> ChunkTranscript::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<ChunkTranscript>(bytes);
}
std::expected<std::string, std::string> ChunkTranscript::to_json_compact() const {
    return jsonrec::write_compact(*this);
}
std::expected<SessionTranscript, std::string> SessionTranscript::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<SessionTranscript>(bytes);
}
std::expected<std::string, std::string> SessionTranscript::to_json_pretty() const {
    return jsonrec::write_pretty(*this);
}

}  // namespace records
