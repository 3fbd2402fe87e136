// The settings and machine settings records at the command surface and in files.
#include <gtest/gtest.h>

#include "jsonrec/jsonrec.hpp"
#include "read_errors.hpp"
#include "records/settings.hpp"

using namespace records;

namespace {

// Parsing and reading fail separately: text that is not JSON returns the parser's own message, and
// only a parsed value goes on to read_ipc_both_ways, which receives the original text beside it.
template <class T>
std::expected<T, std::string> from_ipc(std::string_view text) {
    auto value = jsonrec::parse_ipc_text(text);
    if (!value) return std::unexpected(value.error());
    return records_test::read_ipc_both_ways<T>(text, *value);
}

// Folds success and failure into one string so that a table can hold both in a single column. The
// record itself is dropped, so a "<ok>" row shows that the input was accepted, not what was read
// from it.
template <class T>
std::string ipc_result(std::string_view text) {
    auto r = from_ipc<T>(text);
    return r ? "<ok>" : r.error();
}

// The literals join into one string without white space, and it is compared whole, so key order
// counts as much as the values. Absent optional members appear as null, and a zoom of one is
// written as 1.0. A changed default or a new key in the record must be repeated here.
constexpr std::string_view DEFAULT_MACHINE_COMPACT =
    R"({"default_mic_key":null,"default_mic_source_id":null,"aec_mode_override":"auto","show_live_captions":true,)"
    R"("denoise_enabled":false,"debug_level":"off","diarizer":"kmeans","asr":{"active":null,"parakeet":{"window_s":15,)"
    R"("hop_s":5,"margin_s":8,"encoder_threads":4,"spin":false},"whisper":{"language":null,"window_cap_s":30,"threads":0,)"
    R"("hop_ladder_ms":null},"faint_audio_marker":true},"ui_zoom":1.0,"css_theme":null,"appearance":"system",)"
    R"("mcp_enabled":false,"mcp_port":32479,"mcp_allow_write":false})";

// A missing key takes the default of its member, so an empty object equals a default-constructed
// record in both readers. The last check then fixes what that record looks like when written.
TEST(MachineSettingsRecord, EmptyObjectReadsAsDefaultsAndWritesEveryKey) {
    auto ipc = from_ipc<MachineSettings>("{}");
    auto file = jsonrec::read_bytes<MachineSettings>("{}");
    // Both results are dereferenced below, so a failed read has to end the test here.
    ASSERT_TRUE(ipc && file);
    EXPECT_EQ(*ipc, MachineSettings{});
    EXPECT_EQ(*file, MachineSettings{});
    EXPECT_EQ(MachineSettings{}.serialize_app(), DEFAULT_MACHINE_COMPACT);
}

TEST(MachineSettingsRecord, CommandSurfaceMessages) {
    // These messages are matched whole and carry no line or column, unlike those of the file
    // reader. "invalid type" means the wrong kind of value and "invalid value" the right kind out
    // of range: for mcp_port, 1.5 is the first and 65536 the second, one above the u16 maximum of
    // 65535. A whole number written with a fraction is still a floating point value, so 4.0 is
    // refused for encoder_threads. An enum member may also be an object with the variant as its
    // single key and null as its value.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"debug_level":{"full":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"debug_level":"Full"})", "unknown variant `Full`, expected one of `off`, `basic`, `full`"},
        {R"({"debug_level":{}})", "invalid value: map, expected map with a single key"},
        {R"({"debug_level":null})", "invalid type: null, expected string or map"},
        {R"({"aec_mode_override":"sometimes"})", "unknown variant `sometimes`, expected one of `auto`, `always`, `never`"},
        {R"({"show_live_captions":null})", "invalid type: null, expected a boolean"},
        {R"({"diarizer":null})", "invalid type: null, expected a string"},
        {R"({"mcp_port":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"mcp_port":1.5})", "invalid type: floating point `1.5`, expected u16"},
        {R"({"asr":{"parakeet":{"window_s":-1}}})", "invalid value: integer `-1`, expected u32"},
        {R"({"asr":{"parakeet":{"encoder_threads":4.0}}})", "invalid type: floating point `4.0`, expected usize"},
        {R"({"asr":{"whisper":{"hop_ladder_ms":[1.5]}}})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"asr":{"whisper":{"hop_ladder_ms":{}}}})", "invalid type: map, expected a sequence"},
        {R"({"asr":{"parakeet":[1,2,3,4,false,6]}})", "invalid length 6, expected fewer elements in array"},
        {R"({"asr":[]})", "invalid type: sequence, expected struct AsrSettings"},
        {R"({"asr":{"whisper":7}})", "invalid type: integer `7`, expected struct WhisperTune"},
        {R"({"ui_zoom":"2"})", R"(invalid type: string "2", expected f32)"},
        {R"([])", "invalid type: sequence, expected struct MachineSettings"},
        {R"({"css_theme":null,"default_mic_source_id":null,"debug_level":{"full":null}})", "<ok>"},
    };
    // The input is streamed after the check because a failure would otherwise show two messages
    // without telling which row they came from.
    for (const auto& [input, expected] : cases) EXPECT_EQ(ipc_result<MachineSettings>(input), expected) << input;
}

