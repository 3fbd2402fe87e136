/*
 * Checks the Markdown written for a transcript by comparing it with the exact expected text, blank
 * lines included. Small helpers build segments and sessions, and render_markdown then gets the
 * transcript, the start offset of each chunk and the known speaker names. The cases follow what
 * happens to a line on the way: fillers and repeats are removed, the speaker gets a label, the
 * time is shifted by the chunk offset, and neighbouring lines of one speaker are joined.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/chunk_fixture.hpp"
#include "transcript/markdown.hpp"

namespace {

using chunk_fixture::seg;
using chunk_fixture::track;
using records::Segment;
using records::TrackKind;
using transcript::render_markdown;

// Each segment lasts 1000 ms. Without a speaker id the label comes from the track: "Me" for mic,
// "Them" for system.
Segment spk(std::uint32_t start, std::string text, std::optional<std::uint32_t> speaker = {}) {
    Segment s = seg(start, start + 1000, std::move(text));
    s.speaker_id = speaker;
    return s;
}

records::SessionTranscript session(std::vector<records::ChunkTranscript> chunks) {
    records::SessionTranscript t;
    t.session_id = "s1";
    t.provider = "local";
    t.model = "base";
    t.chunks = std::move(chunks);
    return t;
}

constexpr const char* kHeader = "# Transcript: s1\n_Provider: local (base)_\n\n";

TEST(Markdown, ChunkThreeExample) {
    // The system line at 5000 has to land between the mic lines at 2000 and 9000, so the tracks
    // are merged by time. The offset of 600000 ms adds ten minutes. The long pause before 40000
    // brings the blank line, and speaker 7, who has no name, becomes Person A.
    const auto t = session({{3,
                             {track(TrackKind::mic, "m.wav",
                                    {spk(2000, "We agree on the plan."), spk(9000, "Good."),
                                     spk(40000, "Um, one more thing about the budget.")}),
                              track(TrackKind::system, "s.wav", {spk(5000, "Friday works for us.", 7)})}}});
    EXPECT_EQ(render_markdown(t, {{3, 600000}}, {}), std::string(kHeader) +
                                                         "## Chunk 3\n"
                                                         "\n"
                                                         "[00:10:02] **Me**: We agree on the plan.\n"
                                                         "[00:10:05] **Person A**: Friday works for us.\n"
                                                         "[00:10:09] **Me**: Good.\n"
                                                         "\n"
                                                         "[00:10:40] **Me**: One more thing about the budget.\n"
                                                         "\n");
}

TEST(Markdown, EdgeCases) {
    struct Case {
        const char* name;
        records::SessionTranscript transcript;
        // Start of each chunk in milliseconds, by chunk index. A chunk without an entry starts at
        // 0.
        std::unordered_map<std::uint32_t, std::uint32_t> offsets;
        std::unordered_map<std::uint32_t, std::string> names;
        std::string body;
    };
    std::vector<Segment> many_far;
    for (std::uint32_t i = 0; i < 27; ++i) many_far.push_back(spk(i * 1000, "x" + std::to_string(i), 100 + i));
    // 590 characters. Joined with a space and the nine of "b b b b b" it makes exactly 600, the
    // length at which a paragraph takes no more.
    const std::string long_text = "A" + std::string(589, 'a');
    // The length is checked before a line is added, not after: "C" is still short, so it takes the
    // next 1180 characters whole. A chunk with nothing but fillers keeps its heading. In the last
    // row 4000000000 + 4000000000 stops at the 32-bit maximum of 4294967295 ms, which is
    // 1193:02:47.
    const std::vector<Case> cases{
        {"no chunks", session({}), {}, {}, ""},
        {"only fillers", session({{1, {track(TrackKind::mic, "m", {spk(0, "Um."), spk(1, "Okay."), spk(2, "Mm-hmm.")})}}}), {}, {}, "## Chunk 1\n\n\n"},
        {"leading fillers", session({{1, {track(TrackKind::mic, "m", {spk(0, "Um, so, I think we should start.")})}}}), {}, {},
         "## Chunk 1\n\n[00:00:00] **Me**: I think we should start.\n\n"},
        {"5 s apart join, 25 s apart split",
         session({{1, {track(TrackKind::mic, "m", {spk(0, "One."), spk(5000, "Two."), spk(30000, "Three.")})}}}), {}, {},
         "## Chunk 1\n\n[00:00:00] **Me**: One. Two.\n\n[00:00:30] **Me**: Three.\n\n"},
        {"600 characters start a new paragraph; one long entry is never cut",
         session({{1, {track(TrackKind::mic, "m", {spk(0, long_text), spk(1000, "b b b b b"), spk(2000, "c"), spk(3000, long_text + long_text)})}}}),
         {}, {},
         "## Chunk 1\n\n[00:00:00] **Me**: " + long_text + " B b b b b\n\n[00:00:02] **Me**: C " + long_text + long_text + "\n\n"},
        {"repeated text is written once",
         session({{1, {track(TrackKind::system, "s", {spk(0, "Right, the plan."), spk(1000, "the plan."), spk(2000, "Next.")})}}}), {}, {},
         "## Chunk 1\n\n[00:00:00] **Them**: The plan. Next.\n\n"},
        {"27 far speakers end at Person Z",
         session({{1, {track(TrackKind::system, "s", std::vector<Segment>(many_far.begin() + 24, many_far.end()))}},
                  {2, {track(TrackKind::system, "s", many_far)}}}),
         {}, {}, ""},
        {"named speakers and two mic speakers",
         session({{1, {track(TrackKind::mic, "m", {spk(0, "a", 1), spk(1000, "b", 2), spk(2000, "c")}),
                       track(TrackKind::system, "s", {spk(500, "d", 3)})}}}),
         {}, {{2, "Ana"}},
         "## Chunk 1\n\n[00:00:00] **Person A**: A\n[00:00:00] **Person B**: D\n[00:00:01] **Ana**: B\n[00:00:02] **Me**: C\n\n"},
        {"hours past two digits and saturation",
         session({{1, {track(TrackKind::mic, "m", {spk(9000, "Late.")})}}, {2, {track(TrackKind::mic, "m", {spk(4000000000u, "End.")})}}}),
         {{1, 7500000}, {2, 4000000000u}}, {},
         "## Chunk 1\n\n[02:05:09] **Me**: Late.\n\n## Chunk 2\n\n[1193:02:47] **Me**: End.\n\n"},
    };
    for (const auto& c : cases) {
        const std::string md = render_markdown(c.transcript, c.offsets, c.names);
        // This row has no expected body, so it looks for single lines and skips the full
        // comparison.
        if (std::string(c.name).starts_with("27")) {
            // Chunk 1 holds ids 124..126 first, so they are A..C; id 100 of chunk 2 gets D; the 27th is Z.
            EXPECT_NE(md.find("**Person A**: X24"), std::string::npos);
            EXPECT_NE(md.find("**Person D**: X0"), std::string::npos);
            // Letters run out at the 26th speaker. That is id 122 and the 27th is id 123; both are
            // labelled Z, so their lines are joined as if one person spoke.
            EXPECT_NE(md.find("**Person Z**: X22 X23\n"), std::string::npos);
            continue;
        }
        EXPECT_EQ(md, kHeader + c.body) << c.name;
    }
    // 360000000 ms is exactly 100 hours, so the hour field grows to three digits and does not
    // wrap.
    const auto t = session({{1, {track(TrackKind::mic, "m", {spk(0, "x")})}}});
    EXPECT_EQ(render_markdown(t, {{1, 360000000}}, {}), std::string(kHeader) + "## Chunk 1\n\n[100:00:00] **Me**: X\n\n");
}

}  // namespace
