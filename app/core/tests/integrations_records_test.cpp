/*
 * Checks how webhook destinations are stored in the vault: adding, changing, listing, finding and
 * deleting them, with the exact error text for each refusal. Most tests feed a table of inputs to
 * one call and compare either the stored value or the message. Where a request breaks several
 * rules, the message shows which check comes first: name, URL, lock, authentication, then id.
 * Results are also read back from the decrypted vault, and refused calls must leave its bytes
 * unchanged. The last test covers the texts for status codes and displayed URLs.
 */
#include <gtest/gtest.h>

#include <thread>

#include "jsonrec/jsonrec.hpp"
#include "support/integrations_profile.hpp"

namespace {

using namespace app_core_test;
using Integrations = IntegrationsProfile;

const std::string URL_RULE = "config: webhook URL must be https:// (http:// is only allowed for localhost / 127.0.0.1)";

TEST_F(Integrations, TheUrlRuleAcceptsHttpsAndLocalHttpOnlyByTheParsedHost) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://x.test/h", "https://x.test/h"},
        {"http://localhost", "http://localhost"},
        {"http://localhost:8080/h", "http://localhost:8080/h"},
        {"http://127.0.0.1/x?y#z", "http://127.0.0.1/x?y#z"},
        {" \t https://x.test/h\u00a0\n", "https://x.test/h"},
        {"HTTP://localhost", URL_RULE},
        {"http://localhost.evil.test", URL_RULE},
        {"http://127.0.0.10", URL_RULE},
        {"http://localhost:80@evil.test/", URL_RULE},
        {"http://127.0.0.1:80@evil.test/", URL_RULE},
        {"ftp://x.test", URL_RULE},
        {"http://x.test", URL_RULE},
        {"  ", "config: webhook URL is empty"},
    };
    for (const auto& [url, outcome] : cases) {
        auto stored = integrations::upsert_integration(app, vault, upsert_req("Hook", url, none_input()));
        // On success this compares the URL as stored, after trimming, otherwise the error text.
        EXPECT_EQ(stored ? *stored->webhook_url : stored.error().message(), outcome) << url;
    }
}

TEST_F(Integrations, ChecksComeBeforeTheLockAndALockedVaultIsNeverAnEmptyList) {
    // Locks the vault, so each row shows whether a check runs before or after the lock is noticed.
    // The first three have a bad name or URL and get that message. The last has a good name and
    // URL but an empty token and still gets the lock, so the token is checked later.
    vault.clear();
    const std::vector<std::pair<integrations::UpsertIntegration, std::string>> cases{
        {upsert_req(" \u2003", "ftp://x", bearer_input("")), "config: destination name is empty"},
        {upsert_req("Hook", "", bearer_input("")), "config: webhook URL is empty"},
        {upsert_req("Hook", "http://x.test", bearer_input("")), URL_RULE},
        {upsert_req("Hook", "https://x.test", bearer_input("")), "vault is locked"},
    };
    for (const auto& [req, outcome] : cases) EXPECT_EQ(result_text(integrations::upsert_integration(app, vault, req)), outcome);
    EXPECT_EQ(result_text(integrations::list_integrations(vault)), "vault is locked");
    EXPECT_EQ(result_text(integrations::delete_integration(app, vault, "x")), "vault is locked");
    EXPECT_EQ(result_text(integrations::find_integration(vault, "x")), "vault is locked");
}

// Another process on the profile (its own state over the same folder) saves destinations while this
// one re-seals the vault under a passphrase in a loop: every destination reported saved is in the file.
TEST_F(Integrations, APassphraseChangeLosesNoEditOfAnotherProcess) {
    // A second state over the same folder shares no memory with the first, so only what protects
    // the file itself can keep the two from overwriting each other.
    app_core::state::AppState other_app{profile()};
    app_core::state::VaultState other_vault;
    ASSERT_EQ(result_text(app_core::commands::lifecycle::unlock_vault(other_app, other_vault, PASS_A)), "ok");
    constexpr int EDITS = 30;
    int saved = 0;
    // Old and new passphrase are the same: the vault is sealed anew each time, yet PASS_A still
    // opens it at the end.
    std::thread rekey([&] {
        for (int i = 0; i < EDITS; ++i)
            EXPECT_EQ(result_text(app_core::commands::lifecycle::change_vault_passphrase(app, vault, PASS_A, PASS_A)), "ok");
    });
    // saved is changed on this thread only and needs no lock.
    for (int i = 0; i < EDITS; ++i)
        if (integrations::upsert_integration(other_app, other_vault, upsert_req("hook-" + std::to_string(i), "https://x.test/h", none_input())))
            ++saved;
    // The last re-sealing must be over before the file is read.
    rekey.join();
    EXPECT_EQ(saved, EDITS);
    const auto plain = opened_with(PASS_A);
    int found = 0;
    // The quotes belong to the search text: without them "hook-1" would also be found in
    // "hook-10".
    for (int i = 0; i < EDITS; ++i) found += plain.find("\"hook-" + std::to_string(i) + "\"") != std::string::npos ? 1 : 0;
    EXPECT_EQ(found, saved);
}

