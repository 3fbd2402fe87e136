#include "siphash/siphash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "testing/siphash_reference.hpp"

namespace {

using testing_support::reference_siphash;

TEST(SipHashReference, MatchesThePublishedSipHash24Vector) {
    // Key 00..0f, message 00..0e: the reference is right before it judges the library.
    std::string fifteen;
    for (char c = 0; c < 15; ++c) fifteen.push_back(c);
    EXPECT_EQ(reference_siphash(fifteen, 2, 4, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL), 0xa129ca6149be45e5ULL);
}

TEST(SipHash13, EqualsTheReferenceAcrossBlockBoundaries) {
    // Every length up to three blocks, so each tail size and the length byte are covered; 0xFF bytes too.
    std::string message;
    for (int n = 0; n <= 24; ++n) {
        EXPECT_EQ(siphash::siphash13(message), reference_siphash(message, 1, 3)) << "length " << n;
        message.push_back(static_cast<char>(n % 3 == 0 ? 0xFF : 'a' + n));
    }
}

TEST(SipHash13, RepeatedCallsAndOtherThreadsGiveTheSameValue) {
    // Each call starts again from the keyed state: nothing of an earlier message carries over.
    const std::uint64_t first = siphash::siphash13("sub-1\xFFuid-1\xFF");
    (void)siphash::siphash13("something else entirely, longer than a block");
    EXPECT_EQ(siphash::siphash13("sub-1\xFFuid-1\xFF"), first);
    std::uint64_t on_thread = 0;
    std::thread([&] { on_thread = siphash::siphash13("sub-1\xFFuid-1\xFF"); }).join();
    EXPECT_EQ(on_thread, first);
}

}  // namespace
