#pragma once
// The one error type of the command surface: a stable code, a technical message, a sentence for
// the user and the kind that names the variant.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "logging/log.hpp"

namespace app_core::error {

enum class ErrorKind {
    NotRecording,
    AlreadyRecording,
    SessionNotFound,
    Recording,
    Transcript,
    Provider,
    Io,
    Config,
    ModelMissing,
    VaultLocked,
};

class AppError {
public:
    static AppError not_recording() { return AppError(ErrorKind::NotRecording, {}); }
    static AppError already_recording() { return AppError(ErrorKind::AlreadyRecording, {}); }
    static AppError session_not_found(std::string detail) { return AppError(ErrorKind::SessionNotFound, std::move(detail)); }
    static AppError recording(std::string detail) { return AppError(ErrorKind::Recording, std::move(detail)); }
    static AppError transcript(std::string detail) { return AppError(ErrorKind::Transcript, std::move(detail)); }
    static AppError provider(std::string detail) { return AppError(ErrorKind::Provider, std::move(detail)); }
    static AppError io(std::string detail) { return AppError(ErrorKind::Io, std::move(detail)); }
    static AppError config(std::string detail) { return AppError(ErrorKind::Config, std::move(detail)); }
    static AppError model_missing(std::string size) { return AppError(ErrorKind::ModelMissing, std::move(size)); }
    static AppError vault_locked() { return AppError(ErrorKind::VaultLocked, {}); }
    // Any variant; the detail is dropped for the variants without one (for ModelMissing it is the size).
    static AppError of(ErrorKind kind, std::string detail);

    ErrorKind kind() const { return kind_; }
    // The detail text (ModelMissing: its size); empty for the variants without data.
    const std::string& detail() const { return detail_; }

    std::string_view kind_name() const;  // "Config"
    std::string_view code() const;       // "TAMSU-E014"
    std::string message() const;         // the display text, "config: <detail>"
    std::string friendly() const;        // the sentence the interface shows
    std::string debug() const;           // Config("x"), ModelMissing { size: "small" }, VaultLocked
    ::logging::Level log_level() const;  // Warn for failures with a cause, Debug for expected states

private:
    AppError(ErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    ErrorKind kind_;
    std::string detail_;
};

std::optional<ErrorKind> kind_from_name(std::string_view name);

// The error answer {kind, code, message, friendly}, in that order; logs "command error [code] message".
nlohmann::ordered_json serialize_command_error(AppError error);

}  // namespace app_core::error
