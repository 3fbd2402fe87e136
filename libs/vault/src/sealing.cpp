/*
 * Seals bytes into an envelope and opens them again with AES-256-GCM. Both directions get a key,
 * either one derived ahead or one derived on the spot, set up a cipher context through cipher_for,
 * and run the data through it in slices. The sealed block is the ciphertext followed by its
 * 16-byte tag, and open splits it at that point. Decrypted bytes reach the caller only after the
 * tag has been checked.
 */
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "derive_ahead.hpp"
#include "text/unicode.hpp"
#include "vault/base64.hpp"
#include "vault/seam.hpp"
#include "vault/strength.hpp"
#include "vault/vault.hpp"

namespace vault {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// OpenSSL's latest fault as text; "unknown" when its queue is empty.
std::string openssl_fault() {
    // Takes one entry and drops the rest, so that a later failure does not report leftovers of
    // this one.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(char* s) { return reinterpret_cast<unsigned char*>(s); }

// EVP takes int lengths; long inputs go through in slices.
constexpr std::size_t SLICE = std::size_t{1} << 30;

// The order of the calls matters: the cipher is chosen first, then the nonce length is set, and
// only then are key and nonce loaded, since the length decides how the nonce is read.
std::expected<CipherCtx, VaultError> cipher_for(const DerivedKey& key, std::string_view nonce, bool encrypt) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    auto init = encrypt ? &EVP_EncryptInit_ex : &EVP_DecryptInit_ex;
    if (!ctx || init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        init(ctx.get(), nullptr, nullptr, key.data(), bytes(nonce)) != 1)
        return std::unexpected(VaultError::cipher("key init: " + openssl_fault()));
    return ctx;
}

std::expected<std::string, VaultError> random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (RAND_bytes(bytes(out.data()), static_cast<int>(n)) != 1) return std::unexpected(VaultError::cipher("random: " + openssl_fault()));
    return out;
}

}  // namespace

std::expected<void, VaultError> check_passphrase(std::string_view passphrase) {
    auto strength = estimate_strength(passphrase);
    // Strength is judged before length, so a short and guessable passphrase is reported as
    // TooWeak. One that scores 3 but has 21 characters gets TooShort with 21 and 22.
    if (strength.score < MIN_STRENGTH_SCORE) return std::unexpected(VaultError::too_weak(std::move(strength.warning), strength.score));
    const auto chars = text::count_chars(passphrase);
    if (chars < MIN_PASSPHRASE_CHARS) return std::unexpected(VaultError::too_short(chars, MIN_PASSPHRASE_CHARS));
    return {};
}

std::expected<Envelope, VaultError> seal(std::string_view plaintext, std::string_view passphrase) {
    if (auto ok = check_passphrase(passphrase); !ok) return std::unexpected(ok.error());
    // Read once, so that the key lookup, the derivation and the finished envelope agree even if
    // the parameters change meanwhile.
    const KdfParams params = seam::seal_params();
    auto ahead = detail::take_seal_key(passphrase, params);
    // A key made ahead belongs to the salt it was derived with, so the two are taken together; a
    // new salt beside that key would make an envelope that cannot be opened.
    auto salt = ahead ? std::expected<std::string, VaultError>(std::move(ahead->salt)) : random_bytes(SALT_LEN);
    if (!salt) return std::unexpected(salt.error());
    // Drawn anew for each seal, also when the key was made ahead: GCM must not see the same nonce
    // twice under one key.
    auto nonce = random_bytes(NONCE_LEN);
    if (!nonce) return std::unexpected(nonce.error());
    // A derivation that failed ahead of time is returned as this seal's error and is not tried
    // again.
    auto key = ahead ? std::move(ahead->key) : derive_key(passphrase, *salt, params);
    if (!key) return std::unexpected(key.error());
    auto ctx = cipher_for(*key, *nonce, true);
    if (!ctx) return std::unexpected(ctx.error());

    if (plaintext.size() > MAX_PLAINTEXT_BYTES) return std::unexpected(VaultError::cipher("encrypt: plaintext is too long"));
    // 100 bytes of plaintext give 116 here; an empty plaintext skips the loop and leaves only the
    // tag.
    std::string sealed(plaintext.size() + TAG_LEN, '\0');
    std::size_t done = 0;
    while (done < plaintext.size()) {
        const auto n = std::min(SLICE, plaintext.size() - done);
        int out = 0;
        if (EVP_EncryptUpdate(ctx->get(), bytes(sealed.data() + done), &out, bytes(plaintext.substr(done, n)), static_cast<int>(n)) != 1)
            return std::unexpected(VaultError::cipher("encrypt: " + openssl_fault()));
        // GCM puts out as many bytes as it takes in, so one counter serves as the position in both
        // buffers.
        done += static_cast<std::size_t>(out);
    }
    int tail = 0;
    // The tag exists only after the final call, and it fills the last 16 bytes of the buffer.
    if (EVP_EncryptFinal_ex(ctx->get(), bytes(sealed.data() + done), &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_LEN), sealed.data() + done + tail) != 1)
        return std::unexpected(VaultError::cipher("encrypt: " + openssl_fault()));

    return Envelope{ENVELOPE_SCHEMA_VERSION,  std::string(KDF_NAME), params, base64::encode(*salt),
                    base64::encode(*nonce), base64::encode(sealed)};
}

