#pragma once
// Whether an answer from a receiver or a provider repeats one of the credentials it was sent, or
// enough of one to betray it, in any of the forms a server may echo it in. Masking the exact bytes
// is not enough: servers quote, escape, encode, wrap and cut what they echo, so an answer holding a
// credential or a long enough run of it in any form is withheld whole rather than partly masked.
#include <span>
#include <string>
#include <string_view>

namespace providers_http {

// What stands in an error text for an answer that repeated a credential.
inline constexpr std::string_view CREDENTIAL_WITHHELD = "the receiver's answer repeated a credential and is not shown";

// True when the text holds one of the secrets, or a run of 8 consecutive characters of it (half of
// it when that is shorter, never under 4 characters), as it is or JSON-escaped (`\/`, `\uXXXX`, any
// single character escaped), URL-encoded (either hex case), as HTML entities (named, decimal, hex)
// or in base64 (standard or URL alphabet, at any offset), in any letter case and split by white
// space or line breaks; nested encodings are undone a few layers deep. A run (or a whole secret)
// under 8 characters counts only where it stands alone (no letter or digit beside it, its base64 no
// base64 symbol), so that it does not match inside ordinary words. A secret that is another listed
// one with a scheme or user name before it ("Bearer <key>", "<user>:<password>") counts whole; its
// runs are those of the secret it ends with.
bool repeats_credential(std::string_view text, std::span<const std::string> secrets);

// The text, or CREDENTIAL_WITHHELD when it repeats a secret.
std::string withhold_credential_echo(std::string text, std::span<const std::string> secrets);

}  // namespace providers_http
