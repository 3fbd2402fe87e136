/*
 * Pins down how source records are built and looked up: the ids hashed from names, the keys and
 * descriptions of microphones, output monitors and the loopback pseudo-source, and the search by
 * id. Ids are derived from names, so the same name gives the same id again, and resolve_source
 * finds a record by that number alone.
 */
#include "audio_engine/sources.hpp"

#include <gtest/gtest.h>

namespace audio_engine {
namespace {

TEST(SourceIdHash, LoopbackPseudoSourceKeepsItsStoredId) {
    // The number is written out so that a change to the hash or to the name fails here, as ids
    // already stored would no longer match.
    EXPECT_EQ(source_id_hash("wasapi-loopback"), 2073731191u);
    EXPECT_EQ(loopback_source().id, 2073731191u);
}

TEST(SourceIdHash, IsDeterministicAndTakesTheTerminatorIntoAccount) {
    EXPECT_EQ(source_id_hash("alsa_input.usb"), source_id_hash("alsa_input.usb"));
    EXPECT_NE(source_id_hash("a"), source_id_hash("b"));
    EXPECT_NE(source_id_hash(""), 0u);
}

TEST(Sources, LoopbackPseudoSourceRecord) {
    auto s = loopback_source();
    EXPECT_EQ(s.key.value, "wasapi-loopback");
    EXPECT_EQ(s.node_name, "wasapi-loopback");
    EXPECT_EQ(s.description, "Default output (loopback)");
    EXPECT_EQ(s.sample_rate, 48000u);
    EXPECT_EQ(s.channels, 2);
    EXPECT_TRUE(s.is_monitor);
    EXPECT_TRUE(s.is_loopback);
}

TEST(Sources, MonitorKeyCarriesTheSuffixButTheIdHashesTheBareOutputName) {
    auto m = monitor_source("spk", "Desk speakers", 44100, 2);
    EXPECT_EQ(m.key.value, "spk.monitor");
    EXPECT_EQ(m.node_name, "spk.monitor");
    // The suffix belongs to the key and node name only. Code that looks a monitor up by id has to
    // hash "spk", not "spk.monitor".
    EXPECT_EQ(m.id, source_id_hash("spk"));
    EXPECT_NE(m.id, source_id_hash("spk.monitor"));
    EXPECT_EQ(m.description, "Monitor of Desk speakers");
    EXPECT_TRUE(m.is_monitor && m.is_loopback);

    auto mic = mic_source("usb_mic", "USB Mic", 16000, 1);
    EXPECT_EQ(mic.key.value, "usb_mic");
    EXPECT_EQ(mic.id, source_id_hash("usb_mic"));
    EXPECT_FALSE(mic.is_monitor || mic.is_loopback);
}

TEST(Sources, AnEmptyDescriptionFallsBackToTheName) {
    EXPECT_EQ(mic_source("usb_mic", "", 48000, 2).description, "usb_mic");
    EXPECT_EQ(monitor_source("spk", "", 48000, 2).description, "Monitor of spk");
}

TEST(ResolveSource, FirstMatchWinsAndAMissingIdIsSourceNotFound) {
    auto a = mic_source("a", "first", 48000, 1);
    // The copy keeps the id, so the two entries differ only in description and the result shows
    // which one was picked.
    auto b = a;
    b.description = "second";
    std::vector<SourceInfo> list{a, b, loopback_source()};
    ASSERT_TRUE(resolve_source(list, a.id));
    EXPECT_EQ(resolve_source(list, a.id)->description, "first");
    auto missing = resolve_source(list, 12345);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "source not found: id=12345");
}

}  // namespace
}  // namespace audio_engine
