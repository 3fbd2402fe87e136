/*
 * Checks readers that each take a few fields out of a session manifest: chunk durations, listing,
 * webhook, finalize and recorder. The tests pass JSON text to a reader and compare the fields it
 * returns or the error it reports. kCanonicalManifest goes through all four from_json views, so
 * changing that fixture affects several tests at once. Error positions are cut off by error_text,
 * except in the nesting test, which checks the column too.
 */
#include "records/manifest_views.hpp"

#include <gtest/gtest.h>

#include "manifest_fixture.hpp"

namespace records {
namespace {

// A message without the marker comes back whole, because rfind then yields npos and substr takes
// everything.
std::string error_text(const std::string& e) { return e.substr(0, e.rfind(" at line ")); }

TEST(ChunkDurationProbe, KeepsOnlyDurationsInEitherForm) {
    // Five elements give five results, so positions still match the chunks: an absent key, a null
    // and an empty array each become nullopt instead of being skipped.
    auto r = ChunkDurationProbe::read_list(R"([{"duration_seconds": 300, "index": 1}, {}, {"duration_seconds": null}, [120], []])");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (std::vector<std::optional<uint64_t>>{300, std::nullopt, std::nullopt, 120, std::nullopt}));
    EXPECT_EQ(ChunkDurationProbe::read_list_b("[[1]]"), ChunkDurationProbe::read_list("[[1]]"));

    // A fraction is refused by type and a negative integer by value, so neither is rounded or
    // wrapped into u64. The array form holds one value, which makes the 2 in [[1, 2]] trailing
    // characters.
    const std::vector<std::pair<std::string_view, std::string_view>> bad = {
        {R"([{"duration_seconds": 12.5}])", "invalid type: floating point `12.5`, expected u64"},
        {R"([{"duration_seconds": -1}])", "invalid value: integer `-1`, expected u64"},
        {"[[1, 2]]", "trailing characters"},
        {"[7]", "invalid type: integer `7`, expected struct C"},
        {"{}", "invalid type: map, expected a sequence"},
    };
    for (const auto& [input, error] : bad) {
        auto e = ChunkDurationProbe::read_list(input);
        // Must stop here on success, since calling error() on an expected that holds a value is
        // undefined behaviour.
        ASSERT_FALSE(e) << input;
        EXPECT_EQ(error_text(e.error()), error) << input;
    }
}

TEST(ChunkDurations, TotalWrapsAndZeroIsNone) {
    EXPECT_EQ(total_duration({}), std::nullopt);
    // A zero sum and an unknown duration give the same answer, so callers can't tell them apart.
    EXPECT_EQ(total_duration({{0}, {std::nullopt}}), std::nullopt);
    EXPECT_EQ(total_duration({{300}, {std::nullopt}, {12}}), 312u);
    // Unsigned addition is modulo 2^64, so UINT64_MAX + 2 gives 1 without saturating or failing.
    EXPECT_EQ(total_duration({{UINT64_MAX}, {2}}), 1u);
}

TEST(ListingView, ReadsTheEightKeysOfAFullManifest) {
    auto m = listing::M::from_json(records_test::kCanonicalManifest);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->session_id, "2026-03-01_10-00-00");
    EXPECT_EQ(m->finalized_at_unix_seconds, 1772360000);
    EXPECT_EQ(total_duration(m->chunks), 300u);
    EXPECT_EQ(m->tag_ids, (std::vector<std::string>{"t1", "t2"}));
    EXPECT_TRUE(m->interrupted);
    EXPECT_TRUE(m->recovered());

    // A session finalized after its recorder died is listed as recovered by its segment's mark.
    auto segment = listing::M::from_json(
        R"({"session_id":"s","created_at_unix_seconds":1,"recording_segments":[{"started_at_unix_seconds":1},{"interrupted":true}]})");
    ASSERT_TRUE(segment) << segment.error();
    // The second segment's mark is enough for recovered(), though the manifest's own flag stays
    // false.
    EXPECT_FALSE(segment->interrupted);
    EXPECT_TRUE(segment->recovered());

    auto bare = listing::M::from_json(R"({"session_id":"s","created_at_unix_seconds":1})");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_FALSE(bare->interrupted);
    EXPECT_TRUE(bare->chunks.empty());

