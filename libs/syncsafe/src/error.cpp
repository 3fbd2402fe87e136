/*
 * Gives the store's own codes an error category with readable texts, and separates them from the
 * operating system's errors.
 */
#include "syncsafe/error.hpp"

namespace syncsafe {
namespace {

class StoreCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "syncsafe"; }
    std::string message(int value) const override {
        switch (static_cast<Errc>(value)) {
            case Errc::invalid_data: return "invalid data";
            case Errc::other: return "other error";
        }
        return "unknown error";
    }
};

}  // namespace

const std::error_category& error_category() {
    static const StoreCategory category;
    return category;
}

// Zero means no errno: a value from the store's own category is numbered separately and would name
// an unrelated system error.
int Error::os_code() const {
    if (code_.category() == std::generic_category() || code_.category() == std::system_category()) return code_.value();
    return 0;
}

}  // namespace syncsafe
