#pragma once
// The question-answering request: a question in plain language and, optionally, the provider that
// answers it.
#include <optional>
#include <string>

#include "jsonrec/codec.hpp"
#include "records/settings_enums.hpp"

namespace records {

// `req` of qa_ask_stream.
struct QaAskRequest {
    std::string query;
    std::optional<ProviderKind> provider{};  // absent or null: the default summary provider
    bool operator==(const QaAskRequest&) const = default;
};

}  // namespace records

template <>
struct jsonrec::Record<records::QaAskRequest> {
    using T = records::QaAskRequest;
    static constexpr std::string_view name = "struct QaAskRequest";
    static constexpr auto fields = std::make_tuple(field("query", &T::query), field("provider", &T::provider));
};