// The two readers report different errors for the same text, because one visits sorted keys and
// the other stops at the first bad value it meets. In the file case that is 70000, whose last
// digit stands in column 17.
TEST(MachineSettingsRecord, FirstFailingKeyInByteOrderWins) {
    // Text order puts mcp_port first; byte order visits asr, then debug_level, then mcp_port.
    constexpr std::string_view text = R"({"mcp_port":70000,"debug_level":"loud","asr":{"whisper":{"threads":-2},"parakeet":{"hop_s":"x"}}})";
    // The sorting applies inside nested objects too: parakeet comes before whisper, so the bad
    // hop_s is reported although threads is written first in the text.
    EXPECT_EQ(ipc_result<MachineSettings>(text), R"(invalid type: string "x", expected u32)");
    // The file reader goes in document order instead.
    EXPECT_EQ(jsonrec::read_bytes<MachineSettings>(text).error(), "invalid value: integer `70000`, expected u16 at line 1 column 17");
}

// Members left out of a nested tuning object keep their defaults, so a partial object changes just
// what it names.
TEST(MachineSettingsRecord, PartialTuningAndArrayFormsTakeDefaults) {
    auto r = from_ipc<MachineSettings>(R"({"asr":{"parakeet":{"window_s":20}}})");
    ASSERT_TRUE(r) << r.error();
    MachineSettings expected;
    expected.asr.parakeet.window_s = 20;
    EXPECT_EQ(*r, expected);

    // In array form the elements fill the members by position: [20,5] sets window_s and hop_s, and
    // ["de"] sets language. The remaining members keep their defaults.
    auto arr = from_ipc<MachineSettings>(R"({"asr":{"parakeet":[20,5],"whisper":["de"]}})");
    ASSERT_TRUE(arr) << arr.error();
    // The expected record still has window_s at 20 from the first half. The 5 given for hop_s
    // equals its default, so language is the one member left to set.
    expected.asr.whisper.language = "de";
    EXPECT_EQ(*arr, expected);
    // Files hold objects only.
    EXPECT_EQ(jsonrec::read_bytes<MachineSettings>(R"({"asr":{"parakeet":[20,5]}})").error(),
              "invalid type: sequence, expected struct ParakeetTune at line 1 column 19");
}

// Members without a field of their own are kept at the top level and in asr, and are dropped
// without an error inside parakeet. Here live_captions is such a key, since the field of this
// record is show_live_captions.
TEST(MachineSettingsRecord, UnknownKeysSurviveAtTopAndInAsrButNotInTuning) {
    constexpr std::string_view text =
        R"({"zeta":{"b":[1,2.5],"a":null},"live_captions":true,"asr":{"parakeet":{"gone":1},"whisper":{"hop_ladder_ms":[500,-1]},"beta":"x"}})";
    // The loop holds the results of both readers, so the same text has to give the same output
    // whichever way it came in.
    for (auto r : {from_ipc<MachineSettings>(text), jsonrec::read_bytes<MachineSettings>(text)}) {
        ASSERT_TRUE(r) << r.error();
        auto out = r->serialize_app();
        // Kept members of asr follow its last known key, faint_audio_marker. The bracket and brace
        // right after [500,-1] also show that nothing was added to whisper.
        EXPECT_NE(out.find(R"("hop_ladder_ms":[500,-1]},"faint_audio_marker":true,"beta":"x"},"ui_zoom")"), std::string::npos) << out;
        // Kept members are written in sorted order, not in text order: live_captions comes before
        // zeta, and inside zeta a comes before b, though the input has both pairs the other way
        // round.
        EXPECT_NE(out.find(R"("mcp_allow_write":false,"live_captions":true,"zeta":{"a":null,"b":[1,2.5]}})"), std::string::npos) << out;
        EXPECT_EQ(out.find("gone"), std::string::npos) << out;
    }
}

