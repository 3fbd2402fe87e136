// Which embedding files are opened, with which session recipe, in which order.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "logging/log.hpp"
#include "session_recipe.hpp"
#include "syncsafe/syncsafe.hpp"
#include "voxseg/inference/embedding.hpp"
#include "voxseg/inference/models.hpp"

namespace voxseg::inference::embedding {
namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// The set is fixed here, so trimming does not depend on the C locale, and a negative char is
// simply not blank.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string_view path_name(EmbeddingPath path) {
    switch (path) {
        case EmbeddingPath::Masked: return "Masked";
        case EmbeddingPath::Split: return "Split";
        case EmbeddingPath::MultiMask: return "MultiMask";
    }
    // Reached only for a value outside the three named ones, such as one cast from an integer; it
    // is then reported as Masked.
    return "Masked";
}

// Takes the smaller of the logical CPU count and cap: 16 CPUs with a cap of 4 give 4, and 2 CPUs
// give 2. The cap must be positive, because a negative one would turn into a huge unsigned value
// and stop limiting.
int intra_op_threads(unsigned logical, int cap) {
    // std::thread::hardware_concurrency returns 0 when the count cannot be determined, so 0 means
    // unknown and gives one thread.
    if (logical == 0) return 1;
    return static_cast<int>(std::min<unsigned>(logical, static_cast<unsigned>(cap)));
}

// The error_code overload of status keeps denied access and the like from throwing; such a failure
// counts as no file. Whatever exists passes, a directory included.
bool model_file_exists(const std::filesystem::path& path) {
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(st);
}

onnxrt::Result<onnxrt::Session> open_session(const std::filesystem::path& path, int intra_op_threads) {
    if (!model_file_exists(path))
        return std::unexpected(onnxrt::Error{static_cast<int>(onnxrt::Code::NoSuchFile),
                                             fmt::format("File at `{}` does not exist", path.string())});
    onnxrt::SessionOptions o;
    o.intra_op_threads = intra_op_threads;
    o.inter_op_threads = 1;
    o.mem_pattern = true;
    o.optimization = onnxrt::GraphOptimization::Basic;
    o.cpu_mem_arena = false;
    return onnxrt::Session::open(path, o);
}

onnxrt::Result<onnxrt::Session> load_embedding_session(const std::filesystem::path& path, ExecutionProvider) {
    return open_session(path, 1);
}

onnxrt::Result<onnxrt::Session> load_fbank_session(const std::filesystem::path& path) {
    return open_session(path, intra_op_threads(std::thread::hardware_concurrency(), 4));
}

// Names the batch sibling next to the given file: dir/model.onnx with n = 64 gives
// dir/model-b64.onnx. Only the path is built, so the caller still has to check that the file
// exists. A name that does not end in lower-case .onnx gives nullopt.
std::optional<std::filesystem::path> batched_model_path(const std::filesystem::path& path, unsigned n) {
    const std::string name = path.filename().string();
    constexpr std::string_view ext = ".onnx";
    if (name.size() < ext.size() || !name.ends_with(ext)) return std::nullopt;
    return path.parent_path() / fmt::format("{}-b{}.onnx", name.substr(0, name.size() - ext.size()), n);
}

// Blanks at both ends and one leading plus sign are dropped; text that is then not a plain decimal
// number gives the default instead of an error. So " +400" gives 400, while "4 00", "-1" and "++4"
// give the default. A written 0 is returned as 0.
std::uint64_t parse_min_num_samples(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return DEFAULT_MIN_NUM_SAMPLES;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return DEFAULT_MIN_NUM_SAMPLES;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, because unsigned overflow would wrap silently. With a maximum
        // of 18446744073709551615, a value of 1844674407370955161 may still take the digit 5 but
        // not 6.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return DEFAULT_MIN_NUM_SAMPLES;
        value = value * 10 + digit;
    }
    return value;
}

std::uint64_t read_min_num_samples(const std::filesystem::path& model_path) {
    auto file = model_path;
    // Swaps the last extension and adds the dot itself: model.onnx becomes
    // model.min_num_samples.txt in the same directory.
    file.replace_extension("min_num_samples.txt");
    auto text = syncsafe::read_to_string(file);
    // The file is optional: failing to read it is no error for the caller.
    if (!text) return DEFAULT_MIN_NUM_SAMPLES;
    return parse_min_num_samples(*text);
}

