/*
 * Turns an error kind and its optional detail into the texts shown to the user, written to the log
 * and sent to the interface. One constant table holds the fixed data of each kind, and the
 * accessors look up their row there on each call. The detail is put into the row's pattern only
 * when a text is asked for, so an AppError carries just its kind and detail.
 */
#include "app_core/error.hpp"

#include <array>

namespace app_core::error {
namespace {

struct VariantText {
    ErrorKind kind;
    std::string_view name;
    std::string_view code;
    std::string_view message;   // "{}" stands for the detail
    std::string_view friendly;  // empty: the detail itself
    bool has_detail;
    ::logging::Level level;
};

using L = ::logging::Level;
// Rows must stand in the order of ErrorKind's values, without gaps, because variant() uses the
// kind as the index. A new kind needs its row at the matching position and a larger array size.
constexpr std::array<VariantText, 10> kVariants{{
    {ErrorKind::NotRecording, "NotRecording", "TAMSU-E001", "not recording", "No recording is in progress.", false, L::Debug},
    {ErrorKind::AlreadyRecording, "AlreadyRecording", "TAMSU-E002", "already recording",
     "A recording is already in progress.", false, L::Debug},
    {ErrorKind::SessionNotFound, "SessionNotFound", "TAMSU-E003", "session not found: {}",
     "That meeting couldn't be found — it may have been deleted.", true, L::Warn},
    {ErrorKind::Recording, "Recording", "TAMSU-E010", "recording: {}", "Something went wrong with the audio engine. {}", true,
     L::Warn},
    {ErrorKind::Transcript, "Transcript", "TAMSU-E011", "transcript: {}", "Couldn't process the transcript. {}", true, L::Warn},
    {ErrorKind::Provider, "Provider", "TAMSU-E012", "provider: {}",
     "The AI provider request failed — check your API key, model, and network. {}", true, L::Warn},
    {ErrorKind::Io, "Io", "TAMSU-E013", "io: {}", "A file couldn't be read or written. {}", true, L::Warn},
    {ErrorKind::Config, "Config", "TAMSU-E014", "config: {}", "", true, L::Warn},
    {ErrorKind::ModelMissing, "ModelMissing", "TAMSU-E016", "model missing: {}",
     "The local Whisper model ({}) hasn't been downloaded yet.", true, L::Debug},
    {ErrorKind::VaultLocked, "VaultLocked", "TAMSU-E017", "vault is locked", "The vault is locked. Unlock it to continue.", false,
     L::Debug},
}};

// There is no bounds check: a kind without a row would read past the table.
const VariantText& variant(ErrorKind kind) { return kVariants[static_cast<size_t>(kind)]; }

// Inserts the detail unchanged; fmt is not used so that braces in a detail stay literal.
std::string fill(std::string_view pattern, std::string_view detail) {
    // Only the first "{}" is replaced: "io: {}" with the detail "disk full" gives "io: disk full".
    // A pattern without one is returned as it is and the detail is left out.
    auto at = pattern.find("{}");
    if (at == std::string_view::npos) return std::string(pattern);
    std::string out(pattern.substr(0, at));
    out += detail;
    out += pattern.substr(at + 2);
    return out;
}

// Escapes quotes and backslashes only, so a"b becomes "a\"b"; line ends and other control
// characters pass through unchanged.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace

AppError AppError::of(ErrorKind kind, std::string detail) {
    // A detail given to a kind that has none is dropped here, so such an error holds an empty
    // string whatever the caller passed.
    return AppError(kind, variant(kind).has_detail ? std::move(detail) : std::string());
}

std::string_view AppError::kind_name() const { return variant(kind_).name; }
std::string_view AppError::code() const { return variant(kind_).code; }
std::string AppError::message() const { return fill(variant(kind_).message, detail_); }
::logging::Level AppError::log_level() const { return variant(kind_).level; }

std::string AppError::friendly() const {
    // Config's friendly pattern is empty, and fill() would return it empty, so the detail is
    // answered directly.
    if (kind_ == ErrorKind::Config) return detail_;
    return fill(variant(kind_).friendly, detail_);
}

std::string AppError::debug() const {
    const auto& v = variant(kind_);
    if (!v.has_detail) return std::string(v.name);
    // ModelMissing prints its detail as a named field: a detail of "small" gives ModelMissing {
    // size: "small" }, where Io with the same detail would give Io("small").
    if (kind_ == ErrorKind::ModelMissing) return std::string(v.name) + " { size: " + debug_quoted(detail_) + " }";
    return std::string(v.name) + "(" + debug_quoted(detail_) + ")";
}

// The match is exact and case-sensitive, against the table's name column and not its codes.
std::optional<ErrorKind> kind_from_name(std::string_view name) {
    for (const auto& v : kVariants)
        if (v.name == name) return v.kind;
    return std::nullopt;
}

// Serializing also logs the error, at its kind's own level, so calling this twice for one error
// logs it twice. The ordered object keeps the keys in the order they are set below.
nlohmann::ordered_json serialize_command_error(AppError error) {
    ::logging::log(error.log_level(), "app_core::error", "command error [{}] {}", error.code(), error.message());
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["kind"] = error.kind_name();
    out["code"] = error.code();
    out["message"] = error.message();
    out["friendly"] = error.friendly();
    return out;
}

}  // namespace app_core::error
