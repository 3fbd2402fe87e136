/*
 * Converts between bytes and padded base64 text, with OpenSSL doing the conversion both ways.
 * Decoding first runs validate over the whole text, which refuses all but the one canonical
 * spelling and works out the exact decoded length. decode needs that length because
 * EVP_DecodeBlock counts padding as zero bytes.
 */
#include "vault/base64.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include <array>

namespace vault::base64 {
namespace {

constexpr unsigned char INVALID = 0xff;

// Bytes outside the alphabet stay at 0xff, which cannot clash with a symbol's value of 0 to 63.
// '=' is among them, so validate has to test for it before the lookup.
constexpr std::array<unsigned char, 256> make_table() {
    std::array<unsigned char, 256> t{};
    for (auto& v : t) v = INVALID;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    return t;
}
constexpr auto TABLE = make_table();

std::string invalid_symbol(unsigned char byte, std::size_t offset) { return fmt::format("Invalid symbol {}, offset {}.", byte, offset); }

// Checks the text against the canonical form; the decoding itself is left to OpenSSL, whose own
// decoder tolerates white space and loose padding.
std::expected<std::size_t, std::string> validate(std::string_view text) {
    const std::size_t n = text.size();
    // Every group but the last 1 to 4 symbols must be plain alphabet.
    const std::size_t body = n == 0 ? 0 : (n - 1) / 4 * 4;
    for (std::size_t i = 0; i < body; ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (TABLE[b] == INVALID) return std::unexpected(invalid_symbol(b, i));
    }
    std::size_t symbols = 0, padding = 0, first_pad = 0;
    unsigned char last = 0;
    std::array<unsigned char, 4> morsels{};
    for (std::size_t k = 0; body + k < n; ++k) {
        auto b = static_cast<unsigned char>(text[body + k]);
        if (b == '=') {
            // One byte takes two symbols, so '=' in the first or second place of the group is an
            // error.
            if (k < 2) return std::unexpected(invalid_symbol(b, body + k));
            if (padding == 0) first_pad = k;
            ++padding;
            continue;
        }
        // A symbol after padding is blamed on the first '=', not on the symbol itself.
        if (padding > 0) return std::unexpected(invalid_symbol('=', body + first_pad));
        if (TABLE[b] == INVALID) return std::unexpected(invalid_symbol(b, body + k));
        last = b;
        morsels[symbols++] = TABLE[b];
    }
    if (n != 0 && symbols < 2) return std::unexpected(fmt::format("Invalid input length: {}", body + symbols));
    if ((padding + symbols) % 4 != 0) return std::unexpected(std::string("Invalid padding"));
    if (n == 0) return 0;
    const std::size_t tail_bytes = symbols * 6 / 8;
    // The tail's symbols are packed from the top bit down, and the bits below the decoded bytes
    // must be zero. QQ== gives 0x41000000 under mask 0x00ffffff and passes as one byte; QR== gives
    // 0x41100000, leaves 0x00100000 and is refused at offset 1.
    uint32_t bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) bits |= uint32_t{morsels[i]} << (26 - 6 * i);
    const uint32_t mask = tail_bytes == 0 ? ~uint32_t{0} : ~uint32_t{0} >> (tail_bytes * 8);
    if ((bits & mask) != 0) return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", last, body + symbols - 1));
    return body / 4 * 3 + tail_bytes;
}

}  // namespace

std::string encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    // EVP_EncodeBlock takes an int length; the vault's blocks stay far below that.
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The count leaves out the closing NUL that EVP_EncodeBlock also writes, which lands on the
    // string's own terminator.
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::expected<std::string, std::string> decode(std::string_view text) {
    auto length = validate(text);
    if (!length) return std::unexpected(length.error());
    std::string out(text.size() / 4 * 3, '\0');
    if (!text.empty()) {
        const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        if (written < 0) return std::unexpected(std::string("Invalid padding"));
    }
    // Cuts off the zero bytes that stand for padding: QQ== is written as 3 bytes, of which 1 is
    // kept.
    out.resize(*length);
    return out;
}

}  // namespace vault::base64
