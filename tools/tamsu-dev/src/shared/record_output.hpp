#pragma once
// Printing records and command results as compact JSON, errors as their display text.
#include <expected>
#include <type_traits>

#include "app_core/error.hpp"
#include "jsonrec/jsonrec.hpp"
#include "shared/registry.hpp"

namespace tamsu_dev {

template <class T>
int print_record(const T& value) {
    auto text = jsonrec::write_compact(value);
    return text ? print(*text) : fail(text.error());
}

// A result without a value prints null.
template <class T>
int print_result(const std::expected<T, app_core::error::AppError>& result) {
    if (!result) return fail(result.error().message());
    if constexpr (std::is_void_v<T>)
        return print("null");
    else
        return print_record(*result);
}

}  // namespace tamsu_dev
