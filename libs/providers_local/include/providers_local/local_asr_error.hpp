#pragma once
// The error of the local model code (loading and running the Parakeet networks). Callers only
// render it.
#include <string>
#include <system_error>
#include <variant>

#include "onnxrt/onnxrt.hpp"

namespace providers_local {

// Array-shape errors of the tensor code.
enum class ShapeErrorKind { IncompatibleShape, IncompatibleLayout, OutOfBounds };

struct LocalAsrError {
    enum class Kind { Io, Shape, ModelFilesMismatch, Ort };
    Kind kind = Kind::Ort;
    std::string text;  // Io: the I/O error's text; ModelFilesMismatch / Ort: the text
    ShapeErrorKind shape = ShapeErrorKind::IncompatibleShape;

    static LocalAsrError io(std::string text) { return {Kind::Io, std::move(text), {}}; }
    static LocalAsrError io(const std::error_code& ec) { return io(ec.message()); }
    static LocalAsrError shape_error(ShapeErrorKind kind) { return {Kind::Shape, {}, kind}; }
    static LocalAsrError mismatch(std::string text) { return {Kind::ModelFilesMismatch, std::move(text), {}}; }
    static LocalAsrError ort(std::string text) { return {Kind::Ort, std::move(text), {}}; }
    static LocalAsrError ort(const onnxrt::Error& e) { return ort(e.message); }

    // "IO error: ...", "ShapeError/...: ...", "Model files mismatch: ...", "Ort error: ...".
    std::string message() const;
};

}  // namespace providers_local
