#pragma once
// The digest of bytes in memory (SHA-256 unless another is named), as lowercase hex digits.
#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace providers_local_test {

inline std::string digest_text(std::string_view bytes, const EVP_MD* md = EVP_sha256()) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out.push_back(HEX[digest[i] >> 4]);
        out.push_back(HEX[digest[i] & 0xF]);
    }
    return out;
}

inline std::string sha256_text(std::string_view bytes) { return digest_text(bytes); }

}  // namespace providers_local_test
