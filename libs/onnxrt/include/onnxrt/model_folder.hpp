#pragma once
// Where a program's own copy of a model family sits when no variable names one: models/<folder> beside
// the running executable, else in the installed layout's <exe>/../share/tamsu/models/<folder>, else the
// relative models/<folder>. Nothing of the machine the program was built on.
#include <filesystem>
#include <string_view>

namespace onnxrt {

std::filesystem::path model_folder_beside_program(std::string_view folder);
// The same from a given executable folder (tests).
std::filesystem::path model_folder_beside(const std::filesystem::path& exe_dir, std::string_view folder);

}  // namespace onnxrt
