/*
 * Checks how Bluetooth codec preferences are stored and looked up per machine, using real files in
 * a temporary profile directory. The tests put a file in place or let the store create it, call
 * the store and the lookups, and compare the answers and the JSON left behind. A handler on the
 * file store's seam counts reads and writes or makes a step fail, which shows when a call leaves
 * the disk alone.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>

#include "app_core/bt_prefs.hpp"
#include "app_core/machine.hpp"
#include "support/log_capture.hpp"
#include "syncsafe/seam.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
namespace bt = app_core::bt_prefs;
using syncsafe::seam::Step;
using testing_support::read_file;

namespace {

// Counts reads and writes of the preference file through the file store's seam.
struct FileTouches {
    int reads = 0, writes = 0;
    // Declared after the counters it changes, so they are set up before the handler can run and
    // outlive it. The handler holds this object's address, so the object must stay where it was
    // built. The prefix also matches the temporary copy, whose name is the same with .tmp added.
    syncsafe::seam::Scoped seam{[this](Step step, const fs::path& p) {
        if (p.filename().string().starts_with("bt_codec_prefs.")) {
            if (step == Step::Read) ++reads;
            if (step == Step::Write) ++writes;
        }
        // Zero lets the step go ahead; an errno value, as in the failed write test below, makes it
        // fail.
        return 0;
    }};
};

class BtPrefs : public ::testing::Test {
protected:
    testing_support::TempDir profile;
    fs::path file = profile / ("bt_codec_prefs." + app_core::machine::machine_key() + ".json");
    nlohmann::json stored() const { return nlohmann::json::parse(read_file(file)); }
};

TEST_F(BtPrefs, TheFileIsNamedAfterThisMachine) {
    EXPECT_EQ(bt::prefs_path(profile.path()), file);
    EXPECT_EQ(bt::prefs_path("/p", "Room_4_s_Laptop"), fs::path("/p/bt_codec_prefs.Room_4_s_Laptop.json"));
}

TEST_F(BtPrefs, StoringKeepsEveryDeviceAlreadyInTheFile) {
    profile.write(file.filename().string(), R"({"11_22_33_44_55_66":"msbc"})");
    bt::set_cvsd_preference(profile.path(), "AA_BB_CC_DD_EE_FF");
    EXPECT_EQ(stored(), nlohmann::json::parse(R"({"11_22_33_44_55_66":"msbc","AA_BB_CC_DD_EE_FF":"cvsd"})"));
    EXPECT_NE(read_file(file).find("\n  \""), std::string::npos);  // indented by two spaces
    EXPECT_TRUE(bt::prefers_cvsd(profile.path(), "AA_BB_CC_DD_EE_FF"));
    EXPECT_FALSE(bt::prefers_cvsd(profile.path(), "11_22_33_44_55_66"));
}

TEST_F(BtPrefs, StoringAgainWritesNothing) {
    bt::set_cvsd_preference(profile.path(), "AA_BB_CC_DD_EE_FF");
    // Installed after the first store, so that store's write is not counted.
    FileTouches touches;
    bt::set_cvsd_preference(profile.path(), "AA_BB_CC_DD_EE_FF");
    EXPECT_EQ(touches.writes, 0);
}

TEST_F(BtPrefs, OnlyLowerCaseCvsdCountsAndUpperCaseIsRewritten) {
    profile.write(file.filename().string(), R"({"AA_BB_CC_DD_EE_FF":"CVSD"})");
    EXPECT_FALSE(bt::prefers_cvsd(profile.path(), "AA_BB_CC_DD_EE_FF"));
    FileTouches touches;
    bt::set_cvsd_preference(profile.path(), "AA_BB_CC_DD_EE_FF");
    EXPECT_EQ(touches.writes, 1);
    EXPECT_EQ(stored(), nlohmann::json::parse(R"({"AA_BB_CC_DD_EE_FF":"cvsd"})"));
}

TEST_F(BtPrefs, AMissingOrDamagedFileHoldsNoPreference) {
    EXPECT_FALSE(bt::prefers_cvsd(profile.path(), "AA_BB_CC_DD_EE_FF"));
    // One bad entry spoils the whole file: in the second text the number under X also costs the
    // valid cvsd entry beside it.
    for (const char* text : {"not json", R"({"AA_BB_CC_DD_EE_FF":"cvsd","X":1})", R"(["AA_BB_CC_DD_EE_FF"])",
                             R"({"AA_BB_CC_DD_EE_FF":"cvsd"} trailing)"}) {
        SCOPED_TRACE(text);
        profile.write(file.filename().string(), text);
        EXPECT_TRUE(bt::load(profile.path()).empty());
        EXPECT_FALSE(bt::prefers_cvsd(profile.path(), "AA_BB_CC_DD_EE_FF"));
    }
    // The next store starts the file afresh.
    bt::set_cvsd_preference(profile.path(), "11_22_33_44_55_66");
    EXPECT_EQ(stored(), nlohmann::json::parse(R"({"11_22_33_44_55_66":"cvsd"})"));
}

TEST_F(BtPrefs, AnotherMachinesFileIsNotSeen) {
    profile.write(bt::prefs_path(profile.path(), "other-host").filename().string(), R"({"AA_BB_CC_DD_EE_FF":"cvsd"})");
    EXPECT_FALSE(bt::prefers_cvsd(profile.path(), "AA_BB_CC_DD_EE_FF"));
    bt::set_cvsd_preference(profile.path(), "11_22_33_44_55_66");
    EXPECT_EQ(nlohmann::json::parse(read_file(bt::prefs_path(profile.path(), "other-host"))),
              nlohmann::json::parse(R"({"AA_BB_CC_DD_EE_FF":"cvsd"})"));
}

TEST_F(BtPrefs, EndpointsAreLookedUpByTheirCardKey) {
    bt::set_cvsd_preference(profile.path(), "AA_BB_CC_DD_EE_FF");
    // The key is cut out of the endpoint name, put in upper case and joined with underscores:
    // aa:bb:cc:dd:ee:ff becomes AA_BB_CC_DD_EE_FF.
    EXPECT_TRUE(bt::prefers_cvsd_for_endpoint(profile.path(), "bluez_input.aa:bb:cc:dd:ee:ff.0"));
    EXPECT_TRUE(bt::prefers_cvsd_for_endpoint(profile.path(), "bluez_output.AA_BB_CC_DD_EE_FF.1"));
    EXPECT_FALSE(bt::prefers_cvsd_for_endpoint(profile.path(), "bluez_input.11:22:33:44:55:66"));
    FileTouches touches;
    // A name with no card key in it is answered without opening the file.
    EXPECT_FALSE(bt::prefers_cvsd_for_endpoint(profile.path(), "alsa_input.pci-0000_00_1f.3.analog-stereo"));
    EXPECT_EQ(touches.reads, 0);
}

TEST_F(BtPrefs, AFailedWriteIsLoggedAndTheFileStays) {
    profile.write(file.filename().string(), R"({"11_22_33_44_55_66":"cvsd"})");
    app_core_test::LogCapture log;
    // Fails the step that would move the temporary file over the old one.
    syncsafe::seam::Scoped fault([](Step step, const fs::path&) { return step == Step::Rename ? EIO : 0; });
    bt::set_cvsd_preference(profile.path(), "AA_BB_CC_DD_EE_FF");
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("WARN app_core::bt_prefs bt prefs: write failed: ") + std::strerror(EIO)});
    // Compared as raw text, because a rewrite by the store would have indented it.
    EXPECT_EQ(read_file(file), R"({"11_22_33_44_55_66":"cvsd"})");
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

}  // namespace
