#pragma once
// Internal: the recipe every session of the package is made with (the thread count varies).
#include <filesystem>

#include "onnxrt/onnxrt.hpp"

namespace voxseg::inference::embedding {

// One inter-op thread, memory pattern on, basic graph optimisation, the CPU arena off. A file whose
// metadata cannot be read fails with "File at `<path>` does not exist" (code NoSuchFile).
onnxrt::Result<onnxrt::Session> open_session(const std::filesystem::path& path, int intra_op_threads);

}  // namespace voxseg::inference::embedding
