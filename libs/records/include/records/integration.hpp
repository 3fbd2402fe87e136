/*
 * Models a stored integration as nested records: an Integration holds a kind, the webhook kind
 * holds a URL and its authentication, and the payload selection says what to send. The two
 * variants are told apart by a tag word, which the Tagged specialisations match to an alternative
 * by position. Reading therefore goes from the Integration table to the kind's tag, then the
 * Webhook table, then the authentication's tag. PayloadSelection comes from the request header, so
 * that header cannot include this one without a cycle.
 */
#pragma once
// Integrations (outgoing webhooks) as the vault plaintext keeps them. The header value and the bearer
// token are secrets: nothing here prints or logs a record.
#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrec/codec.hpp"
#include "records/ipc_requests.hpp"

namespace records {

namespace webhook_auth {

struct None {
    bool operator==(const None&) const = default;
};
struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};
struct Bearer {
    std::string token;
    bool operator==(const Bearer&) const = default;
};

}  // namespace webhook_auth

// Tagged by "type"; always nested in an `IntegrationKind`, so its tag may also be the position 0 to 2.
struct WebhookAuth : jsonrec::TaggedVariant<webhook_auth::None, webhook_auth::Header, webhook_auth::Bearer> {
    using TaggedVariant::TaggedVariant;
};

namespace integration_kind {

struct Webhook {
    std::string url;
    WebhookAuth auth;
    bool operator==(const Webhook&) const = default;
};

}  // namespace integration_kind

// Tagged by "kind" (the same word as the integration's member that holds it).
struct IntegrationKind : jsonrec::TaggedVariant<integration_kind::Webhook> {
    using TaggedVariant::TaggedVariant;
};

struct Integration {
    std::string id;
    std::string name;
    bool enabled = true;
    IntegrationKind kind;
    PayloadSelection payloads;

    // Covers the whole tree, so two integrations that differ only in a token or header value are
    // unequal.
    bool operator==(const Integration&) const = default;
    // The plaintext's `integrations` list.
    static std::expected<std::vector<Integration>, std::string> deserialize(std::string_view bytes);
};

}  // namespace records

template <>
struct jsonrec::Record<records::webhook_auth::None> {
    static constexpr std::string_view name = "struct variant WebhookAuth::None";
    // Nothing to store besides the tag: {"type":"none"} is the complete value.
    static constexpr auto fields = std::tuple<>{};
};
template <>
struct jsonrec::Record<records::webhook_auth::Header> {
    using T = records::webhook_auth::Header;
    static constexpr std::string_view name = "struct variant WebhookAuth::Header";
    static constexpr auto fields = std::make_tuple(field("name", &T::name), field("value", &T::value));
};
template <>
struct jsonrec::Record<records::webhook_auth::Bearer> {
    using T = records::webhook_auth::Bearer;
    static constexpr std::string_view name = "struct variant WebhookAuth::Bearer";
    static constexpr auto fields = std::make_tuple(field("token", &T::token));
};
template <>
struct jsonrec::Tagged<records::WebhookAuth> {
    static constexpr std::string_view name = "WebhookAuth";
    static constexpr std::string_view tag_key = "type";
    // Must follow the order of the alternatives in WebhookAuth, since the two lists are matched by
    // position: "header" is position 1 and selects Header. Swapping two words would give stored
    // values another meaning.
    static constexpr std::array<std::string_view, 3> names{"none", "header", "bearer"};
};

template <>
struct jsonrec::Record<records::integration_kind::Webhook> {
    using T = records::integration_kind::Webhook;
    static constexpr std::string_view name = "struct variant IntegrationKind::Webhook";
    static constexpr auto fields = std::make_tuple(field("url", &T::url), field("auth", &T::auth));
};
template <>
struct jsonrec::Tagged<records::IntegrationKind> {
    static constexpr std::string_view name = "IntegrationKind";
    static constexpr std::string_view tag_key = "kind";
    // A new kind needs an alternative in IntegrationKind, its own Record and a word here. Raising
    // the array size without adding the word would leave an empty name.
    static constexpr std::array<std::string_view, 1> names{"webhook"};
};

template <>
struct jsonrec::Record<records::Integration> {
    using T = records::Integration;
    static constexpr std::string_view name = "struct Integration";
    // In JSON the word kind appears twice:
    // {"kind":{"kind":"webhook","url":...,"auth":{"type":"none"}}}. The default of enabled repeats
    // the member's initialiser, so keep the two equal; a stored integration without the key counts
    // as enabled, and one without payloads selects nothing.
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("name", &T::name),
                        field("enabled", &T::enabled).with_default(+[] { return true; }), field("kind", &T::kind),
                        field("payloads", &T::payloads).with_default());
};
