// Prompts, the settings enumerations and the shared request records.
#include <gtest/gtest.h>

#include "jsonrec/jsonrec.hpp"
#include "records/import_requests.hpp"
#include "records/ipc_requests.hpp"
#include "records/prompt.hpp"
#include "records/settings_enums.hpp"

using namespace records;

namespace {

// Reads text as a T with the file reader and returns "<ok>" or the error text, so one table can
// mix inputs that read with inputs that fail. The value read is dropped. T cannot be deduced from
// the argument, so each call has to name it.
template <class T>
std::string file_error(std::string_view text) {
    auto r = jsonrec::read_bytes<T>(text);
    return r ? "<ok>" : r.error();
}

// The IPC route has two steps: the text is parsed to a JSON value, then the record is read from
// that value. The parse result is used unchecked, so text must be valid JSON. Messages from this
// route carry no line and column, unlike those of file_error.
template <class T>
std::string ipc_error(std::string_view text) {
    auto r = jsonrec::read_ipc<T>(*jsonrec::parse_ipc_text(text));
    return r ? "<ok>" : r.error();
}

TEST(SettingsEnums, BothFormsAndUnknownNames) {
    // A variant reads from its bare name or from an object with that name as the single key and
    // null as its value.
    EXPECT_EQ(*jsonrec::read_bytes<DebugLevel>(R"("off")"), DebugLevel::off);
    EXPECT_EQ(*jsonrec::read_bytes<AecModeOverride>(R"({"never":null})"), AecModeOverride::never);
    EXPECT_EQ(*jsonrec::read_bytes<ProviderKind>(R"("tamsu_gateway")"), ProviderKind::tamsu_gateway);
    EXPECT_EQ(*jsonrec::read_bytes<PromptOutput>(R"({"sectioned":null})"), PromptOutput::sectioned);
    // Names are case-sensitive. The column is that of the last character taken in: "Full" with its
    // quotes ends at column 6.
    EXPECT_EQ(file_error<DebugLevel>(R"("Full")"), "unknown variant `Full`, expected one of `off`, `basic`, `full` at line 1 column 6");
    // Two allowed names are joined with "or", while three or more are listed after "one of".
    EXPECT_EQ(file_error<PromptOutput>(R"("Classic")"), "unknown variant `Classic`, expected `classic` or `sectioned` at line 1 column 9");
    EXPECT_EQ(file_error<ProviderKind>(R"("LM_Studio")"),
              "unknown variant `LM_Studio`, expected one of `groq`, `openai`, `anthropic`, `lm_studio`, `ollama`, "
              "`tamsu_gateway` at line 1 column 11");
    EXPECT_EQ(file_error<AecModeOverride>(R"("on")"), "unknown variant `on`, expected one of `auto`, `always`, `never` at line 1 column 4");
    // The variant name was accepted here and its value failed: column 17 is the last letter of
    // true.
    EXPECT_EQ(file_error<PromptOutput>(R"({"sectioned":true})"), "invalid type: boolean `true`, expected unit at line 1 column 17");
    EXPECT_EQ(file_error<DebugLevel>("null"), "expected value at line 1 column 1");
    // Only a closing brace may follow the first pair. The first null ends at column 11 and that is
    // the position reported, not the comma at 12.
    EXPECT_EQ(file_error<DebugLevel>(R"({"off":null,"basic":null})"), "expected value at line 1 column 11");
    EXPECT_EQ(file_error<DebugLevel>(R"({5:null})"), "invalid type: integer `5`, expected variant identifier at line 1 column 2");
    // The enumerator ends in an underscore because auto is a C++ keyword; the JSON name has none.
    EXPECT_EQ(*jsonrec::write_compact(AecModeOverride::auto_), R"("auto")");
}

TEST(PromptRecord, DefaultsAndErrors) {
    auto p = Prompt::deserialize(R"({"id":"p1","name":"N","output":"classic"})");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->directive_md, "");
    EXPECT_FALSE(p->builtin);
    // Three values are enough in array form, since the two fields with defaults come after output.
    EXPECT_TRUE(Prompt::deserialize(R"(["p1","N","sectioned"])"));
    // The column shows when a check runs. A missing field is noticed at the closing brace (56),
    // but a repeated key as soon as its name is read (64), before its second value. A field with a
    // default may be left out, yet an explicit null for it is still an error.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"id":"p1","name":"N","directive_md":"d","builtin":true})", "missing field `output` at line 1 column 56"},
        {R"(["p1","N"])", "invalid length 2, expected struct Prompt with 5 elements at line 1 column 10"},
        {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
        {R"({"id":"a","name":"b","output":"classic","builtin":null})", "invalid type: null, expected a boolean at line 1 column 54"},
        {R"({"id":"a","name":"b","output":"classic","builtin":1})", "invalid type: integer `1`, expected a boolean at line 1 column 51"},
        {R"({"id":"a","name":"b","output":"classic","builtin":true,"builtin":true})", "duplicate field `builtin` at line 1 column 64"},
    };
    for (const auto& [input, error] : cases) EXPECT_EQ(file_error<Prompt>(input), error) << input;
}

