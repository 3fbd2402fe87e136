/*
 * Checks the forms in which the vault is kept on disk: the decrypted key record, the envelope
 * around the sealed text, and the small file that names the vault's kind. The writing tests
 * compare exact text, since field order and spacing are part of the form, while the reading tests
 * show what is filled in, ignored or refused. The last test looks at the folder itself, at what
 * counts as a vault and who may enter a new profile.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app_core/vault_files.hpp"
#include "app_core/vault_keys.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace st = app_core::state;
using records::ProviderKind;

// Copies the text out, because the view points into a temporary that ends with this statement.
std::string plaintext_of(const st::DecryptedKeys& keys) { return std::string(st::serialize_decrypted_keys(keys).value().view()); }

TEST(DecryptedKeysForm, NewVaultPlaintextIsCompactInTableOrder) {
    EXPECT_EQ(plaintext_of({}),
              R"({"schema_version":4,"providers":{},"integrations":[],"voiceprints":[],"calendar_subscriptions":[],"mcp_token":null})");
}

TEST(DecryptedKeysForm, ProvidersAreWrittenInProviderOrderWithAllThreeFields) {
    st::DecryptedKeys keys;
    // Set in the opposite order to the one expected below: the output follows the provider order,
    // not the order of insertion. Fields that were not set are written as null.
    keys.providers[ProviderKind::ollama].base_url = "http://127.0.0.1:11434";
    keys.providers[ProviderKind::groq].api_key = "gsk";
    EXPECT_TRUE(plaintext_of(keys).starts_with(
        R"({"schema_version":4,"providers":{"groq":{"api_key":"gsk","model":null,"base_url":null},"ollama":{"api_key":null,"model":null,"base_url":"http://127.0.0.1:11434"}},"integrations")"));
}

TEST(DecryptedKeysForm, ReadingRules) {
    struct Case {
        const char* text;
        const char* outcome;  // "ok:<compact form>" or the error's start
    };
    // Unknown fields and the unknown provider are dropped without an error, and a version of 3 is
    // kept, not raised. Absent lists become empty, an absent token becomes null, and a
    // subscription gets its missing settings from defaults. `providers` and `schema_version` must
    // be there, and a field given twice is refused, not overwritten.
    const Case cases[] = {
        {R"({"schema_version":3,"providers":{"groq":{"api_key":"k","extra":1},"mistral":{"api_key":"m"}}})",
         R"(ok:{"schema_version":3,"providers":{"groq":{"api_key":"k","model":null,"base_url":null}},"integrations":[],"voiceprints":[],"calendar_subscriptions":[],"mcp_token":null})"},
        {R"({"schema_version":4,"providers":{},"mcp_token":"tok","note":true})",
         R"(ok:{"schema_version":4,"providers":{},"integrations":[],"voiceprints":[],"calendar_subscriptions":[],"mcp_token":"tok"})"},
        {R"({"schema_version":4,"providers":{},"calendar_subscriptions":[{"id":"c","name":"n","url":"u"}]})",
         R"(ok:{"schema_version":4,"providers":{},"integrations":[],"voiceprints":[],"calendar_subscriptions":[{"id":"c","name":"n","url":"u","enabled":true,"color_hex":"#5BA3D0","tag_id":null,"dismissed_event_uids":[]}],"mcp_token":null})"},
        {R"({"schema_version":4})", "missing field `providers`"},
        {R"({"providers":{}})", "missing field `schema_version`"},
        {R"({"schema_version":4,"providers":{},"providers":{}})", "duplicate field `providers`"},
    };
    for (const auto& c : cases) {
        auto keys = st::parse_decrypted_keys(c.text);
        // A parsed record is written out again, so the comparison also shows the defaults that
        // reading filled in.
        const std::string got = keys ? "ok:" + plaintext_of(*keys) : keys.error();
        EXPECT_TRUE(got.starts_with(c.outcome)) << c.text << "\n got: " << got;
    }
}

TEST(EnvelopeFile, IsTwelveIndentedLinesAndReadsBack) {
    const vault::Envelope env{1, "argon2id", {65536, 3, 4}, "c2FsdHNhbHRzYWx0c2FsdA==", "bm9uY2Vub25jZTEy", "Y2lwaGVy"};
    auto text = st::envelope_to_json_pretty(env).value();
    // Two-space indentation and no newline after the last brace.
    EXPECT_EQ(text, "{\n  \"schema_version\": 1,\n  \"kdf\": \"argon2id\",\n  \"kdf_params\": {\n    \"memory_kib\": 65536,\n"
                    "    \"iterations\": 3,\n    \"parallelism\": 4\n  },\n  \"salt_b64\": \"c2FsdHNhbHRzYWx0c2FsdA==\",\n"
                    "  \"nonce_b64\": \"bm9uY2Vub25jZTEy\",\n  \"ciphertext_b64\": \"Y2lwaGVy\"\n}");
    EXPECT_EQ(st::deserialize_envelope(text).value(), env);
}

TEST(EnvelopeFile, ReadingRules) {
    // Fields may come in any order and unknown ones are ignored, but a missing nested field is an
    // error. Reading judges the form alone: version 7 and an unknown kdf name pass here, while -1
    // fails as no valid value for the field.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"schema_version":1,"kdf":"argon2id","kdf_params":{"memory_kib":1,"iterations":1},"salt_b64":"","nonce_b64":"","ciphertext_b64":""})",
         "missing field `parallelism`"},
        {R"({"note":"x","ciphertext_b64":"","nonce_b64":"","salt_b64":"","kdf_params":{"parallelism":1,"memory_kib":1,"iterations":1},"kdf":"k","schema_version":7})",
         "ok"},
        {R"({"schema_version":-1,"kdf":"argon2id","kdf_params":{"memory_kib":1,"iterations":1,"parallelism":1},"salt_b64":"","nonce_b64":"","ciphertext_b64":""})",
         "invalid value"},
    };
    for (const auto& [text, outcome] : cases) {
        auto env = st::deserialize_envelope(text);
        EXPECT_TRUE((env ? std::string("ok") : env.error()).starts_with(outcome)) << text << " -> " << (env ? "ok" : env.error());
    }
}

TEST(VaultKindFile, IsTrimmedAndMissingMeansPassphrase) {
    testing_support::TempDir dir;
    EXPECT_EQ(st::read_vault_kind_file(dir.path()), "passphrase");
    // Trimming covers Unicode spaces such as the no-break space, not just ASCII ones. Case is
    // kept, and an empty file gives an empty kind, unlike a missing file.
    const std::pair<const char*, const char*> cases[] = {
        {"machine\n", "machine"}, {"machine\r\n", "machine"}, {"  machine \t", "machine"},
        {"\u00a0machine\u3000", "machine"}, {"Machine\n", "Machine"}, {"", ""},
    };
    for (const auto& [content, kind] : cases) {
        dir.write("keys.vault.kind", content);
        EXPECT_EQ(st::read_vault_kind_file(dir.path()), kind) << content;
    }
}

TEST(VaultFiles, AFolderNamedLikeTheVaultIsNoVaultAndTheProfileIsPrivate) {
    testing_support::TempDir dir;
    // The name alone is not enough: a folder in the vault's place must not count as a vault.
    std::filesystem::create_directories(dir / "keys.vault.json");
    EXPECT_FALSE(st::vault_exists(dir.path()));

    const auto profile = dir / "new-profile";
    // The profile folder does not exist yet, so writing the kind has to create it.
    ASSERT_TRUE(st::write_vault_kind(profile, "machine"));
    struct stat info{};
    ASSERT_EQ(::stat(profile.c_str(), &info), 0);
    // The mask leaves the permission bits: full access for the owner, none for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Written with a newline, which reading trims off again.
    EXPECT_EQ(testing_support::read_file(profile / "keys.vault.kind"), "machine\n");
}

}  // namespace
