/*
 * Checks vault::base64 both ways: encoded text must decode to the bytes it came from, and
 * malformed text must be refused with an exact fault message.
 */
#include <gtest/gtest.h>

#include "vault/base64.hpp"

namespace {

// Folds value and fault into one string. The leading "=" marks success, so an empty decoded value
// reads "=" and not like an empty message.
std::string decoded(std::string_view text) {
    auto r = vault::base64::decode(text);
    return r ? "=" + *r : r.error();
}

TEST(Base64, RoundTripsEveryTailLength) {
    // Lengths 0 to 6 cover each remainder modulo 3, hence tails with no, one and two padding
    // characters.
    for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        auto enc = vault::base64::encode(s);
        EXPECT_EQ(decoded(enc), "=" + s) << enc;
    }
    EXPECT_EQ(vault::base64::encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(vault::base64::encode("fo"), "Zm8=");
}

TEST(Base64, StrictDecodingFaults) {
    // Offsets count from zero and symbols print as byte values: the newline after "Zm9v" is 10 at
    // offset 4.
    const std::pair<const char*, const char*> cases[] = {
        {"Zm8", "Invalid padding"},
        {"Zm9vY", "Invalid input length: 5"},
        {"Zm8==", "Invalid symbol 61, offset 3."},
        {"Zm9vYmE=Y", "Invalid symbol 61, offset 7."},
        {"Zm=8", "Invalid symbol 61, offset 2."},
        {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
        {"Zm9=", "Invalid last symbol 57, offset 2."},
        {"Zm9vYmFy====", "Invalid symbol 61, offset 8."},
        {"Z-9v", "Invalid symbol 45, offset 1."},
    };
    for (const auto& [text, fault] : cases) EXPECT_EQ(decoded(text), fault) << text;
}

}  // namespace
