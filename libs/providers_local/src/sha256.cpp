/*
 * Hashes a file with OpenSSL in fixed-size chunks, so memory use does not grow with the file, and
 * returns the digest as lowercase hex. The companion check accepts just that form, so a text that
 * passes it can be compared with a computed digest by plain string equality.
 */
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "providers_local/download.hpp"
#include "syncsafe/syncsafe.hpp"

namespace providers_local::download {

syncsafe::Result<std::string> sha256_file(const fs::path& path) {
    auto file = syncsafe::open(path);
    if (!file) return std::unexpected(file.error());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(syncsafe::Error::other("sha256: cannot start the digest"));
    std::array<unsigned char, CHUNK_BYTES> buffer;
    for (;;) {
        const ssize_t n = ::read(file->fd(), buffer.data(), buffer.size());
        if (n < 0) {
            // A signal interrupted the read before it delivered any bytes, so trying again loses
            // nothing.
            if (errno == EINTR) continue;
            return std::unexpected(syncsafe::Error::from_errno(errno));
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1)
        return std::unexpected(syncsafe::Error::other("sha256: cannot finish the digest"));
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned i = 0; i < length; ++i) {
        // High half first: byte 0x3f gives '3' and then 'f'.
        out.push_back(HEX[digest[i] >> 4]);
        out.push_back(HEX[digest[i] & 0xF]);
    }
    return out;
}

bool is_sha256_hex(std::string_view text) {
    // A SHA-256 digest is 32 bytes at two digits each. Uppercase digits are refused below.
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace providers_local::download
