/*
 * Computes a 64-bit hash through OpenSSL's EVP_MAC interface. A thread's first call builds and
 * keys its context; every call then restarts that context, feeds the message and folds the output
 * bytes into an integer. A failed step logs and aborts, so callers have no error to handle.
 */
#include "siphash/siphash.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "logging/log.hpp"

namespace siphash {
namespace {

[[noreturn]] void unavailable() {
    logging::error("siphash", "SipHash is unavailable in the crypto library");
    std::abort();
}

struct CtxFree {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_MAC_CTX, CtxFree>;

// One keyed context per thread: keying costs more than hashing a short id, and a re-init without a key
// restores the keyed state.
Ctx keyed_context() {
    // Fetched once per process and shared by the contexts of all threads.
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    if (mac == nullptr) unavailable();
    Ctx ctx(EVP_MAC_CTX_new(mac));
    if (!ctx) unavailable();
    // Set explicitly because OpenSSL defaults to 16 output bytes and 2-4 rounds. The params hold
    // pointers to these locals, which must live until EVP_MAC_init has read them.
    std::size_t size = 8;
    unsigned int c_rounds = 1;
    unsigned int d_rounds = 3;
    const std::array<OSSL_PARAM, 4> params{
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    static constexpr std::array<unsigned char, 16> key{};
    if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params.data()) != 1) unavailable();
    return ctx;
}

}  // namespace

std::uint64_t siphash13(std::string_view message) {
    thread_local const Ctx ctx = keyed_context();
    std::array<unsigned char, 8> out{};
    std::size_t out_len = 0;
    const bool ok = EVP_MAC_init(ctx.get(), nullptr, 0, nullptr) == 1 &&
                    EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1 &&
                    EVP_MAC_final(ctx.get(), out.data(), &out_len, out.size()) == 1 && out_len == out.size();
    if (!ok) unavailable();
    std::uint64_t v = 0;
    // Runs from out[7] down to out[0], so out[0] ends lowest: bytes 01 02 then six zeros give
    // 0x0201.
    for (std::size_t i = out.size(); i-- > 0;) v = (v << 8) | out[i];
    return v;
}

}  // namespace siphash
