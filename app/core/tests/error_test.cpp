/*
 * Fixes the texts an AppError shows to the outside: code, kind, message, friendly sentence and
 * debug form. serialize_command_error combines four of them into the JSON answer for a failed
 * command and also writes a log line, whose level depends on the kind. The log tests therefore set
 * up a LogCapture before they serialize anything.
 */
#include <gtest/gtest.h>

#include "app_core/error.hpp"
#include "support/log_capture.hpp"

using app_core::error::AppError;
using app_core::error::ErrorKind;

namespace {

// The views point at string literals, which live as long as the program. A text built at run time
// would leave them dangling.
struct Expected {
    AppError error;
    std::string_view code, kind, message, friendly, debug;
};

}  // namespace

TEST(AppError, EveryVariantHasItsCodeTextsAndDebugForm) {
    // Codes jump from E003 to E010, so they cannot be worked out from a row's position. An empty
    // detail still leaves the prefix and its trailing space, as in "io: ". Config alone shows its
    // detail bare as the friendly text. Its braces must come through untouched, so a detail must
    // not be treated as a format string, and the debug form escapes the quotes.
    const Expected cases[] = {
        {AppError::not_recording(), "TAMSU-E001", "NotRecording", "not recording", "No recording is in progress.", "NotRecording"},
        {AppError::already_recording(), "TAMSU-E002", "AlreadyRecording", "already recording",
         "A recording is already in progress.", "AlreadyRecording"},
        {AppError::session_not_found("abc"), "TAMSU-E003", "SessionNotFound", "session not found: abc",
         "That meeting couldn't be found — it may have been deleted.", "SessionNotFound(\"abc\")"},
        {AppError::recording("x"), "TAMSU-E010", "Recording", "recording: x", "Something went wrong with the audio engine. x",
         "Recording(\"x\")"},
        {AppError::transcript("x"), "TAMSU-E011", "Transcript", "transcript: x", "Couldn't process the transcript. x",
         "Transcript(\"x\")"},
        {AppError::provider("401"), "TAMSU-E012", "Provider", "provider: 401",
         "The AI provider request failed — check your API key, model, and network. 401", "Provider(\"401\")"},
        {AppError::io(""), "TAMSU-E013", "Io", "io: ", "A file couldn't be read or written. ", "Io(\"\")"},
        {AppError::config("a {} \"q\""), "TAMSU-E014", "Config", "config: a {} \"q\"", "a {} \"q\"",
         "Config(\"a {} \\\"q\\\"\")"},
        {AppError::model_missing("small"), "TAMSU-E016", "ModelMissing", "model missing: small",
         "The local Whisper model (small) hasn't been downloaded yet.", "ModelMissing { size: \"small\" }"},
        {AppError::vault_locked(), "TAMSU-E017", "VaultLocked", "vault is locked", "The vault is locked. Unlock it to continue.",
         "VaultLocked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind));
        EXPECT_EQ(c.error.code(), c.code);
        // Six characters for the prefix with its hyphen and four for the letter and digits.
        EXPECT_EQ(c.error.code().size(), 10u);
        EXPECT_EQ(c.error.kind_name(), c.kind);
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.friendly(), c.friendly);
        EXPECT_EQ(c.error.debug(), c.debug);
        EXPECT_EQ(app_core::error::kind_from_name(c.kind), c.error.kind());
    }
    // Names are matched with their case: "Config" is found above, "config" is not.
    EXPECT_FALSE(app_core::error::kind_from_name("config"));
}

TEST(SerializeCommandError, KindCodeMessageFriendlyInThatOrderAndAWarnLine) {
    app_core_test::LogCapture logs;
    auto v = app_core::error::serialize_command_error(AppError::config("OPENAI_API_KEY not set and no vault entry"));
    // Comparing the dumped text also fixes the key order. An object with sorted keys would put
    // code before kind and fail here.
    EXPECT_EQ(v.dump(),
              R"({"kind":"Config","code":"TAMSU-E014","message":"config: OPENAI_API_KEY not set and no vault entry",)"
              R"("friendly":"OPENAI_API_KEY not set and no vault entry"})");
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "WARN app_core::error command error [TAMSU-E014] config: OPENAI_API_KEY not set and no vault entry"}));
}

TEST(SerializeCommandError, ExpectedStatesLogOnlyAtDebug) {
    // Capturing from Info upwards drops debug lines, so an empty list means both expected states
    // were logged below Info. The provider error afterwards proves that the capture does record
    // warnings.
    app_core_test::LogCapture logs(logging::Level::Info);
    app_core::error::serialize_command_error(AppError::vault_locked());
    app_core::error::serialize_command_error(AppError::model_missing("small"));
    EXPECT_TRUE(logs.lines().empty());
    app_core::error::serialize_command_error(AppError::provider("timeout"));
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0], "WARN app_core::error command error [TAMSU-E012] provider: timeout");
}

TEST(SerializeCommandError, EmDashSurvivesUnescaped) {
    auto v = app_core::error::serialize_command_error(AppError::session_not_found("abc"));
    EXPECT_NE(v.dump().find("couldn't be found \xE2\x80\x94 it may"), std::string::npos);
    // A kind without a detail drops the text it is given, while ModelMissing puts it into the
    // sentence as the model size.
    EXPECT_EQ(AppError::of(ErrorKind::VaultLocked, "ignored").message(), "vault is locked");
    EXPECT_EQ(AppError::of(ErrorKind::ModelMissing, "base").friendly(), "The local Whisper model (base) hasn't been downloaded yet.");
}
