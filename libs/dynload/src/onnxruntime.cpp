// ONNX Runtime, opened with the first model session: its one entry point hands out the whole API.
#include <onnxruntime/onnxruntime_c_api.h>

#include "dynload/library.hpp"

namespace {

DYNLOAD_LIBRARY(onnxruntime, SONAME_ONNXRUNTIME)

}  // namespace

extern "C" const OrtApiBase* ORT_API_CALL OrtGetApiBase(void) NO_EXCEPTION {
    static const auto real = onnxruntime().function<decltype(&::OrtGetApiBase)>("OrtGetApiBase");
    return real();
}
