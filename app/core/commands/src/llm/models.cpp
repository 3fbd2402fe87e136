/*
 * Lists the models a provider offers, using the address and key typed by the user or, failing
 * those, the ones in the vault. The network calls run on a named worker thread, and the caller
 * blocks until it is done. A list is returned only if the chat endpoint also answers a probe with
 * the same key and address.
 */
#include <pthread.h>

#include <thread>

#include "app_core/commands/llm/providers.hpp"
#include "providers_http/endpoints.hpp"
#include "providers_http/models.hpp"

namespace app_core::commands::llm {
namespace {

bool filled(const std::optional<std::string>& s) { return s && !s->empty(); }

struct Stored {
    std::optional<std::string> api_key;
    std::optional<std::string> base_url;
};

}  // namespace

std::expected<std::vector<std::string>, AppError> list_provider_models(state::VaultState& vault, ProviderKind kind,
                                                                       const std::optional<std::string>& api_key,
                                                                       const std::optional<std::string>& base_url,
                                                                       providers_http::StopToken stop) {
    const std::string id(kind_id(kind));
    // A locked vault only means the stored values are not available.
    const Stored stored = vault
                              .with_keys([&](state::DecryptedKeys& keys) {
                                  auto it = keys.providers.find(kind);
                                  return it == keys.providers.end() ? Stored{} : Stored{it->second.api_key, it->second.base_url};
                              })
                              .value_or(Stored{});

    // An empty string counts as not given, so clearing the field falls back to the stored address,
    // and then to none.
    const std::optional<std::string> base = filled(base_url) ? base_url : filled(stored.base_url) ? stored.base_url : std::nullopt;
    std::optional<std::string> key = filled(api_key) ? api_key : std::nullopt;
    if (!key && filled(stored.api_key)) {
        // The stored key belongs to the stored address: a base URL typed on the page gets only a key typed with it.
        const auto target = providers_http::normalize_base_url(id, base ? *base : providers_http::default_base_url(id));
        // Both addresses are normalized before they are compared, and a missing one stands for the
        // provider's default. With nothing typed the two are equal and the stored key is used;
        // with another server typed and no key, the request goes out without a key.
        const auto own = providers_http::normalize_base_url(id, filled(stored.base_url) ? *stored.base_url : providers_http::default_base_url(id));
        if (target == own) key = stored.api_key;
    }

    std::optional<std::expected<std::vector<std::string>, providers_http::ProviderHttpError>> result;
    // The thread works on this function's locals by reference, so it has to be joined before any
    // return.
    std::thread worker([&] {
        pthread_setname_np(pthread_self(), "tamsu-llm-models");
        // An exception that left the thread function would end the whole process.
        try {
            auto models = providers_http::list_models(id, key, base, stop);
            if (models) {
                // A failed probe replaces the list with its error.
                if (auto probed = providers_http::probe_chat_endpoint(id, base, key, stop); !probed)
                    models = std::unexpected(probed.error());
            }
            result = std::move(models);
        } catch (...) {
            // Left without a result: reported below.
        }
    });
    worker.join();
    if (!result) return std::unexpected(AppError::provider("os thread panicked"));
    if (!*result) return std::unexpected(AppError::provider(providers_http::fmt_provider_error(result->error())));
    return std::move(**result);
}

}  // namespace app_core::commands::llm