TEST(FinalizeRequestIpc, ReadingRules) {
    // The unknown key "extra" is ignored, and everything but session_id falls back to its default.
    auto r = jsonrec::read_ipc<FinalizeRequest>(*jsonrec::parse_ipc_text(R"({"session_id":"s1","extra":1})"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (FinalizeRequest{"s1", std::nullopt, std::nullopt, false}));
    // The fourth value may be left out, but the third is given as null to keep the places aligned.
    auto arr = jsonrec::read_ipc<FinalizeRequest>(*jsonrec::parse_ipc_text(R"(["s1","openai",null])"));
    ASSERT_TRUE(arr) << arr.error();
    EXPECT_EQ(arr->summary_provider, ProviderKind::openai);
    // Null is fine for the optional summary_provider but not for the boolean skip_label_gate,
    // which can only be omitted. The array form is stricter than the object form: session_id alone
    // is enough in an object, while ["s1"] is too short.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"session_id":"s1","summary_provider":null})", "<ok>"},
        {R"({"session_id":"s1","skip_label_gate":null})", "invalid type: null, expected a boolean"},
        {R"({"skip_label_gate":true})", "missing field `session_id`"},
        {R"({"session_id":null})", "invalid type: null, expected a string"},
        {R"(["s1"])", "invalid length 1, expected struct FinalizeRequest with 4 elements"},
        {R"({"session_id":"s1","summary_provider":"OpenAI"})",
         "unknown variant `OpenAI`, expected one of `groq`, `openai`, `anthropic`, `lm_studio`, `ollama`, `tamsu_gateway`"},
        // Keys are visited in byte order: "model" fails before "session_id".
        {R"({"session_id":5,"model":5})", "invalid type: integer `5`, expected a string"},
    };
    for (const auto& [input, error] : cases) EXPECT_EQ(ipc_error<FinalizeRequest>(input), error) << input;
}

TEST(PayloadSelectionIpc, ReadingRules) {
    auto only = jsonrec::read_ipc<PayloadSelection>(*jsonrec::parse_ipc_text(R"({"summary":true})"));
    EXPECT_EQ(*only, (PayloadSelection{true, false, false}));
    // No member is required: an empty object gives three false values, and a short array leaves
    // the rest false.
    EXPECT_EQ(*jsonrec::read_ipc<PayloadSelection>(*jsonrec::parse_ipc_text("{}")), PayloadSelection{});
    EXPECT_EQ(*jsonrec::read_ipc<PayloadSelection>(*jsonrec::parse_ipc_text("[false,true]")), (PayloadSelection{false, true, false}));
    EXPECT_EQ(ipc_error<PayloadSelection>(R"({"notes":null})"), "invalid type: null, expected a boolean");
}

