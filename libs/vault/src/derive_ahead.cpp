#include "derive_ahead.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "background/work.hpp"
#include "vault/base64.hpp"
#include "vault/seam.hpp"

namespace vault {
namespace {

using Derived = std::expected<DerivedKey, VaultError>;

struct Held {
    Secret passphrase;
    std::string salt;
    KdfParams params;
    std::future<Derived> key;
};

std::mutex held_mutex;
std::optional<Held> held;       // for the next open; guarded by held_mutex
std::optional<Held> held_seal;  // for the next seal; guarded by held_mutex

bool same_passphrase(std::string_view a, std::string_view b) { return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

// Starts the derivation on a thread of its own and holds it in SLOT; without a thread to spare, the
// slot is left as it was and the caller derives its own.
void start(std::optional<Held>& slot, std::string_view passphrase, std::string salt, const KdfParams& params) {
    std::promise<Derived> promise;
    Held next{Secret(passphrase), salt, params, promise.get_future()};
    const bool started = background::start("tamsu-derive", [promise = std::move(promise), passphrase = Secret(passphrase), salt, params]() mutable {
        promise.set_value(derive_key(passphrase.view(), salt, params));
    });
    if (!started) return;
    std::lock_guard lock(held_mutex);
    slot = std::move(next);
}

std::optional<Held> take(std::optional<Held>& slot) {
    std::optional<Held> taken;
    std::lock_guard lock(held_mutex);
    taken.swap(slot);
    return taken;
}

}  // namespace

void derive_ahead(const Envelope& envelope, std::string_view passphrase) {
    auto salt = base64::decode(envelope.salt_b64);
    if (!salt) return;  // the open reports it
    start(held, passphrase, std::move(*salt), envelope.kdf_params);
}

void derive_seal_ahead(std::string_view passphrase) {
    std::string salt(SALT_LEN, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1) {
        ERR_clear_error();
        return;  // the seal reports it
    }
    start(held_seal, passphrase, std::move(salt), seam::seal_params());
}

namespace detail {

std::optional<Derived> take_derived_key(std::string_view passphrase, std::string_view salt, const KdfParams& params) {
    std::optional<Held> taken = take(held);
    if (!taken || taken->salt != salt || !(taken->params == params) || !same_passphrase(taken->passphrase.view(), passphrase)) return std::nullopt;
    return taken->key.get();
}

std::optional<SealKey> take_seal_key(std::string_view passphrase, const KdfParams& params) {
    std::optional<Held> taken = take(held_seal);
    if (!taken || !(taken->params == params) || !same_passphrase(taken->passphrase.view(), passphrase)) return std::nullopt;
    return SealKey{std::move(taken->salt), taken->key.get()};
}

}  // namespace detail
}  // namespace vault
