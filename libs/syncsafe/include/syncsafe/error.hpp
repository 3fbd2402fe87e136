#pragma once
// The error of a file-store operation: the platform's code (errno for system errors) and its display text.
#include <fmt/format.h>

#include <cerrno>
#include <expected>
#include <string>
#include <system_error>

namespace syncsafe {

// Kinds that do not come from the operating system.
enum class Errc { invalid_data = 1, other = 2 };
const std::error_category& error_category();
inline std::error_code make_error_code(Errc e) { return {static_cast<int>(e), error_category()}; }

class Error {
public:
    Error(std::error_code code, std::string message) : code_(code), message_(std::move(message)) {}
    explicit Error(std::error_code code) : code_(code), message_(code.message()) {}

    static Error from_errno(int err) { return Error(std::error_code(err, std::generic_category())); }
    static Error invalid_data(std::string message) { return Error(make_error_code(Errc::invalid_data), std::move(message)); }
    static Error other(std::string message) { return Error(make_error_code(Errc::other), std::move(message)); }

    const std::error_code& code() const { return code_; }
    // The raw errno, or 0 when the error did not come from the operating system.
    int os_code() const;
    bool is(std::errc e) const { return os_code() == static_cast<int>(e); }
    bool is(Errc e) const { return code_ == make_error_code(e); }
    const std::string& message() const { return message_; }

private:
    std::error_code code_;
    std::string message_;
};

// A write refused for want of space or of quota, told by the system's code alone.
inline bool is_disk_full(const std::error_code& code) {
    const auto condition = code.default_error_condition();
    return condition == std::errc::no_space_on_device || (condition.category() == std::generic_category() && condition.value() == EDQUOT);
}

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace syncsafe

template <>
struct std::is_error_code_enum<syncsafe::Errc> : std::true_type {};

template <>
struct fmt::formatter<syncsafe::Error> : fmt::formatter<std::string_view> {
    auto format(const syncsafe::Error& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