TEST(WebhookAuthInputIpc, Variants) {
    // The tag may come after the fields it governs, so key order in the object does not matter.
    auto bearer = jsonrec::read_ipc<WebhookAuthInput>(*jsonrec::parse_ipc_text(R"({"token":"t","type":"bearer"})"));
    ASSERT_TRUE(bearer) << bearer.error();
    EXPECT_EQ(std::get<WebhookAuthBearerInput>(*bearer).token, "t");
    // In array form the tag comes first, followed by the variant's fields in order: name, then
    // value.
    auto header = jsonrec::read_ipc<WebhookAuthInput>(*jsonrec::parse_ipc_text(R"(["header","X-Key","v"])"));
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(std::get<WebhookAuthHeaderInput>(*header).name, "X-Key");
    EXPECT_TRUE(std::holds_alternative<WebhookAuthKeep>(*jsonrec::read_ipc<WebhookAuthInput>(*jsonrec::parse_ipc_text(R"({"type":"keep"})"))));
    // A bare string is refused even when it names a variant, because the tag has to sit inside an
    // object or array. A numeric tag is refused on this route too.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"type":"Bearer","token":"t"})", "unknown variant `Bearer`, expected one of `keep`, `none`, `header`, `bearer`"},
        {R"({"type":"header","name":"n"})", "missing field `value`"},
        {R"({"token":"t"})", "missing field `type`"},
        {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
        {R"("bearer")", "invalid type: string \"bearer\", expected internally tagged enum WebhookAuthInput"},
    };
    for (const auto& [input, error] : cases) EXPECT_EQ(ipc_error<WebhookAuthInput>(input), error) << input;
    // The writer puts the tag ahead of the variant's own fields.
    EXPECT_EQ(*jsonrec::write_compact(WebhookAuthInput(WebhookAuthHeaderInput{"n", "v"})), R"({"type":"header","name":"n","value":"v"})");
}

TEST(DiarizeTrackIpc, Names) {
    EXPECT_EQ(*jsonrec::read_ipc<DiarizeTrack>(*jsonrec::parse_ipc_text(R"("mic")")), DiarizeTrack::mic);
    EXPECT_EQ(ipc_error<DiarizeTrack>(R"("MIC")"), "unknown variant `MIC`, expected one of `others`, `mic`, `both`");
}

TEST(ImportRequests, ObjectAndArrayFormsDefaultsAndErrors) {
    auto audio = jsonrec::read_ipc<ImportAudioRequest>(*jsonrec::parse_ipc_text(R"({"audio_path":"/m.mp3"})"));
    ASSERT_TRUE(audio) << audio.error();
    // Only audio_path was given, so the notes and the tag list are empty and the two optional
    // members hold nothing.
    EXPECT_EQ(*audio, (ImportAudioRequest{std::nullopt, "", {}, "/m.mp3", std::nullopt}));
    auto audio_arr = jsonrec::read_ipc<ImportAudioRequest>(*jsonrec::parse_ipc_text(R"(["T","n",["t1"],"/m.mp3",3])"));
    ASSERT_TRUE(audio_arr) << audio_arr.error();
    EXPECT_EQ(*audio_arr, (ImportAudioRequest{"T", "n", {"t1"}, "/m.mp3", 3u}));
    auto note = jsonrec::read_ipc<CreateNoteRequest>(*jsonrec::parse_ipc_text(R"([null,"",["a","b"]])"));
    ASSERT_TRUE(note) << note.error();
    EXPECT_EQ(*note, (CreateNoteRequest{std::nullopt, "", {"a", "b"}}));

    // Omitting tag_ids gives an empty list, but null is an error; expected_speakers takes null
    // because it is optional. It is unsigned, so -1 fails as an invalid value rather than a wrong
    // type.
    const std::pair<const char*, const char*> audio_cases[] = {
        {R"({"title":"T","notes_md":"n"})", "missing field `audio_path`"},
        {R"({"audio_path":"/m","expected_speakers":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"audio_path":"/m","tag_ids":null})", "invalid type: null, expected a sequence"},
        {R"({"audio_path":"/m","expected_speakers":null})", "<ok>"},
    };
    for (const auto& [input, error] : audio_cases) EXPECT_EQ(ipc_error<ImportAudioRequest>(input), error) << input;
    // Here notes_md is required, unlike in ImportAudioRequest. An empty string counts as present.
    const std::pair<const char*, const char*> note_cases[] = {
        {R"({"title":"T"})", "missing field `notes_md`"},
        {R"({"notes_md":""})", "<ok>"},
    };
    for (const auto& [input, error] : note_cases) EXPECT_EQ(ipc_error<CreateNoteRequest>(input), error) << input;

    // The duration must be written as a float, giving 0.4; widened to double first, 0.4f would
    // show as 0.4000000059604645. The raw string needs the j delimiter because the note ends in a
    // parenthesis and a quote, which would close a plain one.
    EXPECT_EQ((ImportAudioAnswer{"tamsu-import-7", false, "source audio looks rough (very quiet)", 0.4f}).serialize(),
              R"j({"session_id":"tamsu-import-7","quality_ok":false,"quality_note":"source audio looks rough (very quiet)","duration_secs":0.4})j");
}

}  // namespace
