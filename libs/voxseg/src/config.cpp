/*
 * Turns provider and error values into text for users. The two provider lookups are separate
 * because a provider's own name can differ from the build feature that enables it, and the error
 * message combines both.
 */
#include "voxseg/config.hpp"

#include <fmt/format.h>

namespace voxseg {

std::string_view provider_name(ExecutionProvider provider) {
    switch (provider) {
        case ExecutionProvider::Cpu: return "cpu";
        case ExecutionProvider::CoreMl: return "coreml";
        case ExecutionProvider::CoreMlFast: return "coreml-fast";
        case ExecutionProvider::Cuda: return "cuda";
        case ExecutionProvider::CudaFast: return "cuda-fast";
        case ExecutionProvider::MiGraphX: return "migraphx";
    }
    return "cpu";
}

std::optional<std::string_view> provider_feature(ExecutionProvider provider) {
    switch (provider) {
        case ExecutionProvider::Cpu: return std::nullopt;
        // The fast variants share the feature of their plain provider; only the names differ.
        case ExecutionProvider::CoreMl:
        case ExecutionProvider::CoreMlFast: return "coreml";
        case ExecutionProvider::Cuda:
        case ExecutionProvider::CudaFast: return "cuda";
        case ExecutionProvider::MiGraphX: return "migraphx";
    }
    return std::nullopt;
}

std::string Error::message() const {
    switch (kind) {
        case Kind::Model:
        case Kind::Ort: return ort.message;
        // For CudaFast this reads "cuda-fast execution provider requires the `cuda` build
        // feature". Cpu has no feature, so value_or supplies the text.
        case Kind::ProviderUnavailable:
            return fmt::format("{} execution provider requires the `{}` build feature", provider_name(provider),
                               provider_feature(provider).value_or("cpu"));
        case Kind::Plda: return plda;
    }
    return ort.message;
}

}  // namespace voxseg
