/*
 * Loads directories with different sets of model files and checks which sessions open, which
 * embedding path is chosen and what a failed load reports. ModelDir writes the two required models
 * plus the extras named in its list, and a test may then add or remove files before load reads the
 * directory. Optional means that a file may be absent: one that is present must load, and the
 * sessions found decide the path.
 */
#include <gtest/gtest.h>

#include "generated_models.hpp"
#include "syncsafe/syncsafe.hpp"

namespace {

using voxseg_test::gen::ModelSpec;
using voxseg_test::gen::Net;
using voxseg_test::ModelDir;

TEST(ModelSessions, OnlyTheRequiredFilesLoadNoOptionalSession) {
    ModelDir d({});
    auto m = d.load();
    ASSERT_TRUE(m.has_value()) << m.error().message();
    const auto& s = m->embedding.sessions();
    EXPECT_FALSE(m->segmentation.has_batched());
    EXPECT_FALSE(s.primary_b64 || s.fbank || s.fbank_b32 || s.tail || s.tail_b3 || s.tail_b64 || s.multi_mask ||
                 s.multi_mask_b64);
    EXPECT_FALSE(m->embedding.has_batch_run());
    // 400 is the minimum used when no min_num_samples.txt file lies beside the model.
    EXPECT_EQ(m->embedding.min_num_samples(), 400u);
    EXPECT_EQ(m->embedding.embedding_path(), voxseg::inference::embedding::EmbeddingPath::Masked);
}

TEST(ModelSessions, MissingRequiredFilesNameThePath) {
    ModelDir d({});
    std::filesystem::remove(d.segmentation());
    auto m = d.load();
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().kind, voxseg::Error::Kind::Model);
    EXPECT_EQ(m.error().ort.code, static_cast<int>(onnxrt::Code::NoSuchFile));
    EXPECT_EQ(m.error().message(), "File at `" + d.segmentation().string() + "` does not exist");

    // The fbank and a multi-mask tail choose the split set, which then needs the single tail.
    ModelDir split({"multimask"});
    // A multi-mask file alone loads without trouble, so the fbank added here is what turns the
    // absent tail into an error.
    ASSERT_TRUE(voxseg_test::gen::write_model(split.dir / "wespeaker-fbank.onnx", {Net::Fbank, 1}).has_value());
    auto e = split.load();
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message(),
              "File at `" + (split.dir / "wespeaker-voxceleb-resnet34-tail.onnx").string() + "` does not exist");
}

TEST(ModelSessions, ProvidersOtherThanCpuAreRefusedBeforeAnyFileIsRead) {
    ModelDir d({});
    // With the file gone, a load that read it first would report Model instead of
    // ProviderUnavailable.
    std::filesystem::remove(d.segmentation());
    auto m = voxseg::inference::load_models(d.segmentation(), d.embedding(), voxseg::ExecutionProvider::CudaFast);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().kind, voxseg::Error::Kind::ProviderUnavailable);
    EXPECT_EQ(m.error().message(), "cuda-fast execution provider requires the `cuda` build feature");
}

TEST(ModelSessions, OptionalSessionsFollowTheFilesPresent) {
    ModelDir multi_only({"multimask"});
    auto a = multi_only.load();
    ASSERT_TRUE(a.has_value()) << a.error().message();
    EXPECT_TRUE(a->embedding.sessions().multi_mask.has_value());
    EXPECT_FALSE(a->embedding.sessions().fbank || a->embedding.sessions().tail);

    ModelDir all({"b32", "b64", "split", "tail-b3", "tail-b64", "multimask", "multimask-b64"});
    // The reader has to tolerate the space and the newline around 640, and the value replaces the
    // 400 used without this file.
    ASSERT_TRUE(syncsafe::write_atomic(all.dir / "wespeaker-voxceleb-resnet34.min_num_samples.txt", " 640\n").has_value());
    auto b = all.load();
    ASSERT_TRUE(b.has_value()) << b.error().message();
    const auto& s = b->embedding.sessions();
    EXPECT_TRUE(b->segmentation.has_batched());
    EXPECT_TRUE(s.primary_b64 && s.fbank && s.tail && s.tail_b3 && s.tail_b64 && s.multi_mask && s.multi_mask_b64);
    EXPECT_TRUE(b->embedding.has_batch_run());
    EXPECT_EQ(b->embedding.min_num_samples(), 640u);
    // The multi-mask tail wins over a complete split set.
    EXPECT_EQ(b->embedding.embedding_path(), voxseg::inference::embedding::EmbeddingPath::MultiMask);

    // The split path also needs the tail-b64 file: with the split files alone the load succeeds,
    // but Masked is still chosen.
    ModelDir no_b64({"split"});
    auto c = no_b64.load();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->embedding.embedding_path(), voxseg::inference::embedding::EmbeddingPath::Masked);
    ModelDir split({"split", "tail-b64"});
    auto e = split.load();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->embedding.embedding_path(), voxseg::inference::embedding::EmbeddingPath::Split);
}

TEST(ModelSessions, AnOptionalFileThatFailsToLoadStopsTheBuild) {
    ModelDir d({});
    // The load is attempted because the file exists, and its failure is returned rather than
    // treated as an absent session.
    ASSERT_TRUE(syncsafe::write_atomic(d.dir / "wespeaker-voxceleb-resnet34-b64.onnx", "not a model").has_value());
    auto m = d.load();
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().kind, voxseg::Error::Kind::Model);
}

}  // namespace
