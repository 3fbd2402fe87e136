#include "audio_engine/sources.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstdlib>

#include "audio_engine/bt_profile.hpp"
#include "logging/log.hpp"

namespace audio_engine {
namespace {

[[noreturn]] void hash_unavailable() {
    // A wrong id would silently re-point stored settings at another device; refuse to run instead.
    logging::error("audio_engine::sources", "SipHash is unavailable in the crypto library");
    std::abort();
}

}  // namespace

std::string_view to_string(SourceKind kind) { return kind == SourceKind::Mic ? "Mic" : "Monitor"; }

std::string_view to_string(OutputClass output) {
    switch (output) {
        case OutputClass::Speaker: return "Speaker";
        case OutputClass::Headphone: return "Headphone";
        case OutputClass::Unknown: return "Unknown";
    }
    return "Unknown";
}

std::uint32_t source_id_hash(std::string_view endpoint_name) {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    if (mac == nullptr) hash_unavailable();
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    if (ctx == nullptr) hash_unavailable();

    std::size_t size = 8;
    unsigned int c_rounds = 1;
    unsigned int d_rounds = 3;
    std::array<OSSL_PARAM, 4> params{
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    static constexpr std::array<unsigned char, 16> key{};
    static constexpr unsigned char terminator = 0xFF;
    std::array<unsigned char, 8> out{};
    std::size_t out_len = 0;
    bool ok = EVP_MAC_init(ctx, key.data(), key.size(), params.data()) == 1 &&
              EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(endpoint_name.data()), endpoint_name.size()) == 1 &&
              EVP_MAC_update(ctx, &terminator, 1) == 1 && EVP_MAC_final(ctx, out.data(), &out_len, out.size()) == 1 &&
              out_len == out.size();
    EVP_MAC_CTX_free(ctx);
    if (!ok) hash_unavailable();
    // The 64-bit result is little-endian; the id is its low half.
    return static_cast<std::uint32_t>(out[0]) | static_cast<std::uint32_t>(out[1]) << 8 |
           static_cast<std::uint32_t>(out[2]) << 16 | static_cast<std::uint32_t>(out[3]) << 24;
}

SourceInfo loopback_source() {
    std::string name(bt_profile::loopback_source_id());
    return SourceInfo{
        .id = source_id_hash(name),
        .key = DeviceKey(name),
        .node_name = name,
        .description = "Default output (loopback)",
        .sample_rate = 48000,
        .channels = 2,
        .is_monitor = true,
        .is_loopback = true,
    };
}

SourceInfo mic_source(std::string_view name, std::string_view description, std::uint32_t rate, std::uint16_t channels) {
    return SourceInfo{
        .id = source_id_hash(name),
        .key = DeviceKey(std::string(name)),
        .node_name = std::string(name),
        .description = std::string(description.empty() ? name : description),
        .sample_rate = rate,
        .channels = channels,
        .is_monitor = false,
        .is_loopback = false,
    };
}

SourceInfo monitor_source(std::string_view output_name, std::string_view output_description, std::uint32_t rate,
                          std::uint16_t channels) {
    std::string key = std::string(output_name) + std::string(kMonitorSuffix);
    return SourceInfo{
        // Hashed over the bare output name, so that looking the output up by id finds it.
        .id = source_id_hash(output_name),
        .key = DeviceKey(key),
        .node_name = key,
        .description = "Monitor of " + std::string(output_description.empty() ? output_name : output_description),
        .sample_rate = rate,
        .channels = channels,
        .is_monitor = true,
        .is_loopback = true,
    };
}

EngineResult<SourceInfo> resolve_source(const std::vector<SourceInfo>& sources, std::uint32_t id) {
    for (const auto& s : sources)
        if (s.id == id) return s;
    return std::unexpected(AudioEngineError::source_not_found(fmt::format("id={}", id)));
}

}  // namespace audio_engine
