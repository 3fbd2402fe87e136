#pragma once
// The SHA-256 of bytes in memory, as 64 lowercase hex digits.
#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace providers_local_test {

inline std::string sha256_text(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out.push_back(HEX[digest[i] >> 4]);
        out.push_back(HEX[digest[i] & 0xF]);
    }
    return out;
}

}  // namespace providers_local_test
