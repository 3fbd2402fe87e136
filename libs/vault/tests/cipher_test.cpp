/*
 * Seals plaintexts into envelopes and opens them again, checking sizes, error texts and the
 * failures that follow when an envelope, passphrase or parameter changes. The fixture puts cheap
 * derivation parameters in force around its tests, while the last test runs without it at full
 * cost. A key derived ahead is state carried from one call to the next, so the tests about it
 * depend on the order: derive, then one open or seal that may take the key, then another that must
 * manage without it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/cheap_kdf.hpp"
#include "vault/base64.hpp"
#include "vault/seam.hpp"
#include "vault/vault.hpp"

namespace {

using vault_test::CHEAP;
using vault_test::STRONG;

class Cipher : public ::testing::Test {
protected:
    // A member, so that the override covers the whole test body and ends with the fixture. Seals
    // made meanwhile cost 64 KiB, one pass and one lane.
    vault::seam::ScopedSealParams cheap{CHEAP};
};

// Changes the decoded bytes and encodes them again, so the text stays valid base64 and the damage
// reaches the cipher instead of stopping at the decoder. The offset must lie inside the decoded
// data.
std::string flip_one_byte(const std::string& b64, std::size_t at) {
    auto raw = vault::base64::decode(b64).value();
    raw[at] = static_cast<char>(raw[at] ^ 0x01);
    return vault::base64::encode(raw);
}

TEST_F(Cipher, SealThenOpenGivesThePlaintextBack) {
    const std::string plain = R"({"schema_version":4,"providers":{}})";
    auto env = vault::seal(plain, STRONG);
    ASSERT_TRUE(env) << env.error().message();
    EXPECT_EQ(env->schema_version, 1u);
    EXPECT_EQ(env->kdf, "argon2id");
    // Base64 turns each started group of 3 bytes into 4 characters: a 16-byte salt gives 6 groups,
    // 24 characters, and a 12-byte nonce gives 4 groups, 16 characters.
    EXPECT_EQ(env->salt_b64.size(), 24u);
    EXPECT_EQ(env->nonce_b64.size(), 16u);
    // The ciphertext proper is as long as the plaintext; the other 16 bytes are the authentication
    // tag.
    EXPECT_EQ(vault::base64::decode(env->ciphertext_b64)->size(), plain.size() + 16);
    auto opened = vault::open(*env, STRONG);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->view(), plain);
}

TEST_F(Cipher, EverySealDrawsAFreshSaltAndNonce) {
    // Plaintext, passphrase and parameters are equal in both seals, so a difference can come only
    // from the salt and nonce drawn.
    auto a = vault::seal("same", STRONG).value();
    auto b = vault::seal("same", STRONG).value();
    EXPECT_NE(a.salt_b64, b.salt_b64);
    EXPECT_NE(a.nonce_b64, b.nonce_b64);
    EXPECT_NE(a.ciphertext_b64, b.ciphertext_b64);
    EXPECT_EQ(vault::open(a, STRONG)->view(), "same");
    EXPECT_EQ(vault::open(b, STRONG)->view(), "same");
}

TEST_F(Cipher, EmptyPlaintextSealsToTheTagAlone) {
    auto env = vault::seal("", STRONG).value();
    EXPECT_EQ(vault::base64::decode(env.ciphertext_b64)->size(), 16u);
    EXPECT_EQ(vault::open(env, STRONG)->view(), "");
}

// One way to damage an envelope and the exact text that opening it must give. The lambdas in the
// table capture nothing, which lets them convert to the plain function pointer.
struct Tamper {
    const char* name;
    void (*apply)(vault::Envelope&);
    const char* message;
};

// Lives at namespace scope because the case table keeps c_str() pointers into it.
const std::string AUTH = "authentication failed \u2014 wrong passphrase or corrupted vault";

TEST_F(Cipher, DamagedOrForeignEnvelopesFailWithTheirTexts) {
    // The plaintext is 9 bytes, so the sealed data is 25: offset 3 falls in the ciphertext proper
    // and offset 20 in the tag, which fills 9 to 24. The schema row also ruins the salt, so its
    // text shows that the version is judged before the salt is decoded. Cutting the salt to 22
    // characters removes just its two padding signs.
    const Tamper cases[] = {
        {"ciphertext byte", [](vault::Envelope& e) { e.ciphertext_b64 = flip_one_byte(e.ciphertext_b64, 3); }, AUTH.c_str()},
        {"tag byte", [](vault::Envelope& e) { e.ciphertext_b64 = flip_one_byte(e.ciphertext_b64, 20); }, AUTH.c_str()},
        {"salt byte", [](vault::Envelope& e) { e.salt_b64 = flip_one_byte(e.salt_b64, 0); }, AUTH.c_str()},
        {"nonce byte", [](vault::Envelope& e) { e.nonce_b64 = flip_one_byte(e.nonce_b64, 11); }, AUTH.c_str()},
        {"parameters", [](vault::Envelope& e) { e.kdf_params.iterations = 2; }, AUTH.c_str()},
        {"ciphertext shorter than the tag", [](vault::Envelope& e) { e.ciphertext_b64 = vault::base64::encode("short"); }, AUTH.c_str()},
        {"schema 2", [](vault::Envelope& e) { e.schema_version = 2; e.salt_b64 = "!"; }, "vault format unsupported: schema_version=2"},
        {"unpadded salt", [](vault::Envelope& e) { e.salt_b64.resize(22); }, "base64 decode error: Invalid padding"},
        {"symbol outside the alphabet", [](vault::Envelope& e) { e.nonce_b64[4] = '!'; }, "base64 decode error: Invalid symbol 33, offset 4."},
        {"white space", [](vault::Envelope& e) { e.ciphertext_b64.insert(4, "\n"); }, "base64 decode error: Invalid symbol 10, offset 4."},
        {"nonce of 6 bytes", [](vault::Envelope& e) { e.nonce_b64 = vault::base64::encode("123456"); }, "cipher error: nonce must be 12 bytes, got 6"},
        {"salt of 4 bytes", [](vault::Envelope& e) { e.salt_b64 = vault::base64::encode("1234"); }, "kdf error: argon2 hash: salt is too short"},
    };
    const auto sealed = vault::seal(R"({"k":"v"})", STRONG).value();
    for (const auto& c : cases) {
        // Each row damages a fresh copy; otherwise the faults would pile up and an earlier one
        // could hide the row's own.
        auto env = sealed;
        c.apply(env);
        auto r = vault::open(env, STRONG);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
}

TEST_F(Cipher, WrongPassphraseIsAnAuthenticationFailure) {
    auto env = vault::seal("x", STRONG).value();
    auto r = vault::open(env, vault_test::OTHER_STRONG);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), vault::VaultError::Kind::AuthenticationFailed);
    // The same text as for a damaged envelope: a failed tag check cannot tell a wrong key from
    // changed data.
    EXPECT_EQ(r.error().message(), AUTH);
}

TEST_F(Cipher, KdfNameIsNotConsultedAndStoredParametersAreUsed) {
    auto env = vault::seal("payload", STRONG).value();
    // Only the name changes, so an open that picked its derivation by this field would fail here.
    env.kdf = "scrypt";
    EXPECT_EQ(vault::open(env, STRONG)->view(), "payload");
    {
        // Takes the place of the fixture's parameters for this block; the seal writes the values
        // it used into the envelope.
        vault::seam::ScopedSealParams other{{128, 2, 2}};
        auto env2 = vault::seal("payload", STRONG).value();
        EXPECT_EQ(env2.kdf_params, (vault::KdfParams{128, 2, 2}));
        EXPECT_EQ(vault::open(env2, STRONG)->view(), "payload");
    }
}

// The key derived ahead serves only an open of the same passphrase, salt and parameters: taken for
// another, it would open what it must not (or fail what it must open).
TEST_F(Cipher, AKeyDerivedAheadOpensOnlyWhatItWasDerivedFor) {
    const auto env = vault::seal("payload", STRONG).value();
    const auto other_salt = vault::seal("other", STRONG).value();
    auto other_params = env;
    // The data was sealed under {64, 1, 1}, so a key derived from these values cannot open it.
    // Success would mean that the held key was used without comparing parameters.
    other_params.kdf_params = {128, 2, 2};
    struct Case {
        const char* name;
        // A reference, so the envelopes above must outlive the table.
        const vault::Envelope& opened;
        std::string_view passphrase;
        std::optional<std::string> plain;  // nothing: authentication fails
    } cases[] = {
        {"the same envelope and passphrase", env, STRONG, "payload"},
        {"another passphrase", env, vault_test::OTHER_STRONG, std::nullopt},
        {"another salt", other_salt, STRONG, "other"},
        {"other parameters", other_params, STRONG, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Derived anew for each row, and from env and STRONG whatever the row then opens, so a row
        // differs from the held key in at most one input.
        vault::derive_ahead(env, STRONG);
        auto r = vault::open(c.opened, c.passphrase);
        if (c.plain) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(r->view(), *c.plain);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind(), vault::VaultError::Kind::AuthenticationFailed);
        }
        // The held key was for that open only; the next derives its own.
        EXPECT_EQ(vault::open(env, STRONG)->view(), "payload");
    }
}

// The key derived ahead for a seal serves only a seal of the same passphrase and parameters, once: taken
// by another, the envelope would not open under its own passphrase or would name parameters its key was
// not derived with; taken twice, two envelopes would share a salt and key.
TEST_F(Cipher, AKeyDerivedAheadForASealServesOnlyTheSealItWasDerivedFor) {
    const vault::KdfParams other{128, 2, 2};
    struct Case {
        const char* name;
        std::string_view passphrase;
        bool other_params;
    } cases[] = {
        {"the same passphrase and parameters", STRONG, false},
        {"another passphrase", vault_test::OTHER_STRONG, false},
        {"other parameters", STRONG, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vault::derive_seal_ahead(STRONG);
        // Set after the derivation on purpose: the held key belongs to CHEAP while the seal asks
        // for other. The optional keeps the override in force until the end of the iteration, so
        // the second seal runs under it too.
        std::optional<vault::seam::ScopedSealParams> changed;
        if (c.other_params) changed.emplace(other);
        const auto env = vault::seal("payload", c.passphrase).value();
        EXPECT_EQ(env.kdf_params, c.other_params ? other : CHEAP);
        EXPECT_EQ(vault::open(env, c.passphrase)->view(), "payload");
        // Had the seal taken the key held for STRONG, STRONG would open this envelope.
        if (c.passphrase != STRONG) {
            EXPECT_FALSE(vault::open(env, STRONG));
        }
        // The next seal derives its own: a salt of its own.
        const auto next = vault::seal("payload", c.passphrase).value();
        EXPECT_NE(next.salt_b64, env.salt_b64);
        EXPECT_EQ(vault::open(next, c.passphrase)->view(), "payload");
    }
}

// Stands outside the fixture, so no override applies and the envelope must record 65536 KiB, three
// passes and four lanes.
TEST(CipherFullCost, SealUsesTheFixedParametersAndOpens) {
    auto env = vault::seal("full", STRONG);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->kdf_params, (vault::KdfParams{65536, 3, 4}));
    EXPECT_EQ(vault::open(*env, STRONG)->view(), "full");
}

}  // namespace