std::expected<Secret, VaultError> open(const Envelope& envelope, std::string_view passphrase) {
    // Checked before the other fields, whose meaning depends on the version.
    if (envelope.schema_version != ENVELOPE_SCHEMA_VERSION) return std::unexpected(VaultError::unsupported_schema(envelope.schema_version));
    auto salt = base64::decode(envelope.salt_b64);
    if (!salt) return std::unexpected(VaultError::base64(salt.error()));
    auto nonce = base64::decode(envelope.nonce_b64);
    if (!nonce) return std::unexpected(VaultError::base64(nonce.error()));
    auto sealed = base64::decode(envelope.ciphertext_b64);
    if (!sealed) return std::unexpected(VaultError::base64(sealed.error()));

    // The kdf name is not consulted: the derivation is always Argon2id, with the stored parameters.
    auto ahead = detail::take_derived_key(passphrase, *salt, envelope.kdf_params);
    // A held key was made by the same derive_key, so the limits on stored parameters apply to it
    // as well.
    auto key = ahead ? std::move(*ahead) : derive_key(passphrase, *salt, envelope.kdf_params);
    if (!key) return std::unexpected(key.error());
    // GCM would accept other lengths, but nothing this program writes has them.
    if (nonce->size() != NONCE_LEN) return std::unexpected(VaultError::cipher(fmt::format("nonce must be {} bytes, got {}", NONCE_LEN, nonce->size())));
    auto ctx = cipher_for(*key, *nonce, false);
    if (!ctx) return std::unexpected(ctx.error());
    // Keeps the subtraction below from wrapping around. Exactly 16 bytes is a valid envelope of an
    // empty plaintext.
    if (sealed->size() < TAG_LEN) return std::unexpected(VaultError::authentication_failed());

    const std::size_t body = sealed->size() - TAG_LEN;
    // The bytes decrypted here are unverified until the final call; on an early return the Secret
    // wipes them.
    Secret plain;
    plain.resize(body);
    std::size_t done = 0;
    while (done < body) {
        const auto n = std::min(SLICE, body - done);
        int out = 0;
        if (EVP_DecryptUpdate(ctx->get(), bytes(plain.data() + done), &out, bytes(std::string_view(*sealed).substr(done, n)), static_cast<int>(n)) != 1)
            return std::unexpected(VaultError::authentication_failed());
        done += static_cast<std::size_t>(out);
    }
    std::string tag = sealed->substr(body);
    int tail = 0;
    // The expected tag has to be set before the final call, which compares it and fails on a
    // mismatch.
    if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_LEN), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx->get(), bytes(plain.data() + done), &tail) != 1) {
        // Empties the queue, so that this expected failure does not turn up in a later
        // openssl_fault.
        ERR_clear_error();
        return std::unexpected(VaultError::authentication_failed());
    }
    return plain;
}

}  // namespace vault
