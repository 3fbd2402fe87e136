/*
 * Builds the display text of an error from its kind and the fields its factory filled in.
 */
#include "vault/error.hpp"

namespace vault {

std::string VaultError::message() const {
    switch (kind_) {
        case Kind::TooShort: return fmt::format("passphrase is too short: {} chars (minimum {})", length_, minimum_);
        case Kind::TooWeak: return fmt::format("passphrase too weak (score {}/4): {}", score_, text_);
        // A failed tag check cannot tell the two causes apart, so one text names both.
        case Kind::AuthenticationFailed: return "authentication failed \u2014 wrong passphrase or corrupted vault";
        case Kind::UnsupportedSchema: return fmt::format("vault format unsupported: schema_version={}", schema_);
        case Kind::Kdf: return "kdf error: " + text_;
        case Kind::Cipher: return "cipher error: " + text_;
        case Kind::Base64: return "base64 decode error: " + text_;
        case Kind::Json: return "json error: " + text_;
    }
    // Reached only if kind_ holds none of the listed values.
    return text_;
}

}  // namespace vault
