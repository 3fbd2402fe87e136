/*
 * Carries a failure out of key derivation, sealing and opening as the error half of std::expected.
 * The constructor is private, so an error is made through the named factories, which pair a Kind
 * with the fields that kind uses. kind() tells which accessors mean something; message() turns the
 * same fields into text, and the fmt formatter at the end prints that text.
 */
#pragma once
// The vault's error: one value per failure, each with a fixed display text.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vault {

class VaultError {
public:
    enum class Kind { TooShort, TooWeak, AuthenticationFailed, UnsupportedSchema, Kdf, Cipher, Base64, Json };

    static VaultError too_short(std::size_t length, std::size_t minimum) {
        VaultError e(Kind::TooShort);
        e.length_ = length;
        e.minimum_ = minimum;
        return e;
    }
    static VaultError too_weak(std::string warning, int score) {
        VaultError e(Kind::TooWeak, std::move(warning));
        e.score_ = score;
        return e;
    }
    static VaultError authentication_failed() { return VaultError(Kind::AuthenticationFailed); }
    static VaultError unsupported_schema(uint32_t version) {
        VaultError e(Kind::UnsupportedSchema);
        e.schema_ = version;
        return e;
    }
    static VaultError kdf(std::string text) { return VaultError(Kind::Kdf, std::move(text)); }
    static VaultError cipher(std::string text) { return VaultError(Kind::Cipher, std::move(text)); }
    static VaultError base64(std::string text) { return VaultError(Kind::Base64, std::move(text)); }
    static VaultError json(std::string text) { return VaultError(Kind::Json, std::move(text)); }

    Kind kind() const { return kind_; }
    // The carried text: the warning (TooWeak) or the fault (Kdf, Cipher, Base64, Json).
    const std::string& text() const { return text_; }
    int score() const { return score_; }
    std::size_t length() const { return length_; }
    uint32_t schema_version() const { return schema_; }

    std::string message() const;

private:
    explicit VaultError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    // Fields the chosen factory does not set keep these zeros, so a score of 0 says something only
    // when kind() is TooWeak.
    int score_ = 0;
    std::size_t length_ = 0;
    std::size_t minimum_ = 0;
    uint32_t schema_ = 0;
};

}  // namespace vault

template <>
struct fmt::formatter<vault::VaultError> : fmt::formatter<std::string> {
    // Goes through the string formatter, so width and alignment in a format string apply to the
    // whole message.
    auto format(const vault::VaultError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string>::format(e.message(), ctx);
    }
};
