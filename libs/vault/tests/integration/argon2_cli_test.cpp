// The derived key agrees with the reference implementation's command-line tool.
#include <gtest/gtest.h>

#include <cstdio>

#include "vault/vault.hpp"

namespace {

// Gives what the command writes to standard output without trailing newlines and spaces, or an
// empty string when the pipe cannot be opened. The exit status is not looked at, so a failing tool
// shows only through its output.
std::string run(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Two lowercase digits per byte, high half first: 0x3a gives "3a".
std::string hex(const vault::DerivedKey& key) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < key.size(); ++i) {
        out.push_back(digits[key.data()[i] >> 4]);
        out.push_back(digits[key.data()[i] & 0xF]);
    }
    return out;
}

TEST(Argon2Reference, DerivedKeyEqualsTheArgon2Tool) {
    const std::string passphrase = "correct-horse-battery-staple-42";
    const std::string salt = "sixteen byte slt";
    // The tool takes memory as a power of two, so -m 16 means 65536 KiB; the costs must equal
    // SEAL_PARAMS. printf '%s' adds no newline, which would otherwise become part of the
    // passphrase.
    const std::string expected = run("printf '%s' '" + passphrase + "' | argon2 '" + salt + "' -id -t 3 -m 16 -p 4 -l 32 -r");
    ASSERT_EQ(expected.size(), 64u) << "argon2 tool output: " << expected;
    auto key = vault::derive_key(passphrase, salt, vault::SEAL_PARAMS);
    ASSERT_TRUE(key);
    EXPECT_EQ(hex(*key), expected);
}

}  // namespace