TEST_F(Integrations, SecretsAreStoredAsEnteredKeptByKeepAndNeverAnswered) {
    // The spaces around the token are part of the secret and must survive, while the name below
    // loses its own.
    const std::string token = "  s3cr3t-token ";
    const auto created = add(upsert_req(" Team hook ", "https://x.test/h", bearer_input(token)));
    EXPECT_EQ(created.name, "Team hook");
    // 36 characters with a '4' at index 14 is the text form of a random UUID, version 4.
    EXPECT_EQ(created.id.size(), 36u);
    EXPECT_EQ(created.id[14], '4');
    // An empty header value is accepted and the header's name is trimmed; an empty name is
    // refused, as the next test shows.
    const auto header = add(upsert_req("Header", "https://x.test/g", header_input("  X-Key ", "")));
    // A new destination has nothing to keep, so this ends up without authentication.
    const auto kept_on_create = add(upsert_req("Keep", "https://x.test/k", keep_input()));

    // keep on an update leaves the token exactly as it was; the id and the place stay.
    const auto updated = add(upsert_req("Renamed", "https://y.test/h", keep_input(), {false, true, false}, created.id));
    EXPECT_EQ(updated.id, created.id);
    auto list = stored();
    ASSERT_EQ(list.size(), 3u);
    const auto& hook = std::get<records::integration_kind::Webhook>(list[0].kind);
    EXPECT_EQ(list[0].name, "Renamed");
    EXPECT_EQ(hook.url, "https://y.test/h");
    EXPECT_EQ(hook.auth, records::WebhookAuth(records::webhook_auth::Bearer{token}));
    EXPECT_EQ(std::get<records::integration_kind::Webhook>(list[1].kind).auth,
              records::WebhookAuth(records::webhook_auth::Header{"X-Key", ""}));
    EXPECT_EQ(std::get<records::integration_kind::Webhook>(list[2].kind).auth, records::WebhookAuth(records::webhook_auth::None{}));
    EXPECT_NE(opened_with(PASS_A).find(token), std::string::npos);

    auto views = integrations::list_integrations(vault);
    ASSERT_TRUE(views);
    auto text = jsonrec::write_compact(*views);
    ASSERT_TRUE(text);
    // Compared as a whole, so an extra field holding the token or the header's value would fail
    // the test. The view tells only the kind of authentication and the header's name.
    EXPECT_EQ(*text, "[{\"id\":\"" + created.id +
                         "\",\"name\":\"Renamed\",\"enabled\":true,\"kind\":\"webhook\",\"webhook_url\":\"https://y.test/h\","
                         "\"auth_kind\":\"bearer\",\"auth_header_name\":null,\"payloads\":{\"summary\":false,\"notes\":true,\"transcript\":false}},"
                         "{\"id\":\"" + header.id +
                         "\",\"name\":\"Header\",\"enabled\":true,\"kind\":\"webhook\",\"webhook_url\":\"https://x.test/g\","
                         "\"auth_kind\":\"header\",\"auth_header_name\":\"X-Key\",\"payloads\":{\"summary\":true,\"notes\":true,\"transcript\":true}},"
                         "{\"id\":\"" + kept_on_create.id +
                         "\",\"name\":\"Keep\",\"enabled\":true,\"kind\":\"webhook\",\"webhook_url\":\"https://x.test/k\","
                         "\"auth_kind\":\"none\",\"auth_header_name\":null,\"payloads\":{\"summary\":true,\"notes\":true,\"transcript\":true}}]");
}