onnxrt::Result<EmbeddingSessions> load_embedding_sessions(const std::filesystem::path& model_path,
                                                          ExecutionProvider provider) {
    const auto dir = model_path.parent_path();
    const auto fbank_file = dir / "wespeaker-fbank.onnx";
    const auto fbank_b32_file = dir / "wespeaker-fbank-b32.onnx";
    const auto tail_file = dir / "wespeaker-voxceleb-resnet34-tail.onnx";
    const auto tail_b3_file = dir / "wespeaker-voxceleb-resnet34-tail-b3.onnx";
    const auto tail_b64_file = dir / "wespeaker-voxceleb-resnet34-tail-b64.onnx";
    const auto multi_file = dir / "wespeaker-multimask-tail.onnx";
    const auto multi_b64_file = dir / "wespeaker-multimask-tail-b64.onnx";
    // Steps 2 to 6 depend on this flag, whereas the multi-mask steps 7 and 8 look only at their
    // own files.
    const bool split =
        model_file_exists(fbank_file) && (model_file_exists(tail_file) || model_file_exists(multi_file));

    // Each step is timed whether or not it loads a file; the first error ends the load.
    std::array<double, 9> ms{};
    std::optional<onnxrt::Error> failed;
    // Runs load only when wanted is true and stores the time under ms[field], so each step needs
    // its own index. After a failure the later steps return nullopt at once. A nullopt therefore
    // means either skipped or failed, and only the failed variable tells which.
    auto step = [&](std::size_t field, bool wanted, auto load) -> std::optional<onnxrt::Session> {
        if (failed) return std::nullopt;
        const auto start = Clock::now();
        std::optional<onnxrt::Session> session;
        if (wanted) {
            auto s = load();
            if (s)
                session = std::move(*s);
            else
                failed = s.error();
        }
        ms[field] = Ms(Clock::now() - start).count();
        return session;
    };
    // The returned loader owns a copy of the path but refers to provider, so it must not outlive
    // this call.
    auto embedding_file = [&](const std::filesystem::path& p) { return [&provider, p] { return load_embedding_session(p, provider); }; };
    auto fbank_loader = [](const std::filesystem::path& p) { return [p] { return load_fbank_session(p); }; };

    auto primary = step(0, true, embedding_file(model_path));
    // Leaving here also spares the file probes below, which are evaluated as arguments even when
    // step would skip the load.
    if (failed) return std::unexpected(*failed);
    const auto b64_file = batched_model_path(model_path, 64);
    // The loader argument is built even if there is no batch path, so value_or supplies a stand-by
    // path; wanted is false in that case and the loader is not called.
    auto primary_b64 = step(1, b64_file && model_file_exists(*b64_file), embedding_file(b64_file.value_or(model_path)));
    auto fbank = step(2, split, fbank_loader(fbank_file));
    auto fbank_b32 = step(3, split && model_file_exists(fbank_b32_file), fbank_loader(fbank_b32_file));
    auto tail = step(4, split, embedding_file(tail_file));  // required once the split set is chosen
    auto tail_b3 = step(5, split && model_file_exists(tail_b3_file), embedding_file(tail_b3_file));
    auto tail_b64 = step(6, split && model_file_exists(tail_b64_file), embedding_file(tail_b64_file));
    auto multi = step(7, model_file_exists(multi_file), embedding_file(multi_file));
    auto multi_b64 = step(8, model_file_exists(multi_b64_file), embedding_file(multi_b64_file));
    // One check covers steps 1 to 8, since step keeps the first error. Past this point primary is
    // known to hold a session, which the dereference in the return needs.
    if (failed) return std::unexpected(*failed);

    // Cuts off the fraction for the log. The total is summed from the uncut values, so it can
    // exceed the sum of the printed ones: two steps of 1.6 ms print as 1 and 1, with a total of 3.
    auto whole = [](double v) { return static_cast<std::uint64_t>(v); };
    double total = 0;
    for (double v : ms) total += v;
    logging::trace("voxseg::inference::embedding::load::sessions",
                   "Embedding model init ort_single_ms={} ort_b64_ms={} split_fbank_ms={} split_fbank_b64_ms={} "
                   "split_tail_ms={} split_tail_b32_ms={} split_tail_b64_ms={} ort_multi_mask_ms={} "
                   "ort_multi_mask_b64_ms={} total_ms={}",
                   whole(ms[0]), whole(ms[1]), whole(ms[2]), whole(ms[3]), whole(ms[4]), whole(ms[5]), whole(ms[6]),
                   whole(ms[7]), whole(ms[8]), whole(total));
    // Initialised by position, so the order must follow the members of EmbeddingSessions. The
    // eight optional sessions have one type, so the compiler would not notice a swap.
    return EmbeddingSessions{std::move(*primary), std::move(primary_b64), std::move(fbank), std::move(fbank_b32),
                             std::move(tail),     std::move(tail_b3),     std::move(tail_b64), std::move(multi),
                             std::move(multi_b64)};
}

}  // namespace voxseg::inference::embedding

namespace voxseg::inference {

std::expected<Models, Error> load_models(const std::filesystem::path& segmentation_model,
                                         const std::filesystem::path& embedding_model, ExecutionProvider provider) {
    // Comes before the loads, so an unavailable provider is reported as such and not as a model
    // error.
    if (provider_feature(provider)) return std::unexpected(Error::provider_unavailable(provider));
    auto seg = segmentation::SegmentationModel::load(segmentation_model, provider);
    if (!seg) return std::unexpected(Error::model(seg.error()));
    auto sessions = embedding::load_embedding_sessions(embedding_model, provider);
    if (!sessions) return std::unexpected(Error::model(sessions.error()));
    // The sessions are moved into the model, so the local variable must not be used after this.
    auto emb = embedding::EmbeddingModel::create(std::move(*sessions), embedding_model, provider);
    if (!emb) return std::unexpected(Error::model(emb.error()));
    return Models{std::move(*seg), std::move(*emb)};
}

}  // namespace voxseg::inference
