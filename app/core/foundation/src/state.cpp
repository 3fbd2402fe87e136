#include "app_core/state.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "jsonrec/jsonrec.hpp"
#include "logging/log.hpp"

namespace app_core::state {

AppState::AppState(fs::path profile_dir, settings::MachineScope machine)
    : profile_dir_(std::move(profile_dir)), boundary_(profile_dir_), machine_(std::move(machine)) {}

fs::path AppState::settings_path() const { return profile_dir_ / "settings.json"; }

AppState::SettingsLock AppState::lock_settings() const {
    std::unique_lock held(settings_lock_);
    auto file = syncsafe::lock_exclusive(syncsafe::lock_path(settings_path()));
    if (file) return SettingsLock(std::move(held), std::move(*file));
    if (!file.error().is(std::errc::no_such_file_or_directory))
        logging::warn("app_core::state", "settings: lock {}: {}", syncsafe::lock_path(settings_path()).string(), file.error().message());
    return SettingsLock(std::move(held), syncsafe::FileLock{});
}

records::MachineSettings AppState::load_machine_settings() const {
    auto lock = lock_settings();
    return settings::load_machine_settings(settings_path(), machine_);
}

syncsafe::Result<records::MachineSettings> AppState::clear_active_asr_model() const {
    auto lock = lock_settings();
    auto current = settings::load_machine_settings(settings_path(), machine_);
    current.asr.active.reset();
    if (auto saved = settings::save_machine_settings(current, settings_path(), machine_); !saved)
        return std::unexpected(saved.error());
    return current;
}

std::string AppState::machine_passphrase_prefix() const {
    auto lock = lock_settings();
    return settings::machine_passphrase_prefix(settings_path(), machine_);
}

std::string default_color_hex() { return "#5BA3D0"; }

std::expected<std::string, std::string> generate_mcp_token() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::unexpected("secure random source failed");
    std::array<unsigned char, 45> text{};  // 4 * ceil(32 / 3) characters and a terminating NUL
    int n = EVP_EncodeBlock(text.data(), bytes.data(), static_cast<int>(bytes.size()));
    OPENSSL_cleanse(bytes.data(), bytes.size());
    std::string token(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(n));
    OPENSSL_cleanse(text.data(), text.size());
    // Standard Base64 to its URL-safe alphabet, without padding.
    while (!token.empty() && token.back() == '=') token.pop_back();
    std::replace(token.begin(), token.end(), '+', '-');
    std::replace(token.begin(), token.end(), '/', '_');
    return token;
}

std::expected<EnsuredToken, std::string> ensure_mcp_token(std::optional<std::string>& mcp_token) {
    // Blank: nothing but Unicode white space.
    auto blank = [](const std::string& s) {
        const auto* p = reinterpret_cast<const uint8_t*>(s.data());
        const int32_t n = static_cast<int32_t>(s.size());
        for (int32_t i = 0; i < n;) {
            UChar32 c;
            U8_NEXT(p, i, n, c);
            if (c < 0 || !u_isUWhiteSpace(c)) return false;
        }
        return true;
    };
    if (mcp_token && !blank(*mcp_token)) return EnsuredToken{*mcp_token, false};
    auto fresh = generate_mcp_token();
    if (!fresh) return std::unexpected(fresh.error());
    mcp_token = *fresh;
    return EnsuredToken{std::move(*fresh), true};
}

std::expected<records::ProviderTable, std::string> deserialize_providers(std::string_view json) {
    try {
        jsonrec::StreamIn in(json);
        records::ProviderTable table;
        records::ProviderTableCodec::read(in, table);
        in.finish();
        return table;
    } catch (const jsonrec::Failure& f) {
        return std::unexpected(f.message);
    }
}

}  // namespace app_core::state
