// The MCP token, the vault's provider table and the small helpers of the shared state.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <set>

#include "app_core/mcp_token.hpp"
#include "app_core/state.hpp"
#include "app_core/vault_keys.hpp"
#include "app_core/voiceprint_vectors.hpp"

namespace {

namespace state = app_core::state;
using records::ProviderConfig;
using records::ProviderKind;

// 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters (258 bits). Padded
// base64 would add one "=" to reach 44.
TEST(McpToken, IsFortyThreeCharactersOfUnpaddedUrlSafeBase64For32RandomBytes) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto token = state::generate_mcp_token();
        ASSERT_TRUE(token) << token.error();
        ASSERT_EQ(token->size(), 43u);
        EXPECT_EQ(token->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos) << *token;
        // Back to the standard alphabet with its padding, it decodes to 32 bytes.
        std::string standard = *token + "=";
        for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
        // EVP_DecodeBlock writes 3 bytes for every 4 characters and counts the padding as a zero
        // byte, so 44 characters need room for 33.
        unsigned char raw[33];
        ASSERT_EQ(EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(standard.data()), 44), 33);  // 32 and the padding's zero
        seen.insert(*token);
    }
    // A repeated token would leave the set smaller than 64.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(McpToken, EnsureKeepsAStoredTokenAndReplacesABlankOne) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true},
        {"", true},
        {" \t\r\n", true},
        {"\u3000\u00a0", true},  // Unicode white space is blank too
        {" abc ", false},
        {"token", false},
    };
    for (const auto& [stored, changes] : cases) {
        SCOPED_TRACE(stored.value_or("<none>"));
        std::optional<std::string> slot = stored;
        auto r = state::ensure_mcp_token(slot);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->changed, changes);
        // The slot is filled in place, so the caller's stored value and the returned token agree
        // whether or not it changed.
        EXPECT_EQ(slot, r->token);
        if (changes)
            EXPECT_EQ(r->token.size(), 43u);
        else
            EXPECT_EQ(r->token, *stored);  // untrimmed
    }
}

TEST(ProviderTable, ReadingRules) {
    // An unknown provider name is skipped without an error.
    auto only_openai = state::deserialize_providers(R"({"openai":{"api_key":"k"},"mystery":{"api_key":"x"}})");
    ASSERT_TRUE(only_openai) << only_openai.error();
    EXPECT_EQ(*only_openai, (records::ProviderTable{{ProviderKind::openai, ProviderConfig{"k", std::nullopt, std::nullopt}}}));

    // A null field reads as unset, and an unknown field is skipped along with whatever is nested
    // in it.
    auto groq = state::deserialize_providers(R"({"groq":{"model":null,"other":[1,{"a":2}]}})");
    ASSERT_TRUE(groq) << groq.error();
    EXPECT_EQ(*groq, (records::ProviderTable{{ProviderKind::groq, ProviderConfig{}}}));

    // The array form fills the fields by position. The second openai entry replaces the first
    // whole, so the key "k" is not merged in.
    auto array_form = state::deserialize_providers(R"({"openai":["k",null,"https://x"],"groq":{},"openai":{"model":"m"}})");
    ASSERT_TRUE(array_form) << array_form.error();
    // The later openai entry replaced the earlier one; the table is in kind order.
    EXPECT_EQ(*array_form, (records::ProviderTable{{ProviderKind::groq, {}}, {ProviderKind::openai, {std::nullopt, "m", std::nullopt}}}));
    auto ordered = state::deserialize_providers(R"({"ollama":{},"groq":{}})");
    EXPECT_EQ(ordered->begin()->first, ProviderKind::groq);

    // Column 15 is the closing bracket, where the array turns out to be too short.
    EXPECT_EQ(state::deserialize_providers(R"({"openai":["k"]})").error(),
              "invalid length 1, expected struct ProviderConfig with 3 elements at line 1 column 15");
    // Unlike a repeated provider, a repeated field inside one is an error. Column 30 is the
    // closing quote of the second "model".
    EXPECT_EQ(state::deserialize_providers(R"({"openai":{"model":"a","model":"b"}})").error(),
              "duplicate field `model` at line 1 column 30");
    EXPECT_EQ(state::deserialize_providers("[]").error(), "invalid type: sequence, expected a map at line 1 column 0");
}

struct FakeVoiceprint {
    std::vector<std::vector<float>> vectors;
    std::vector<float> vector;
};

TEST(SharedStateHelpers, VoiceprintVectorsColourAndVaultState) {
    FakeVoiceprint vp{{{1}, {2}}, {3}};
    auto all = state::all_vectors(vp);
    // The list comes first and the single vector last. The results are dereferenced, so they are
    // read while vp is alive.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(*all[0], std::vector<float>{1});
    EXPECT_EQ(*all[2], std::vector<float>{3});
    EXPECT_TRUE(state::all_vectors(FakeVoiceprint{}).empty());
    // An empty single vector is left out rather than returned as a vector without values.
    EXPECT_EQ(state::all_vectors(FakeVoiceprint{{{1}}, {}}).size(), 1u);

    EXPECT_EQ(state::default_color_hex(), "#5BA3D0");
    state::VaultState vault;
    EXPECT_FALSE(vault.is_unlocked());
}

}  // namespace