    // One bad duration fails the whole manifest, and a repeated key is an error instead of the
    // last value winning. In array form "s" and 1 fill the first two places and the read fails at
    // the third, hence length 2.
    const std::vector<std::pair<std::string_view, std::string_view>> bad = {
        {R"({"created_at_unix_seconds":1})", "missing field `session_id`"},
        {R"({"session_id":"s","chunks":[]})", "missing field `created_at_unix_seconds`"},
        {R"({"session_id":"s","created_at_unix_seconds":1,"chunks":[{"duration_seconds":2.5}]})",
         "invalid type: floating point `2.5`, expected u64"},
        {R"({"session_id":"s","created_at_unix_seconds":1,"chunks":[{"duration_seconds":-3}]})",
         "invalid value: integer `-3`, expected u64"},
        {R"({"session_id":"s","session_id":"t","created_at_unix_seconds":1})", "duplicate field `session_id`"},
        {R"({"session_id":"s","created_at_unix_seconds":1} x)", "trailing characters"},
        {R"(["s",1])", "invalid length 2, expected struct M with 8 elements"},
    };
    for (const auto& [input, error] : bad) {
        auto e = listing::M::from_json(input);
        ASSERT_FALSE(e) << input;
        EXPECT_EQ(error_text(e.error()), error) << input;
    }
}

TEST(WebhookView, PassesRolesOnUnchangedAndMissingIdIsEmpty) {
    auto m = webhook::M::from_json(
        R"({"session_id":"s","created_at_unix_seconds":1,"title":null,"attendees":[)"
        R"({"display_name":"A","role":"self"},{"display_name":"B","role":7},{"display_name":"C"},["D"],)"
        R"({"display_name":"E","role":{"x":[1,{"y":null}]}}]})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->meeting_id, "");
    ASSERT_EQ(m->attendees.size(), 5u);
    EXPECT_EQ(m->attendees[0].role, "self");
    EXPECT_EQ(m->attendees[1].role, 7);
    EXPECT_TRUE(m->attendees[2].role.is_null());
    EXPECT_TRUE(m->attendees[3].role.is_null());
    EXPECT_EQ(m->attendees[4].role.dump(), R"({"x":[1,{"y":null}]})");

    auto full = webhook::M::from_json(records_test::kCanonicalManifest);
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->meeting_id, "9b2f6a0e-3c1d-4e5f-8a7b-0c1d2e3f4a5b");

    // An array attendee may leave out its role, as ["D"] does above, but not its first element.
    auto att = webhook::Att::deserialize("[]");
    ASSERT_FALSE(att);
    EXPECT_EQ(error_text(att.error()), "invalid length 0, expected struct Att with 2 elements");
}

// A role is the one place in a manifest view where a deep value is read and counted against the budget.
TEST(WebhookView, NestingPastTheBudgetFails) {
    auto with_depth = [](int depth) {
        return std::string(R"({"session_id":"s","created_at_unix_seconds":1,"attendees":[{"display_name":"A","role":)") +
               std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']') + "}]}";
    };
    // The manifest object, the attendees list and the attendee take three levels.
    EXPECT_TRUE(webhook::M::from_json(with_depth(124)));
    // Three levels plus 124 brackets make 127, which still reads; the 125th bracket opens level
    // 128 and fails. The text before the role value is 86 characters long, so that bracket stands
    // at column 86 + 125 = 211. Changing the length of the text in with_depth moves this column.
    auto deep = webhook::M::from_json(with_depth(125));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 211");
}

TEST(FinalizeProbe, ReadsTheTwoKeysAndRejectsWrongTypes) {
    auto p = finalize::Probe::from_json(records_test::kCanonicalManifest);
    ASSERT_TRUE(p) << p.error();
    EXPECT_TRUE(p->interrupted);
    EXPECT_EQ(p->finalized_at_unix_seconds, 1772360000u);
    // Both keys may be absent from an object, but the array form below is stricter: [false] lacks
    // its second element and fails.
    auto empty = finalize::Probe::from_json("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, finalize::Probe{});
    auto dup = finalize::Probe::from_json(R"({"interrupted":false,"interrupted":true})");
    ASSERT_FALSE(dup);
    EXPECT_EQ(error_text(dup.error()), "duplicate field `interrupted`");
    auto short_array = finalize::Probe::from_json("[false]");
    ASSERT_FALSE(short_array);
    EXPECT_EQ(error_text(short_array.error()), "invalid length 1, expected struct Probe with 2 elements");
}

TEST(RecorderProbe, ReadsDescriptionFlagAndChunkVoiceProcessing) {
    auto p = recorder::Probe::from_json(records_test::kCanonicalManifest);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->mic_source_description, "USB Mic \"Pro\"");
    EXPECT_EQ(p->single_local_speaker, false);
    EXPECT_EQ(p->chunks, (std::vector<ProbeChunk>{{false}, {true}}));
    // A null flag reads as nullopt, which keeps "not known" apart from the explicit false above.
    auto nulls = recorder::Probe::from_json(R"({"mic_source_description":null,"single_local_speaker":null})");
    ASSERT_TRUE(nulls) << nulls.error();
    EXPECT_EQ(nulls->single_local_speaker, std::nullopt);
    auto bad = recorder::Probe::from_json(R"({"chunks":[{"mic_voice_processed":1}]})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(error_text(bad.error()), "invalid type: integer `1`, expected a boolean");
}

}  // namespace
}  // namespace records
