/*
 * Checks the text handling that decides where a request goes and how a failure reads, without any
 * network. Provider ids pick a default base URL, normalizing cleans a base and for some ids
 * completes it, and joining adds the endpoint path. The last tests cover which hosts count as
 * loopback and when two URLs share an origin.
 */
#include <gtest/gtest.h>

#include "providers_http/endpoints.hpp"
#include "providers_http/error.hpp"
#include "providers_http/http.hpp"

using namespace providers_http;

TEST(Endpoints, DefaultBaseUrls) {
    EXPECT_EQ(default_base_url("groq"), "https://api.groq.com/openai/v1");
    EXPECT_EQ(default_base_url("openai"), "https://api.openai.com/v1");
    EXPECT_EQ(default_base_url("anthropic"), "https://api.anthropic.com/v1");
    EXPECT_EQ(default_base_url("lm_studio"), "http://127.0.0.1:1234/v1");
    EXPECT_EQ(default_base_url("ollama"), "http://127.0.0.1:11434/v1");
    EXPECT_EQ(default_base_url("tamsu_gateway"), "");
    // Ids are matched with their case: "OpenAI" is unknown and, like a gateway without a default,
    // gives an empty string.
    EXPECT_EQ(default_base_url("OpenAI"), "");
    EXPECT_NE(default_base_url("openai").find(OPENAI_API_HOST), std::string::npos);
}

TEST(Endpoints, NormalizeBaseUrl) {
    struct Case {
        const char* id;
        const char* in;
        const char* out;
    };
    // Trailing slashes go first for every id here. Then only "ollama" and "lm_studio" get "/v1",
    // and only when no whole "v1" segment is present: "/v1/extra" stays, while "/v1beta" becomes
    // "/v1beta/v1". "///" shrinks to nothing and ends as "/v1". "Ollama" with a capital gets no
    // suffix.
    const Case cases[] = {
        {"ollama", "http://127.0.0.1:11434", "http://127.0.0.1:11434/v1"},
        {"ollama", "http://127.0.0.1:11434/", "http://127.0.0.1:11434/v1"},
        {"ollama", "http://127.0.0.1:11434/v1///", "http://127.0.0.1:11434/v1"},
        {"lm_studio", "http://h/v1/extra/", "http://h/v1/extra"},
        {"lm_studio", "http://h/api/v1", "http://h/api/v1"},
        {"ollama", "http://h/v1beta", "http://h/v1beta/v1"},
        {"ollama", "", "/v1"},
        {"ollama", "///", "/v1"},
        {"openai", "https://api.openai.com/", "https://api.openai.com"},
        {"groq", "https://x//", "https://x"},
        {"anthropic", "https://x/v2/", "https://x/v2"},
        {"Ollama", "http://h", "http://h"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_base_url(c.id, c.in), c.out) << c.id << " " << c.in;
}

TEST(Endpoints, JoinUrlPutsOneSlashBeforeThePath) {
    EXPECT_EQ(join_url("http://h/v1", "chat/completions"), "http://h/v1/chat/completions");
    EXPECT_EQ(join_url("http://h/v1///", "messages"), "http://h/v1/messages");
}

TEST(ProviderHttpError, DisplayTexts) {
    EXPECT_EQ(fmt_provider_error(ProviderHttpError::http("timed out")), "http error: timed out");
    EXPECT_EQ(fmt_provider_error(ProviderHttpError::status_error(401, "bad key")), "provider returned non-success status 401: bad key");
    // An empty body still leaves the colon and the space at the end.
    EXPECT_EQ(fmt_provider_error(ProviderHttpError::status_error(500, "")), "provider returned non-success status 500: ");
    EXPECT_EQ(fmt_provider_error(ProviderHttpError::decode("eof")), "response decode error: eof");
    EXPECT_EQ(fmt_provider_error(ProviderHttpError::message("no default")), "no default");
}

TEST(UrlSafety, LoopbackHosts) {
    for (const char* h : {"127.0.0.1", "127.9.8.7", "localhost", "LOCALHOST", "[::1]", "::1"}) EXPECT_TRUE(is_loopback_host(h)) << h;
    for (const char* h : {"128.0.0.1", "10.0.0.1", "example.com", "localhost.example.com", "127.0.0.1.example.com", "[::2]", ""})
        EXPECT_FALSE(is_loopback_host(h)) << h;
}

TEST(UrlSafety, OriginsCompareSchemeHostAndPort) {
    // Port 80 is the default for http, so writing it out changes nothing; scheme case, path and
    // query do not count either.
    EXPECT_EQ(url_origin("http://127.0.0.1:80/a"), url_origin("HTTP://127.0.0.1/b?q"));
    EXPECT_NE(url_origin("http://127.0.0.1:8080/a"), url_origin("http://127.0.0.1:8081/a"));
    EXPECT_NE(url_origin("http://h/a"), url_origin("https://h/a"));
    // Without a scheme there is no origin at all, so such a text cannot be compared as one.
    EXPECT_FALSE(url_origin("127.0.0.1:8080/v1"));
    EXPECT_FALSE(url_origin("not a url"));
}
