/*
 * Checks which parameters vault::derive_key refuses, with which text, and that its result depends
 * on nothing but its inputs. Where several parameters are wrong, the order of the checks decides
 * which text is given.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "vault/vault.hpp"

namespace {

// Passphrase and salt are fixed and acceptable, so the outcome depends on the parameters alone.
std::string kdf_text(const vault::KdfParams& p) {
    auto r = vault::derive_key("passphrase", "0123456789abcdef", p);
    return r ? std::string("ok") : r.error().message();
}

TEST(DeriveKey, ParameterChecksComeInOrderWithTheirTexts) {
    struct Case {
        vault::KdfParams params;
        const char* text;
    };
    // Argon2 needs 8 KiB per lane, so 7 is too small for one lane and 15 for two, which need 16.
    // {0, 0, 0} breaks each limit and reports memory, the first one checked.
    const Case cases[] = {
        {{7, 1, 1}, "kdf error: invalid params: memory cost is too small"},
        {{15, 1, 2}, "kdf error: invalid params: memory cost is too small"},
        {{0, 0, 0}, "kdf error: invalid params: memory cost is too small"},
        {{64, 0, 1}, "kdf error: invalid params: time cost is too small"},
        {{64, 1, 0}, "kdf error: invalid params: not enough threads"},
        {{0xFFFFFFFF, 1, 1u << 24}, "kdf error: invalid params: too many threads"},
        {{64, 1, 1}, "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(kdf_text(c.params), c.text) << c.params.memory_kib << "/" << c.params.iterations;
}

// A tampered file can ask for 4 TiB, billions of passes or millions of lanes; each is refused
// before any memory is taken, so an open returns at once instead of hanging or running out.
TEST(DeriveKey, HugeStoredParametersAreRefusedAtOnce) {
    // Each row takes {65536, 3, 4} and raises one value, so the text must name that value.
    const std::pair<vault::KdfParams, const char*> cases[] = {
        {{0xFFFFFFFF, 3, 4}, "kdf error: invalid params: memory cost is too large"},
        {{65536, 0xFFFFFFFF, 4}, "kdf error: invalid params: time cost is too large"},
        {{65536, 3, 4096}, "kdf error: invalid params: too many threads"},
    };
    for (const auto& [params, text] : cases) EXPECT_EQ(kdf_text(params), text);
}

TEST(DeriveKey, SameInputsGiveTheSameKeyAndTheSaltMatters) {
    auto a = vault::derive_key("pw", "saltsaltsalt", {64, 1, 1}).value();
    auto b = vault::derive_key("pw", "saltsaltsalt", {64, 1, 1}).value();
    // Same length as the other salt, with only the last byte changed.
    auto c = vault::derive_key("pw", "saltsaltsalX", {64, 1, 1}).value();
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), 32));
    EXPECT_NE(0, std::memcmp(a.data(), c.data(), 32));
}

}  // namespace