TEST_F(Integrations, AuthenticationInputsAreCheckedBeforeTheIdIsLookedUp) {
    const auto hook = add(upsert_req("Hook", "https://x.test/h", bearer_input("t")));
    // Taken after the one valid save, to show that none of the refused requests writes the vault.
    const auto before = vault_bytes();
    // The first two rows have both bad authentication and an unknown id and get the message about
    // authentication. An id is compared as given: with a space in front it matches nothing, and
    // the message shows two spaces. Values with a NUL are built with an explicit length, because a
    // plain literal would end at the NUL.
    const std::vector<std::pair<integrations::UpsertIntegration, std::string>> cases{
        {upsert_req("Hook", "https://x.test/h", bearer_input(" \t"), {}, "nope"), "config: bearer token is empty"},
        {upsert_req("Hook", "https://x.test/h", header_input(" ", "v"), {}, "nope"), "config: auth header name is empty"},
        {upsert_req("Hook", "https://x.test/h", bearer_input("t"), {}, "nope"), "config: no such destination: nope"},
        {upsert_req("Hook", "https://x.test/h", keep_input(), {}, " " + hook.id), "config: no such destination:  " + hook.id},
        {upsert_req("Hook", "https://x.test/h", bearer_input(""), {}, hook.id), "config: bearer token is empty"},
        // Headers that frame or route the request, in any case and with spaces around them.
        {upsert_req("Hook", "https://x.test/h", header_input(" content-LENGTH ", "0"), {}, hook.id),
         "config: auth header name content-LENGTH is not allowed: the request sets it itself"},
        {upsert_req("Hook", "https://x.test/h", header_input("Transfer-Encoding", "chunked"), {}, hook.id),
         "config: auth header name Transfer-Encoding is not allowed: the request sets it itself"},
        {upsert_req("Hook", "https://x.test/h", header_input("host", "evil.test")),
         "config: auth header name host is not allowed: the request sets it itself"},
        {upsert_req("Hook", "https://x.test/h", header_input("Connection", "close")),
         "config: auth header name Connection is not allowed: the request sets it itself"},
        // A line break or NUL anywhere in a value or token.
        {upsert_req("Hook", "https://x.test/h", header_input("X-Key", "v\r\nX-Other: 1"), {}, hook.id),
         "config: auth header value must not hold a line break or NUL character"},
        {upsert_req("Hook", "https://x.test/h", header_input("X-Key", "v\n")),
         "config: auth header value must not hold a line break or NUL character"},
        {upsert_req("Hook", "https://x.test/h", header_input("X-Key", std::string("v\0w", 3))),
         "config: auth header value must not hold a line break or NUL character"},
        {upsert_req("Hook", "https://x.test/h", bearer_input("t\rX"), {}, hook.id),
         "config: bearer token must not hold a line break or NUL character"},
        {upsert_req("Hook", "https://x.test/h", bearer_input(std::string("t\0", 2))),
         "config: bearer token must not hold a line break or NUL character"},
    };
    for (const auto& [req, outcome] : cases) EXPECT_EQ(result_text(integrations::upsert_integration(app, vault, req)), outcome);
    EXPECT_EQ(vault_bytes(), before);
    // The token from the first save is still there after every refused change.
    EXPECT_EQ(std::get<records::integration_kind::Webhook>(stored()[0].kind).auth, records::WebhookAuth(records::webhook_auth::Bearer{"t"}));
}

TEST_F(Integrations, DeleteRemovesEveryMatchAndRefusesAnUnknownIdWithoutWriting) {
    const auto a = add(upsert_req("A", "https://x.test/a", none_input()));
    const auto b = add(upsert_req("B", "https://x.test/b", none_input()));
    const auto before = vault_bytes();
    EXPECT_EQ(result_text(integrations::delete_integration(app, vault, "nope")), "config: no such destination: nope");
    // An unknown id is refused before anything is written.
    EXPECT_EQ(vault_bytes(), before);
    EXPECT_EQ(result_text(integrations::delete_integration(app, vault, a.id)), "ok");
    // Looks in the decrypted vault, so the entry is gone from the file and not just from memory.
    EXPECT_EQ(opened_with(PASS_A).find(a.id), std::string::npos);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].id, b.id);
    EXPECT_EQ(result_text(integrations::find_integration(vault, a.id)), "config: no such destination: " + a.id);
    EXPECT_EQ(integrations::find_integration(vault, b.id)->name, "B");
}

TEST(IntegrationText, StatusTextsAndDisplayedUrls) {
    EXPECT_EQ(integrations::status_text(404), "404 Not Found");
    EXPECT_EQ(integrations::status_text(429), "429 Too Many Requests");
    EXPECT_EQ(integrations::status_text(503), "503 Service Unavailable");
    // A code without a known reason phrase keeps its number and gets a fixed text.
    EXPECT_EQ(integrations::status_text(599), "599 <unknown status code>");
    EXPECT_EQ(integrations::status_text(0), "0 <unknown status code>");
    // User information is dropped only in front of the host, so the @ in "/p@q" stays. Each query
    // value becomes ***, and so does a part without "=" such as "flag", since it could itself be a
    // secret; the empty part in "&&" stays empty. A question mark after # belongs to the fragment
    // and starts no query.
    const std::vector<std::pair<std::string, std::string>> urls{
        {"https://user:pw@x.test/h?a=b@c", "https://x.test/h?a=***"},
        {"https://x.test/h?key=sk-123&v=2&&flag#part", "https://x.test/h?key=***&v=***&&***#part"},
        {"https://x.test/h?", "https://x.test/h?"},
        {"https://x.test/h#a?b=c", "https://x.test/h#a?b=c"},
        {"http://localhost:80@evil.test/", "http://evil.test/"},
        {"https://x.test/p@q", "https://x.test/p@q"},
        {"https://x.test", "https://x.test"},
    };
    for (const auto& [url, shown] : urls) EXPECT_EQ(integrations::url_for_display(url), shown) << url;
}

}  // namespace