// The record knows fourteen keys; the passphrase prefix is an unknown one, kept as it was, even as null.
TEST(MachineSettingsRecord, MachinePassphrasePrefixIsAKeptUnknownMember) {
    // A string, a null and a number go through the same checks, because a kept member has no
    // expected type.
    for (std::string_view text : {R"({"machine_passphrase_prefix":"own-prefix:","zeta":1})",
                                  R"({"machine_passphrase_prefix":null,"zeta":1})", R"({"machine_passphrase_prefix":7,"zeta":1})"}) {
        SCOPED_TRACE(text);
        // The value is parsed separately so that the comparison below does not depend on the
        // record reader. An explicit null has to come back as a present member holding null, not
        // as a missing one.
        const auto value = nlohmann::json::parse(text).at("machine_passphrase_prefix");
        for (auto r : {from_ipc<MachineSettings>(text), jsonrec::read_bytes<MachineSettings>(text)}) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->extra.at("machine_passphrase_prefix"), value);
            // Matching the end of the output fixes the position as well: kept members stand after
            // mcp_allow_write, the last known key, and sort among themselves.
            EXPECT_TRUE(r->serialize_app().ends_with(R"("mcp_allow_write":false,"machine_passphrase_prefix":)" + value.dump() +
                                                     R"(,"zeta":1})"))
                << r->serialize_app();
        }
    }
}

// Known and unknown keys differ when repeated: a second known key is an error, while for an
// unknown key the later value replaces the earlier one.
TEST(MachineSettingsRecord, RepeatedKnownKeyInAFileIsRefused) {
    // Column 22 is the closing quote of the second key, so the repetition is refused before its
    // value is read.
    EXPECT_EQ(jsonrec::read_bytes<MachineSettings>(R"({"ui_zoom":1,"ui_zoom":2})").error(),
              "duplicate field `ui_zoom` at line 1 column 22");
    auto later = jsonrec::read_bytes<MachineSettings>(R"({"x":1,"x":2})");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->extra.at("x"), 2);
}

// The searched pieces include the comma after the number, so surplus digits, as in 1.2500001,
// would make the check fail.
TEST(MachineSettingsRecord, ZoomIsWrittenInItsShortestForm) {
    MachineSettings m;
    m.ui_zoom = 1.25f;
    EXPECT_NE(m.serialize_app().find(R"("ui_zoom":1.25,)"), std::string::npos);
    // JSON has no way to write infinity, so the number gives way to null.
    m.ui_zoom = std::numeric_limits<float>::infinity();
    EXPECT_NE(m.serialize_app().find(R"("ui_zoom":null,)"), std::string::npos);
    // An integer is accepted where a float is expected, although the reverse is refused for the
    // integer members.
    auto two = from_ipc<MachineSettings>(R"({"ui_zoom":2})");
    EXPECT_EQ(two->ui_zoom, 2.0f);
}

// The largest float is about 3.4028e38. Thus 1e39 is held at that limit with its sign kept, while
// 3.4e38 lies below it and converts in the ordinary way.
TEST(MachineSettingsRecord, AZoomBeyondTheFloatRangeIsHeldAsTheLargestFloatAndStaysReadable) {
    constexpr float kMax = std::numeric_limits<float>::max();
    const std::pair<std::string_view, float> cases[] = {
        {R"({"ui_zoom":1e39})", kMax}, {R"({"ui_zoom":-1e39})", -kMax}, {R"({"ui_zoom":1e308})", kMax}, {R"({"ui_zoom":3.4e38})", 3.4e38f}};
    for (const auto& [text, zoom] : cases) {
        SCOPED_TRACE(text);
        for (auto r : {from_ipc<MachineSettings>(text), jsonrec::read_bytes<MachineSettings>(text)}) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->ui_zoom, zoom);
            // Holding the value at a finite limit matters here: an infinity would be written as
            // null, and the record read back would not equal the one written.
            EXPECT_EQ(jsonrec::read_bytes<MachineSettings>(*jsonrec::write_pretty(*r)), *r);
        }
    }
}

