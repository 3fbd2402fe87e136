/*
 * Runs download_parakeet_model against a ModelServer that hands out a generated tar.gz, and checks
 * what gets installed, what is refused and what remains on disk. The fixture redirects the archive
 * URL to that server through an environment variable and gives each model file a digest of its
 * generated contents. A test builds a member list, may alter it, publishes it and then downloads;
 * publishing serves the archive and records its digest together. A test that wants a wrong or
 * absent archive digest must therefore change the options after publishing. Refusals are checked
 * by their exact message and by listing the parakeet folder.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "providers_local/catalog.hpp"
#include "providers_local/download.hpp"
#include "support/env_var.hpp"
#include "support/model_server.hpp"
#include "support/sha256_text.hpp"
#include "support/tar_gz.hpp"
#include "syncsafe/seam.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace providers_local::download;
using providers_local::PARAKEET_FILES;
using providers_local::PARAKEET_MODEL_ID;
using providers_local_test::EnvVar;
using providers_local_test::ModelServer;
using providers_local_test::sha256_text;
using providers_local_test::TarMember;
using testing_support::TempDir;
using Kind = TarMember::Kind;

constexpr const char* ARCHIVE_PATH = "/releases/parakeet-tdt-0.6b-v2-onnx.tar.gz";
const std::string FOLDER = "parakeet-tdt-0.6b-v2/";

// The name is part of the contents, so each file has its own digest and a file unpacked under
// another's name would be noticed.
std::string contents_of(std::string_view name) { return "generated " + std::string(name) + "\n" + std::string(2000, 'p'); }

// A folder that doesn't exist gives an empty list, so a download refused before creating it and
// one that cleaned up after itself compare equal. The sort is needed because directory iteration
// has no specified order.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class ParakeetDownload : public ::testing::Test {
protected:
    ModelServer server;
    // Members are initialised in declaration order, so this must stay below the server whose URL
    // it takes, just as parakeet_dir must stay below profile.
    EnvVar address{std::string(PARAKEET_ARCHIVE_URL_ENV), server.url(ARCHIVE_PATH)};
    TempDir profile;
    fs::path parakeet_dir = profile / "models" / "parakeet";
    DownloadOptions options;

    void SetUp() override {
        for (const auto& f : PARAKEET_FILES) options.digests[std::string(f.name)] = sha256_text(contents_of(f.name));
        // The wait is replaced by a function that returns at once, so a pause between attempts
        // costs the tests no time.
        options.sleep = [](std::chrono::milliseconds) {};
    }
    // The folder entry takes index 0, which shifts the files by one: PARAKEET_FILES[i] is at
    // members[i + 1]. Tests that replace members[7] therefore change the seventh file, tokens.txt.
    static std::vector<TarMember> model_members() {
        std::vector<TarMember> members{{FOLDER, "", Kind::Directory}};
        for (const auto& f : PARAKEET_FILES) members.push_back({FOLDER + std::string(f.name), contents_of(f.name)});
        return members;
    }
    // The digest is taken from the finished archive, whatever its members hold. An altered member
    // thus passes the archive check, and a refusal must come from a later one. Calling it again
    // replaces both the served body and the digest.
    void publish(const std::vector<TarMember>& members) {
        const std::string archive = providers_local_test::make_tar_gz(members);
        options.digests[std::string(PARAKEET_ARCHIVE_NAME)] = sha256_text(archive);
        server.serve(ARCHIVE_PATH, {archive});
    }
    Result<fs::path> download() { return download_parakeet_model(PARAKEET_MODEL_ID, parakeet_dir, options); }
    // Nothing but what was there before: no archive, temporary file or unpacking folder.
    void expect_no_leftovers(const std::vector<std::string>& expected = {}) { EXPECT_EQ(listing(parakeet_dir), expected); }
};

TEST_F(ParakeetDownload, InstallsExactlyTheEightModelFiles) {
    auto members = model_members();
    members.push_back({FOLDER + "README.md", "not part of the model"});
    members.push_back({FOLDER + "extra/tokens.txt", "deeper"});
    // Shares its base name with a real model file but not its contents, so matching members by
    // base name alone could show up in the content comparison below.
    members.push_back({"other/encoder.int8.onnx", "outside the folder"});
    publish(members);
    auto done = download();
    ASSERT_TRUE(done) << done.error().whole_text();
    const fs::path model = parakeet_dir / PARAKEET_MODEL_ID;
    EXPECT_EQ(*done, model);
    std::vector<std::string> want;
    for (const auto& f : PARAKEET_FILES) want.emplace_back(f.name);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listing(model), want);
    for (const auto& f : PARAKEET_FILES) EXPECT_EQ(testing_support::read_file(model / f.name), contents_of(f.name));
    expect_no_leftovers({std::string(PARAKEET_MODEL_ID)});

    // Installed now: a second call asks nothing of the server.
    ASSERT_TRUE(download());
    EXPECT_EQ(server.requests(ARCHIVE_PATH), 1);
}

TEST_F(ParakeetDownload, AFileWithAWrongDigestLeavesNothingBehind) {
    auto members = model_members();
    members[7].data = "tampered tokens";  // tokens.txt
    // Published after the change, so the archive digest fits the altered archive. The expected
    // digest of tokens.txt still comes from SetUp, which makes the check of the unpacked file the
    // one that fails.
    publish(members);
    auto done = download();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "sha256 mismatch for tokens.txt: got " + sha256_text("tampered tokens") + ", want " +
                                        options.digests.at("tokens.txt"));
    expect_no_leftovers();
}

TEST_F(ParakeetDownload, AnArchiveWithAnotherDigestIsRefused) {
    publish(model_members());
    // Saved before the entry is replaced, since the message must report the digest of the bytes
    // that were received.
    const std::string served = options.digests.at(std::string(PARAKEET_ARCHIVE_NAME));
    options.digests[std::string(PARAKEET_ARCHIVE_NAME)] = std::string(64, '0');
    auto done = download();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message,
              "sha256 mismatch for parakeet-tdt-0.6b-v2-int8 tarball: got " + served + ", want " + std::string(64, '0'));
    expect_no_leftovers();
}

TEST_F(ParakeetDownload, MembersOutsideTheFolderExtractNothing) {
    // Another version's folder, a deeper folder and a "./" spelling. The last would name the same
    // place on disk, yet it is refused too, so member names are matched as written and not
    // normalised.
    for (const std::string prefix : std::initializer_list<const char*>{"parakeet-tdt-0.6b-v3/", "parakeet-tdt-0.6b-v2/inner/", "./parakeet-tdt-0.6b-v2/"}) {
        std::vector<TarMember> members;
        for (const auto& f : PARAKEET_FILES) members.push_back({prefix + std::string(f.name), contents_of(f.name)});
        publish(members);
        auto done = download();
        ASSERT_FALSE(done) << prefix;
        EXPECT_EQ(done.error().message, "tarball is missing encoder.int8.onnx") << prefix;
        expect_no_leftovers();
    }
}

TEST_F(ParakeetDownload, OnlyRegularFilesAreUnpacked) {
    // A separate folder, so that a write followed through the symbolic link would change a file
    // this test can read back at the end.
    TempDir outside;
    const fs::path target = outside / "victim.txt";
    outside.write("victim.txt", "keep me");
    const std::vector<TarMember> bad_members = {
        {FOLDER + "tokens.txt", "", Kind::Symlink, target.string()},
        {FOLDER + "tokens.txt", "", Kind::Hardlink, FOLDER + "model_desc.json"},
        {FOLDER + "tokens.txt", "", Kind::Directory},
        {FOLDER + "tokens.txt", "", Kind::Fifo},
    };
    // All four kinds must end in the same message and leave the folder empty, so the kind's number
    // is printed to tell which one failed.
    for (const auto& bad : bad_members) {
        auto members = model_members();
        members[7] = bad;  // tokens.txt, after the six networks
        publish(members);
        auto done = download();
        ASSERT_FALSE(done) << static_cast<int>(bad.kind);
        EXPECT_EQ(done.error().message, "unpack tokens.txt") << static_cast<int>(bad.kind);
        expect_no_leftovers();
    }
    EXPECT_EQ(testing_support::read_file(target), "keep me");
}

// A second name of an outside file, or a FIFO, planted in the fresh unpacking folder at a member's
// name just before it is written (as a watcher of the folder would) is refused, not written through.
TEST_F(ParakeetDownload, WhatIsPlantedInTheUnpackingFolderIsNotWrittenThrough) {
    TempDir outside;
    const fs::path target = outside.write("victim.txt", "keep me");
    // One publish serves both passes: the first download fails and leaves nothing installed, so
    // the second has to fetch and unpack again.
    publish(model_members());
    for (const bool hard_link : {true, false}) {
        SCOPED_TRACE(hard_link ? "hard link" : "fifo");
        bool planted = false;
        syncsafe::seam::Scoped watcher([&](syncsafe::seam::Step step, const fs::path& path) {
            // Acts once, on the first Create step for tokens.txt. The flag is asserted after the
            // download, because a refusal without the planting would prove nothing.
            if (step != syncsafe::seam::Step::Create || path.filename() != "tokens.txt" || planted) return 0;
            planted = true;
            // This overload throws on failure, and a hard link can't cross file systems, so both
            // temporary folders must be on the same one.
            if (hard_link) fs::create_hard_link(target, path);
            else EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
            return 0;
        });
        auto done = download();
        ASSERT_TRUE(planted);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message, "unpack tokens.txt");
        expect_no_leftovers();
    }
    EXPECT_EQ(testing_support::read_file(target), "keep me");
}

TEST_F(ParakeetDownload, WithoutADigestNothingIsFetched) {
    publish(model_members());
    options.digests.erase(std::string(PARAKEET_ARCHIVE_NAME));
    auto done = download();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "no published sha256 digest for parakeet-tdt-0.6b-v2-onnx.tar.gz");

    // Now the archive has a digest but its files have none, so the refusal moves on to a file. The
    // request count below covers both calls: every digest has to be known before the network is
    // used.
    options.digests.clear();
    options.digests[std::string(PARAKEET_ARCHIVE_NAME)] = std::string(64, 'b');
    done = download();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "no published sha256 digest for encoder.int8.onnx");
    EXPECT_EQ(server.requests(ARCHIVE_PATH), 0);
    expect_no_leftovers();
}

TEST_F(ParakeetDownload, AFolderPlacedByHandCountsAsInstalled) {
    options.digests.clear();
    // The files hold one byte each and the digest map is empty, so this path needs neither the
    // published digests nor the expected contents.
    for (const auto& f : PARAKEET_FILES) profile.write("models/parakeet/" + std::string(PARAKEET_MODEL_ID) + "/" + std::string(f.name), "x");
    auto done = download();
    ASSERT_TRUE(done) << done.error().whole_text();
    EXPECT_EQ(server.requests(ARCHIVE_PATH), 0);
}

TEST_F(ParakeetDownload, AFailedTransferLeavesAnOlderFolderAlone) {
    // With one file of the set present the folder doesn't count as installed, so the download goes
    // ahead and meets the 404.
    profile.write("models/parakeet/" + std::string(PARAKEET_MODEL_ID) + "/tokens.txt", "older, incomplete");
    server.serve(ARCHIVE_PATH, {"", true, {404}});
    // Nothing is published here, so the archive digest must be set by hand; without it the call
    // would stop before making a request.
    options.digests[std::string(PARAKEET_ARCHIVE_NAME)] = std::string(64, 'c');
    auto done = download();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "GET " + server.url(ARCHIVE_PATH) + " returned an error status");
    expect_no_leftovers({std::string(PARAKEET_MODEL_ID)});
    EXPECT_EQ(testing_support::read_file(parakeet_dir / PARAKEET_MODEL_ID / "tokens.txt"), "older, incomplete");
}

}  // namespace
