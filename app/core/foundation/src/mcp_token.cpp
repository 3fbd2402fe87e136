/*
 * Creates random access tokens in URL-safe Base64 and makes sure a caller's optional token holds a
 * usable one. A token with any visible content is kept; an absent or blank one is replaced in
 * place. The flag in the result is true for a new token, and storing it is left to the caller.
 */
#include "app_core/mcp_token.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace app_core::state {

std::expected<std::string, std::string> generate_mcp_token() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::unexpected("secure random source failed");
    std::array<unsigned char, 45> text{};  // 4 * ceil(32 / 3) characters and a terminating NUL
    // 32 bytes encode to 44 characters, the last one '=', so the finished token has 43. The
    // returned length leaves out the NUL.
    int n = EVP_EncodeBlock(text.data(), bytes.data(), static_cast<int>(bytes.size()));
    // OPENSSL_cleanse is used because a compiler may drop an ordinary memset on a buffer that is
    // not read again.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    std::string token(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(n));
    OPENSSL_cleanse(text.data(), text.size());
    // Standard Base64 to its URL-safe alphabet, without padding.
    while (!token.empty() && token.back() == '=') token.pop_back();
    std::replace(token.begin(), token.end(), '+', '-');
    std::replace(token.begin(), token.end(), '/', '_');
    return token;
}

std::expected<EnsuredToken, std::string> ensure_mcp_token(std::optional<std::string>& mcp_token) {
    // Blank: nothing but Unicode white space.
    auto blank = [](const std::string& s) {
        const auto* p = reinterpret_cast<const uint8_t*>(s.data());
        const int32_t n = static_cast<int32_t>(s.size());
        for (int32_t i = 0; i < n;) {
            UChar32 c;
            U8_NEXT(p, i, n, c);
            // U8_NEXT makes c negative for ill-formed UTF-8, which counts as content, so such a
            // token is kept. An empty string never enters the loop and is blank.
            if (c < 0 || !u_isUWhiteSpace(c)) return false;
        }
        return true;
    };
    if (mcp_token && !blank(*mcp_token)) return EnsuredToken{*mcp_token, false};
    auto fresh = generate_mcp_token();
    if (!fresh) return std::unexpected(fresh.error());
    mcp_token = *fresh;
    return EnsuredToken{std::move(*fresh), true};
}

}  // namespace app_core::state