// The machines row reads although its mcp_port of 70000 is beyond u16, so the entries of that map
// are not checked against the limits of a machine record. In diarizer_by_machine the values are
// checked and must be strings. The largest u64, 18446744073709551615, is accepted for
// reminder_lead_seconds, and -1 is refused as a value out of range.
TEST(SettingsRecord, CommandSurfaceMessages) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"reminder_lead_seconds":60.0})", "invalid type: floating point `60.0`, expected u64"},
        {R"({"reminder_lead_seconds":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"reminder_lead_seconds":18446744073709551615})", "<ok>"},
        {R"({"mcp_port":65535})", "<ok>"},
        {R"({"mcp_port":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"ui_zoom":"2"})", R"(invalid type: string "2", expected f32)"},
        {R"({"ui_zoom":null})", "invalid type: null, expected f32"},
        {R"({"nav_order":null})", "invalid type: null, expected a sequence"},
        {R"({"nav_order":[1]})", "invalid type: integer `1`, expected a string"},
        {R"({"default_summary_prompt_id":null,"default_mic_source_id":null})", "<ok>"},
        {R"({"default_summary_provider":"OpenAI"})",
         "unknown variant `OpenAI`, expected one of `groq`, `openai`, `anthropic`, `lm_studio`, `ollama`, `tamsu_gateway`"},
        {R"({"default_summary_provider":{"openai":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"default_summary_provider":{}})", "invalid value: map, expected map with a single key"},
        {R"({"machines":{"a":null,"b":{"mcp_port":70000}}})", "<ok>"},
        {R"({"machines":null})", "invalid type: null, expected a map"},
        {R"({"diarizer_by_machine":{"a":1}})", "invalid type: integer `1`, expected a string"},
        {R"({"live_captions_by_machine":{"a":null,"b":"x"}})", "<ok>"},
        {R"({"live_hop_ladder_ms":[1.5]})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"live_hop_ladder_ms":7})", "invalid type: integer `7`, expected a sequence"},
        {R"({"schema_version":5.0})", "invalid type: floating point `5.0`, expected u32"},
        {R"([])", "invalid type: sequence, expected struct Settings"},
        // auto_update_check sorts before ui_zoom, so its failure is the one reported.
        {R"({"ui_zoom":"big","auto_update_check":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(ipc_result<Settings>(input), expected) << input;
}

// A default record writes just seven keys. Members such as ui_zoom and mcp_enabled have fields
// that can be read, yet they do not appear in the output.
TEST(SettingsRecord, EmptyObjectAndLegacyKeys) {
    auto r = from_ipc<Settings>("{}");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Settings{});
    EXPECT_EQ(r->serialize_app(),
              R"({"schema_version":5,"default_summary_provider":null,"default_summary_prompt_id":null,"user_display_name":null,)"
              R"("nav_order":[],"auto_update_check":true,"reminder_lead_seconds":60})");

    // Legacy members are read but never written; a key in other letter case is no field.
    auto legacy = from_ipc<Settings>(
        R"({"ui_zoom":2,"UI_ZOOM":3,"live_captions":true,"mcp_enabled":true,"live_hop_ladder_ms":[],"default_summary_provider":{"openai":null}})");
    ASSERT_TRUE(legacy) << legacy.error();
    EXPECT_EQ(legacy->ui_zoom, 2.0f);
    EXPECT_TRUE(legacy->mcp_enabled);
    EXPECT_EQ(legacy->live_hop_ladder_ms, std::vector<int64_t>{});
    EXPECT_EQ(legacy->default_summary_provider, ProviderKind::openai);
    // Kept unknown members stand right after schema_version here, whereas the machine record puts
    // them at its end. UI_ZOOM is among them because key names match by exact case. The provider
    // was read from its object form and is written back as a plain string.
    EXPECT_EQ(legacy->serialize_app(),
              R"({"schema_version":5,"UI_ZOOM":3,"live_captions":true,"default_summary_provider":"openai",)"
              R"("default_summary_prompt_id":null,"user_display_name":null,"nav_order":[],"auto_update_check":true,)"
              R"("reminder_lead_seconds":60})");
}

}  // namespace
