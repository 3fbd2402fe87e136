#pragma once
// A command's answer from a library operation's result: the record as compact JSON in its declared key
// order, or the operation's error in the command error form.
#include <nlohmann/json.hpp>

#include <expected>

#include "app_core/commands/registry.hpp"
#include "app_core/error.hpp"
#include "jsonrec/jsonrec.hpp"

namespace app_core::commands {

template <class T>
Answer record_answer(const T& record) {
    auto text = jsonrec::write_compact(record);
    if (!text) return error_answer(error::AppError::config(text.error()));
    return Value(CompactJson{std::move(*text)});
}

template <class T>
Answer record_answer(const std::expected<T, error::AppError>& result) {
    if (!result) return error_answer(result.error());
    return record_answer(*result);
}

inline Answer null_or_error(const std::expected<void, error::AppError>& result) {
    if (!result) return error_answer(result.error());
    return Value(nlohmann::ordered_json(nullptr));
}

}  // namespace app_core::commands
