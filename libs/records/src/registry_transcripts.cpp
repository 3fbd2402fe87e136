// The registry's entries of the transcripts, summaries and chapters.
#include "registry_ops.hpp"

#include "records/answers.hpp"
#include "records/chapters.hpp"
#include "records/summary.hpp"
#include "records/transcript.hpp"

namespace records::registry_detail {

// Runs first, on an empty table, so its keys take precedence over equal ones in later groups.
// Whole records and smaller types such as "Segment" sit side by side as separate entries, so a
// smaller type can be checked alone, without building a record to hold it.
void add_transcripts(Table& table) {
    table.emplace("SessionTranscript", ops<SessionTranscript>());
    table.emplace("ChunkTranscript", ops<ChunkTranscript>());
    table.emplace("TrackTranscript", ops<TrackTranscript>());
    table.emplace("Segment", ops<Segment>());
    table.emplace("TrackKind", ops<TrackKind>());
    table.emplace("SessionSummary", ops<SessionSummary>());
    table.emplace("SummaryStructured", ops<SummaryStructured>());
    table.emplace("AnalysisResult", ops<AnalysisResult>());
    table.emplace("SessionChapters", ops<SessionChapters>());
    table.emplace("Chapter", ops<Chapter>());
    table.emplace("LiveChatReply", ops<LiveChatReply>());
    table.emplace("ChapterExtraction", ops<ChapterExtraction>());
}

}  // namespace records::registry_detail
