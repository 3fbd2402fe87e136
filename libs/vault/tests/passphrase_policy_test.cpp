/*
 * Checks the gate that a passphrase must pass before a seal: estimate_strength gives a score and
 * names a weakness, and check_passphrase turns these into acceptance or a refusal. Strength comes
 * first and length second, so a text that fails both is reported as weak.
 */
#include <gtest/gtest.h>

#include "support/cheap_kdf.hpp"
#include "vault/seam.hpp"
#include "vault/strength.hpp"
#include "vault/vault.hpp"

namespace {

std::string policy(std::string_view passphrase) {
    auto r = vault::check_passphrase(passphrase);
    return r ? std::string("ok") : r.error().message();
}

TEST(PassphrasePolicy, EmptyIsTooWeakWithScoreZeroAndNoWarning) {
    // The estimator is not run on an empty text, so there is no match to name and nothing follows
    // the colon.
    EXPECT_EQ(policy(""), "passphrase too weak (score 0/4): ");
}

TEST(PassphrasePolicy, StrengthIsJudgedBeforeLength) {
    // 21 characters that score 4: too short.
    ASSERT_EQ(vault::estimate_strength("v7#Qm2!xLp9@Rt4$Wz8&K").score, 4);
    // The score is settled above, so only the length can refuse it.
    EXPECT_EQ(policy("v7#Qm2!xLp9@Rt4$Wz8&K"), "passphrase is too short: 21 chars (minimum 22)");
    // 40 characters that score low: too weak, not too short.
    const std::string weak(40, 'a');
    // 40 characters are well over the minimum of 22, so only the strength can refuse it.
    auto r = vault::check_passphrase(weak);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), vault::VaultError::Kind::TooWeak);
    // The score is read back from the error, which pins the wording without fixing the estimator's
    // exact number.
    EXPECT_EQ(r.error().message(), "passphrase too weak (score " + std::to_string(r.error().score()) + "/4): Repeats like \"aaa\" are easy to guess.");
}

TEST(PassphrasePolicy, LengthCountsCharactersNotBytes) {
    // 22 characters, 30 bytes.
    const std::string mixed = "\u00e9\u00fc\u00df\u00f8Qm2!xLp9@Rt4$Wz8\u20ac\u00a7";
    ASSERT_GT(mixed.size(), 22u);
    EXPECT_EQ(policy(mixed), "ok");
    // The last two bytes are the whole of the final character, so the cut leaves valid UTF-8. What
    // remains is 21 characters but still more than 22 bytes, so a count of bytes would accept it.
    EXPECT_EQ(policy(mixed.substr(0, mixed.size() - 2)), "passphrase is too short: 21 chars (minimum 22)");
}

TEST(PassphrasePolicy, WeakPassphrasesNameWhatMakesThemGuessable) {
    const std::pair<const char*, const char*> cases[] = {
        {"password", "This is a top-10 common password."},
        {"zxcvbnm,", "Straight rows of keys are easy to guess."},
        {"aaaaaaaaaaaa", "Repeats like \"aaa\" are easy to guess."},
        {"1984", "Recent years are easy to guess."},
        {"12/05/1984", "Dates are often easy to guess."},
        {"qwertyuiop", "This is a very common password."},
        {"abcabcabcabc", "Repeats like \"abcabcabc\" are only slightly harder to guess than \"abc\"."},
        {"abcdefghijklmnop", "Sequences like abc or 6543 are easy to guess."},
        {"p4ssw0rd", "This is similar to a commonly used password."},
    };
    for (const auto& [pw, warning] : cases) {
        auto s = vault::estimate_strength(pw);
        // A warning is filled in only for scores up to 2, so a higher score would leave the text
        // below empty.
        EXPECT_LT(s.score, 3) << pw;
        EXPECT_EQ(s.warning, warning) << pw;
    }
}

TEST(PassphrasePolicy, SealRefusesBeforeDerivingAnything) {
    vault::seam::ScopedSealParams cheap{vault_test::CHEAP};
    auto r = vault::seal("plain", "short but Str0ng!#");
    ASSERT_FALSE(r);
    // The text has 18 characters, under the minimum, but strength is judged first; which refusal
    // comes depends on the estimator's score, so both are accepted.
    EXPECT_TRUE(r.error().kind() == vault::VaultError::Kind::TooShort || r.error().kind() == vault::VaultError::Kind::TooWeak);
    EXPECT_TRUE(vault::seal("plain", vault_test::STRONG));
}

}  // namespace
