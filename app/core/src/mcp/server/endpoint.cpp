#include "endpoint.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <utility>

#include "logging/log.hpp"
#include "text/unicode.hpp"

namespace app_core::mcp::server {
namespace {

using Digest = std::array<unsigned char, 32>;

std::optional<Digest> sha256(std::string_view text) {
    Digest out{};
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), out.data(), &size, EVP_sha256(), nullptr) != 1 || size != out.size()) return std::nullopt;
    return out;
}

// "", or ":" and a port number of 1 to 5 digits that fits in 16 bits.
bool port_suffix(std::string_view rest) {
    if (rest.empty()) return true;
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
    unsigned value = 0;
    const auto digits = rest.substr(1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size() && value <= 65535;
}

bool loopback_origin(std::string_view origin) {
    constexpr std::string_view scheme = "http://";
    const std::string text = text::ascii_lower(origin);
    if (!std::string_view(text).starts_with(scheme)) return false;
    const std::string_view authority = std::string_view(text).substr(scheme.size());
    for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"})
        if (authority.starts_with(host) && port_suffix(authority.substr(host.size()))) return true;
    return false;
}

void plain(httplib::Response& res, int status, std::string_view text) {
    res.status = status;
    http_front::set_uncompressed_content(res, std::string(text), std::string(TEXT_PLAIN));
}

http_front::Answer plain_answer(int status, std::string_view text) { return {status, std::string(text), std::string(TEXT_PLAIN), {}}; }

std::atomic<std::uint64_t> request_number{0};

}  // namespace

bool check_bearer(const httplib::Headers& headers, std::string_view expected) {
    constexpr std::string_view scheme = "Bearer ";
    const auto found = headers.equal_range("Authorization");
    if (found.first == found.second) return false;
    const std::string& value = found.first->second;
    if (!std::ranges::all_of(value, [](unsigned char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; })) return false;
    if (!std::string_view(value).starts_with(scheme)) return false;
    // Digests of equal length, compared whole: the time taken says nothing of where the texts differ.
    const auto given = sha256(std::string_view(value).substr(scheme.size()));
    const auto wanted = sha256(expected);
    return given && wanted && CRYPTO_memcmp(given->data(), wanted->data(), given->size()) == 0;
}

bool origin_allowed(const httplib::Request& req) {
    const auto found = req.headers.equal_range("Origin");
    return std::all_of(found.first, found.second, [](const auto& header) { return loopback_origin(header.second); });
}

bool host_allowed(const httplib::Request& req, std::uint16_t port) {
    const std::string host = text::ascii_lower(req.get_header_value("Host"));
    const std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

std::optional<nlohmann::json> run_rpc_blocking(const protocol::ToolHost& tools, std::string body) {
    return protocol::handle_rpc(tools, body);
}

http_front::Verdict screen_request(const McpServerCtx& ctx, const http_front::Head& head) {
    const httplib::Request& req = head.request;
    const auto too_large = plain_answer(413, fmt::format("{}: length limit exceeded", BUFFER_FAILED));
    const auto refuse = [](http_front::Answer a) { return http_front::Verdict{std::move(a), 0, {}}; };
    if (req.path != "/mcp") return refuse({404, {}, {}, {}});
    if (req.method != "POST") {
        http_front::Answer a{405, {}, {}, {}};
        if (req.method != "GET" && req.method != "HEAD") a.headers.emplace("Allow", "POST,GET,HEAD");
        return refuse(std::move(a));
    }
    // 1. An announced length over the limit is refused whatever the token, as a body read up to the
    // limit would be; nothing of it is read.
    if (head.framing.kind == http_front::Framing::Kind::Length && head.framing.length > BODY_LIMIT) return refuse(too_large);
    // 2. A page of another site must not reach the tools through the user's browser.
    if (!origin_allowed(req)) return refuse(plain_answer(403, "forbidden origin"));
    if (!host_allowed(req, ctx.port)) return refuse(plain_answer(403, "forbidden host"));
    // The library trims header values; the credential is judged on the bytes as they came.
    if (!check_bearer(http_front::fields_as_received(head.raw), ctx.token)) return refuse(plain_answer(401, WRONG_BEARER));
    return {std::nullopt, BODY_LIMIT, too_large};
}

void handle_mcp_post(const McpServerCtx& ctx, const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
    // The whole body under the limit: the front has read it as sent and hands it on whole; a coded
    // one the library decodes here, held to the limit as it inflates.
    std::string body;
    bool over_limit = false;
    bool read = false;
    std::string cause = "error reading a body from connection";
    try {
        if (auto whole = http_front::take_body()) {
            body = std::move(*whole);
            read = true;
        } else read = reader([&](const char* data, std::size_t size) {
            if (body.size() + size > BODY_LIMIT) {
                over_limit = true;
                return false;
            }
            body.append(data, size);
            return true;
        });
    } catch (const std::exception& e) {
        cause = e.what();
    }
    if (!read) {
        // The library marks an announced length over the limit 413 and a body it cannot decode 415.
        const bool too_long = over_limit || res.status == 413;
        if (res.status == 415) cause = "unsupported content encoding";
        plain(res, too_long ? 413 : 400, fmt::format("{}: {}", BUFFER_FAILED, too_long ? "length limit exceeded" : cause));
        return;
    }

    // The JSON-RPC work runs here, on the connection's pool worker.
    const auto number = ++request_number;
    std::optional<std::string> answer;
    try {
        if (auto value = run_rpc_blocking(*ctx.tools, std::move(body))) answer = protocol::write_answer(*value);
    } catch (const std::exception& e) {
        logging::warn(LOG_TARGET, "mcp: handler panic: task {} panicked with message \"{}\"", number, e.what());
        res.status = 500;
        return;
    } catch (...) {
        logging::warn(LOG_TARGET, "mcp: handler panic: task {} panicked", number);
        res.status = 500;
        return;
    }
    if (!answer) {
        res.status = 202;
        return;
    }
    res.status = 200;
    // Never compressed, whatever the client accepts.
    http_front::set_uncompressed_content(res, std::move(*answer), "application/json");
}

}  // namespace app_core::mcp::server
