/*
 * Checks the cache in front of the profile's JSON files. get_or_load parses a file into a typed
 * record and answers later calls from memory while the file looks unchanged, and a successful save
 * makes the next load read again. Whether the cache was used is shown by counting reads through
 * the file store's seam, not by timing. Entries outlive a single test, so each test's path is
 * invalidated at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "app_core/file_cache.hpp"
#include "syncsafe/seam.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
namespace cache = app_core::file_cache;
using syncsafe::seam::Step;

namespace {

struct Label {
    std::string id;
    std::string name;
    bool operator==(const Label&) const = default;
};

// Stands in for a profile store such as tags.json: a schema version and a list.
struct LabelsFile {
    std::uint32_t schema_version = 1;
    std::vector<Label> labels;
    bool operator==(const LabelsFile&) const = default;
};

// Asks for the same path as a different type. Its default version is 0, so a 3 read back must have
// come from the file.
struct OtherFile {
    std::uint32_t schema_version = 0;
};

}  // namespace

// A specialization has to stand in a namespace that encloses jsonrec, so the unnamed namespace is
// closed for these and reopened below. They must also come before the first load or save that uses
// the types.
template <>
struct jsonrec::Record<Label> {
    static constexpr std::string_view name = "struct Label";
    static constexpr auto fields = std::make_tuple(field("id", &Label::id), field("name", &Label::name));
};
template <>
struct jsonrec::Record<LabelsFile> {
    static constexpr std::string_view name = "struct LabelsFile";
    static constexpr auto fields =
        std::make_tuple(field("schema_version", &LabelsFile::schema_version), field("labels", &LabelsFile::labels));
};
template <>
struct jsonrec::Record<OtherFile> {
    static constexpr std::string_view name = "struct OtherFile";
    static constexpr auto fields = std::make_tuple(field("schema_version", &OtherFile::schema_version));
};

namespace {

// Counts the file reads of one path through the file store's seam.
class ReadCounter {
public:
    // The callback holds this, so a counter must stay where it was built. path_ is declared before
    // seam_ and is therefore ready before the callback can run. Returning 0 lets the step go
    // ahead, and only reads made after construction count.
    explicit ReadCounter(fs::path path)
        : path_(std::move(path)), seam_([this](Step step, const fs::path& p) {
              if (step == Step::Read && p == path_) ++reads;
              return 0;
          }) {}
    int reads = 0;

private:
    fs::path path_;
    syncsafe::seam::Scoped seam_;
};

void set_mtime(const fs::path& p, fs::file_time_type t) { fs::last_write_time(p, t); }

class FileCache : public ::testing::Test {
protected:
    testing_support::TempDir tmp;
    fs::path path = tmp / "tags.json";
    // Drops the entry so that nothing cached under this path is left behind for a later test.
    void TearDown() override { cache::invalidate(path); }
    // ASSERT cannot be used in a function that returns a value, so a failed load is recorded by
    // EXPECT and the default record is returned.
    LabelsFile load() {
        auto r = cache::get_or_load<LabelsFile>(path, "tags.json");
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        return r.value_or(LabelsFile{});
    }
};

TEST_F(FileCache, TwoLoadsOfAnUnchangedFileReadItOnce) {
    tmp.write("tags.json", R"({"schema_version":1,"labels":[{"id":"a","name":"Alpha"}]})");
    ReadCounter counter(path);
    EXPECT_EQ(load().labels, (std::vector<Label>{{"a", "Alpha"}}));
    auto second = load();
    EXPECT_EQ(second.labels.size(), 1u);
    EXPECT_EQ(counter.reads, 1);

    second.labels.clear();  // a caller's copy is its own
    EXPECT_EQ(load().labels.size(), 1u);
    EXPECT_EQ(counter.reads, 1);
}

TEST_F(FileCache, AnOutsideRewriteIsPickedUp) {
    tmp.write("tags.json", R"({"schema_version":1,"labels":[{"id":"a","name":"Alpha"}]})");
    const auto t0 = fs::last_write_time(path);
    EXPECT_EQ(load().labels[0].name, "Alpha");
    // Same size, new modification time.
    tmp.write("tags.json", R"({"schema_version":1,"labels":[{"id":"a","name":"Omega"}]})");
    // Alpha and Omega have the same length, so the size gives nothing away. The time is moved by
    // hand because two quick writes may fall within one clock tick.
    set_mtime(path, t0 + std::chrono::seconds(5));
    EXPECT_EQ(load().labels[0].name, "Omega");
}

TEST_F(FileCache, AnOutsideRewriteWithinOneTimestampTickIsPickedUp) {
    tmp.write("tags.json", R"({"schema_version":1,"labels":[]})");
    const auto t0 = fs::last_write_time(path);
    EXPECT_TRUE(load().labels.empty());
    // Written atomically by another program (a new file renamed over the old) with the same time.
    tmp.write("tags.json.new", R"({"schema_version":1,"labels":[{"id":"b","name":"Beta"}]})");
    // The path now leads to a different file. Once the old time is put back, only the file's
    // identity and its size can still reveal the change.
    fs::rename(tmp / "tags.json.new", path);
    set_mtime(path, t0);
    EXPECT_EQ(load().labels.size(), 1u);
}

TEST_F(FileCache, OwnSaveInvalidatesEvenWhenTheTimestampIsUnchanged) {
    tmp.write("tags.json", R"({"schema_version":1,"labels":[{"id":"a","name":"Alpha"}]})");
    const auto t0 = fs::last_write_time(path);
    EXPECT_EQ(load().labels[0].name, "Alpha");
    ASSERT_TRUE(cache::save(path, LabelsFile{1, {{"a", "Gamma"}}}));
    // Built after the save, so the count covers the load alone. One read means the save dropped
    // the entry instead of filling it with the new record.
    ReadCounter counter(path);
    set_mtime(path, t0);
    EXPECT_EQ(load().labels[0].name, "Gamma");
    EXPECT_EQ(counter.reads, 1);
}

TEST_F(FileCache, AFailedSaveKeepsTheEntry) {
    tmp.write("tags.json", R"({"schema_version":1,"labels":[]})");
    load();
    {
        // EIO at the rename stops the save before the new file takes the old one's place. The
        // inner block ends the fault before the load that follows.
        syncsafe::seam::Scoped fault([](Step step, const fs::path&) { return step == Step::Rename ? EIO : 0; });
        auto r = cache::save(path, LabelsFile{1, {{"x", "X"}}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), app_core::error::ErrorKind::Io);
    }
    ReadCounter counter(path);
    EXPECT_TRUE(load().labels.empty());
    // No read at all: the file on disk is still the one that was cached, so the entry remains
    // valid.
    EXPECT_EQ(counter.reads, 0);
}

TEST_F(FileCache, AMissingFileGivesTheEmptyDefaultUntilItAppears) {
    // The default comes from the record type, hence version 1, and loading does not create the
    // file. Once the file appears, its version 2 must win over the default given earlier.
    auto empty = load();
    EXPECT_EQ(empty.schema_version, 1u);
    EXPECT_TRUE(empty.labels.empty());
    EXPECT_FALSE(fs::exists(path));
    tmp.write("tags.json", R"({"schema_version":2,"labels":[]})");
    EXPECT_EQ(load().schema_version, 2u);
}

TEST_F(FileCache, ADirectoryCountsAsAMissingFile) {
    fs::create_directories(path);
    EXPECT_EQ(load(), LabelsFile{});
}

TEST_F(FileCache, InvalidJsonIsAConfigErrorAndIsNotCached) {
    tmp.write("tags.json", "{\"schema_version\":1,\n \"labels\": [}");
    ReadCounter counter(path);
    for (int i = 0; i < 2; ++i) {
        auto r = cache::get_or_load<LabelsFile>(path, "tags.json");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), app_core::error::ErrorKind::Config);
        EXPECT_TRUE(r.error().detail().starts_with("parse tags.json: ")) << r.error().detail();
        EXPECT_NE(r.error().detail().find("line 2 column"), std::string::npos) << r.error().detail();
    }
    EXPECT_EQ(counter.reads, 2);
}

// The record type is part of what makes a hit. The stored LabelsFile cannot serve as an OtherFile,
// so each type costs one read.
TEST_F(FileCache, AnotherRecordTypeUnderTheSamePathIsAMiss) {
    tmp.write("tags.json", R"({"schema_version":3,"labels":[]})");
    ReadCounter counter(path);
    load();
    auto other = cache::get_or_load<OtherFile>(path, "tags.json");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->schema_version, 3u);
    EXPECT_EQ(counter.reads, 2);
}

TEST_F(FileCache, PathsAreComparedByComponent) {
    tmp.write("tags.json", R"({"schema_version":1,"labels":[]})");
    ReadCounter counter(path);
    load();
    // The doubled slash makes a different string but an equal path, since fs::path compares its
    // components. The entry is found and nothing is read again.
    auto same = cache::get_or_load<LabelsFile>(fs::path(tmp.path().string() + "//tags.json"), "tags.json");
    ASSERT_TRUE(same);
    EXPECT_EQ(counter.reads, 1);
}

}  // namespace

namespace {

// The real tags.json through the named loader and saver.
TEST(TagsStore, CachedLoadsOutsideRewritesAndOwnSaves) {
    testing_support::TempDir tmp;
    const fs::path profile = tmp.path();
    EXPECT_TRUE(cache::load_tags(profile)->tags.empty());
    EXPECT_FALSE(fs::exists(profile / "tags.json"));

    records::TagsFile tags;
    tags.tags.push_back({"t1", "Sales", "#FF0000", std::nullopt, std::nullopt, 1700000000, 0});
    ASSERT_TRUE(cache::save_tags(profile, tags));
    ReadCounter counter(profile / "tags.json");
    EXPECT_EQ(cache::load_tags(profile)->tags, tags.tags);
    EXPECT_EQ(cache::load_tags(profile)->tags, tags.tags);
    EXPECT_EQ(counter.reads, 1);

    tags.tags[0].name = "Renamed";
    ASSERT_TRUE(cache::save_tags(profile, tags));
    EXPECT_EQ(cache::load_tags(profile)->tags[0].name, "Renamed");
    // The same counter spans the second save, so exactly two reads also shows that saving does not
    // read the file itself.
    EXPECT_EQ(counter.reads, 2);

    tmp.write("tags.json", R"({"schema_version":1,"tags":[{"id":"t2","name":"x"}]})");
    set_mtime(profile / "tags.json", fs::last_write_time(profile / "tags.json") + std::chrono::seconds(5));
    auto broken = cache::load_tags(profile);
    ASSERT_FALSE(broken);
    // Column 50 is the closing brace of the tag object, the first point where color_hex is known
    // to be missing.
    EXPECT_EQ(broken.error().message(), "config: parse tags.json: missing field `color_hex` at line 1 column 50");
    // This test does not use the fixture, so it has to drop its entry itself.
    cache::invalidate(profile / "tags.json");
}

}  // namespace
