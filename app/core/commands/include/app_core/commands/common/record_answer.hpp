#pragma once
// A command's answer from a record: compact JSON with the keys in the record's declared order, or the
// operation's error in the command error form.
#include <nlohmann/json.hpp>

#include <expected>

#include "app_core/commands/common/registry.hpp"
#include "app_core/error.hpp"
#include "jsonrec/jsonrec.hpp"

namespace app_core::commands {

// The record as a JSON value, for callers that look into the answer.
template <class T>
Answer record_answer(const T& record) {
    auto text = jsonrec::write_compact(record);
    if (!text) return error_answer(error::AppError::config(text.error()));
    return Value(nlohmann::ordered_json::parse(*text));
}

// An operation's record, or its error. The writer's text is the answer as it is: no value is built and
// written again, which counts for answers as large as a listing.
template <class T>
Answer record_answer(const std::expected<T, error::AppError>& result) {
    if (!result) return error_answer(result.error());
    auto text = jsonrec::write_compact(*result);
    if (!text) return error_answer(error::AppError::config(text.error()));
    return Value(JsonText{std::move(*text)});
}

inline Answer null_or_error(const std::expected<void, error::AppError>& result) {
    if (!result) return error_answer(result.error());
    return Value(nlohmann::ordered_json(nullptr));
}

}  // namespace app_core::commands
