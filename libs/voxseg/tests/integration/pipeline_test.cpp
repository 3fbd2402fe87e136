/*
 * Builds whole pipelines from generated model files and checks both which error a build reports
 * and what a run returns. config_for turns a model directory into a CPU configuration, and
 * PldaModelDir adds the parameter files that a successful build also reads. The tests own their
 * directories, so they can delete or replace files between builds. The run tests go from audio too
 * short for a window to synthetic tones whose turns are known in advance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "generated_models.hpp"
#include "testing/log_lines.hpp"
#include "voxseg/pipeline/pipeline.hpp"

namespace {

using voxseg_test::ModelDir;
namespace gen = voxseg_test::gen;
using voxseg::pipeline::Pipeline;

voxseg::PipelineConfig config_for(const ModelDir& d) {
    return {d.segmentation(), d.embedding(), d.dir.path(), std::nullopt, voxseg::ExecutionProvider::Cpu};
}

struct PldaModelDir : ModelDir {
    explicit PldaModelDir(const std::vector<std::string>& extras) : ModelDir(extras) {
        // Reported with EXPECT because the ASSERT macros return from the enclosing function, which
        // does not compile in a constructor.
        auto w = gen::write_plda_files(dir.path());
        EXPECT_TRUE(w.has_value()) << (w ? "" : w.error());
    }
};

TEST(PipelineBuild, RefusesOtherProvidersBeforeOpeningAnyFile) {
    for (auto [provider, feature] : {std::pair{voxseg::ExecutionProvider::CoreMlFast, "coreml"},
                                     std::pair{voxseg::ExecutionProvider::CudaFast, "cuda"}}) {
        // The paths do not exist, so a build that opened a file first would fail with another
        // error kind.
        voxseg::PipelineConfig c{"/nonexistent/seg.onnx", "/nonexistent/emb.onnx", "/nonexistent", std::nullopt, provider};
        auto p = Pipeline::create(c);
        ASSERT_FALSE(p.has_value());
        EXPECT_EQ(p.error().kind, voxseg::Error::Kind::ProviderUnavailable);
        EXPECT_NE(p.error().message().find(std::string("`") + feature + "`"), std::string::npos) << p.error().message();
    }
}

TEST(PipelineBuild, DefaultsAndPldaErrors) {
    PldaModelDir d({});
    auto p = Pipeline::create(config_for(d));
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_EQ(p->default_options(), voxseg::RunOptions{});
    EXPECT_EQ(p->plda().psi().size(), 128u);

    voxseg::RunOptions custom;
    custom.ahc_threshold = 0.3f;
    auto c = config_for(d);
    c.run_options = custom;
    auto q = Pipeline::create(c);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->default_options(), custom);

    // PLDA parameters for embeddings of another width cannot project these.
    testing_support::TempDir narrow;
    // plda_mean1.npy and plda_lda.npy are left out because their shapes depend on the embedding
    // width. The copy has to come before plda_psi.npy is removed below.
    for (const char* name : {"plda_mean2.npy", "plda_mu.npy", "plda_tr.npy", "plda_psi.npy"})
        std::filesystem::copy_file(d.dir / name, narrow / name);
    // Row-major 8 x 128 with a one at column i of row i, so row 2 has it at index 258. With a mean
    // of 8 values the six files agree among themselves, which leaves the width of the embeddings,
    // 256, as the mismatch.
    std::vector<double> eye(8 * 128, 0.0);
    for (std::size_t i = 0; i < 8; ++i) eye[i * 128 + i] = 1.0;
    ASSERT_TRUE(gen::write_npy(narrow / "plda_mean1.npy", {8}, std::vector<double>(8, 0.0)).has_value());
    ASSERT_TRUE(gen::write_npy(narrow / "plda_lda.npy", {8, 128}, eye).has_value());
    c = config_for(d);
    c.plda_dir = narrow.path();
    auto other_width = Pipeline::create(c);
    ASSERT_FALSE(other_width.has_value());
    EXPECT_EQ(other_width.error().kind, voxseg::Error::Kind::Plda);
    EXPECT_EQ(other_width.error().message(), "plda_mean1.npy holds 8 values; the embeddings have 256");

    std::filesystem::remove(d.dir / "plda_psi.npy");
    auto missing = Pipeline::create(config_for(d));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, voxseg::Error::Kind::Plda);
    EXPECT_EQ(missing.error().message(), (d.dir / "plda_psi.npy").string() + ": No such file or directory");

    // Missing embedding model: the runtime's missing-file text, as a Model error.
    std::filesystem::remove(d.embedding());
    // plda_psi.npy is still missing too, so getting the Model error shows that it is reported
    // ahead of the PLDA one.
    auto no_model = Pipeline::create(config_for(d));
    ASSERT_FALSE(no_model.has_value());
    EXPECT_EQ(no_model.error().kind, voxseg::Error::Kind::Model);
    EXPECT_EQ(no_model.error().message(), "File at `" + d.embedding().string() + "` does not exist");
}

TEST(PipelineRun, EmptyAndShortRecordingsGiveTheEmptyResult) {
    PldaModelDir d({});
    auto p = Pipeline::create(config_for(d));
    ASSERT_TRUE(p.has_value()) << p.error().message();
    // A window takes 160000 samples, so 159999 is the longest recording that gives none: 159999 /
    // 16000 = 9.9999375 s in the log line.
    for (std::size_t n : {0u, 159999u}) {
        testing_support::LogLines log(logging::Level::Trace);
        auto r = p->run(std::vector<float>(n, 0.1f), "session", {});
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_TRUE(r->speaker_count.empty());
        EXPECT_TRUE(r->segments.empty());
        EXPECT_EQ(r->hard_clusters.data.size(), 0u);
        EXPECT_EQ(r->activations.data.size(), 0u);
        EXPECT_TRUE(log.matching("Post-inference complete").empty());
        const auto done = log.matching("TRACE voxseg::pipeline Pipeline complete file_id=session inference_ms=");
        ASSERT_EQ(done.size(), 1u);
        EXPECT_TRUE(done[0].ends_with(n == 0 ? " audio_secs=0" : " audio_secs=9.9999375")) << done[0];
    }
}

// The true turns of tone_turns(seconds, turn): tone i % 3 from i x turn.
TEST(PipelineRun, ThreeTonesInTurnsGiveThreeSpeakersOnTheirTurns) {
    PldaModelDir d({"b32", "split", "tail-b64"});
    auto p = Pipeline::create(config_for(d));
    ASSERT_TRUE(p.has_value()) << p.error().message();
    // 180 / 7 is about 25.7, so there are 26 turns and the last one is cut short, from 175 s to
    // 180 s.
    constexpr double seconds = 180.0, turn = 7.0;
    const auto samples = gen::tone_turns(seconds, turn);
    testing_support::LogLines log;
    auto r = p->run(samples, "first", {});
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(log.matching("Post-inference complete post_inference_ms=").size(), 1u);
    ASSERT_EQ(r->activations.cols, 3u);
    ASSERT_FALSE(r->segments.empty());

    std::map<std::string, int> tone_of;  // each speaker label belongs to one tone
    std::size_t covered_turns = 0;
    for (const auto& s : r->segments) {
        // The midpoint picks the turn because a start may lie up to 0.2 s early: a segment from
        // 6.9 to 14.0 has its middle at 10.45 and gives turn 1, while its start would give turn 0.
        const double mid = (s.start + s.end) / 2;
        const auto index = static_cast<int>(mid / turn);
        const int tone = index % 3;
        // The first segment of a label fixes its tone; emplace leaves that entry alone later, so a
        // label reused for another tone fails the check.
        auto [it, fresh] = tone_of.emplace(s.speaker, tone);
        EXPECT_EQ(it->second, tone) << s.speaker << " at " << s.start;
        const double true_start = index * turn, true_end = std::min(seconds, (index + 1) * turn);
        EXPECT_NEAR(s.start, true_start, 0.2) << s.speaker;
        EXPECT_NEAR(s.end, true_end, 0.2) << s.speaker;
        ++covered_turns;
    }
    EXPECT_EQ(tone_of.size(), 3u);
    EXPECT_EQ(covered_turns, static_cast<std::size_t>(std::ceil(seconds / turn)));

    // The same pipeline and samples with another file id: exact equality fails if the first run
    // leaves state behind that alters the second.
    auto again = p->run(samples, "second", {});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->segments, r->segments);
    EXPECT_EQ(again->hard_clusters.data, r->hard_clusters.data);
    EXPECT_EQ(again->activations.data, r->activations.data);
    EXPECT_EQ(again->speaker_count, r->speaker_count);
}

}  // namespace
