#include "derive_ahead.hpp"

#include <openssl/crypto.h>

#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "vault/base64.hpp"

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
std::optional<Held> held;  // guarded by held_mutex

bool same_passphrase(std::string_view a, std::string_view b) { return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

}  // namespace

void derive_ahead(const Envelope& envelope, std::string_view passphrase) {
    auto salt = base64::decode(envelope.salt_b64);
    if (!salt) return;  // the open reports it
    std::promise<Derived> promise;
    Held next{Secret(passphrase), *salt, envelope.kdf_params, promise.get_future()};
    try {
        std::thread([promise = std::move(promise), passphrase = Secret(passphrase), salt = *salt, params = envelope.kdf_params]() mutable {
            promise.set_value(derive_key(passphrase.view(), salt, params));
        }).detach();
    } catch (const std::system_error&) {
        return;  // no thread to spare: the open derives its own
    }
    std::lock_guard lock(held_mutex);
    held = std::move(next);
}

namespace detail {

std::optional<Derived> take_derived_key(std::string_view passphrase, std::string_view salt, const KdfParams& params) {
    std::optional<Held> taken;
    {
        std::lock_guard lock(held_mutex);
        taken.swap(held);
    }
    if (!taken || taken->salt != salt || !(taken->params == params) || !same_passphrase(taken->passphrase.view(), passphrase)) return std::nullopt;
    return taken->key.get();
}

}  // namespace detail
}  // namespace vault
