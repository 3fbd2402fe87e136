#pragma once
// A small builder of ONNX graphs for tests: float inputs and outputs with names and shapes,
// initializers, nodes with attributes, written to a .onnx file. Tests generate every model they run.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace testing_support::onnx {

using Shape = std::vector<std::int64_t>;

enum class Element { Float, Int64, Int32 };

struct Attribute {
    std::string name;
    std::variant<std::int64_t, float, std::vector<std::int64_t>, std::vector<float>, std::string> value;
};

class GraphBuilder {
public:
    explicit GraphBuilder(std::string name, std::int64_t opset = 17);
    ~GraphBuilder();
    GraphBuilder(GraphBuilder&&) noexcept;
    GraphBuilder& operator=(GraphBuilder&&) noexcept;

    // Graph inputs and outputs; a dimension of -1 is left symbolic.
    void input(const std::string& name, const Shape& shape, Element type = Element::Float);
    void output(const std::string& name, const Shape& shape, Element type = Element::Float);
    // Constant tensors; each returns the name to use as a node input.
    std::string initializer(const std::string& name, const Shape& shape, const std::vector<float>& values);
    std::string initializer_i64(const std::string& name, const Shape& shape, const std::vector<std::int64_t>& values);
    // Adds a node and returns the name of its (single) output: `output` when given, else a fresh name.
    std::string node(const std::string& op, const std::vector<std::string>& inputs,
                     const std::vector<Attribute>& attributes = {}, const std::string& output = {});
    // Serialises the model (through an atomic write); the error text says what failed.
    std::expected<void, std::string> write(const std::filesystem::path& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support::onnx
