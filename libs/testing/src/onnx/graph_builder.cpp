/*
 * Collects inputs, initializers, nodes and outputs in one protobuf ONNX model held behind impl_,
 * then serializes it to a file. Tensors are joined by name alone: initializer() and node() return
 * the name they stored, so their results can be nested as inputs of later nodes. Entries are
 * appended in call order and ONNX wants nodes sorted by dependency, so a node is added after those
 * that feed it. Names and shapes are not checked here.
 */
#include "testing/onnx/graph_builder.hpp"

#include <onnx/onnx_pb.h>

#include "syncsafe/syncsafe.hpp"

namespace testing_support::onnx {

struct GraphBuilder::Impl {
    ::onnx::ModelProto model;
    // Shared by all op types and advanced only for generated names, so these run like Conv_0,
    // MatMul_1.
    std::size_t counter = 0;
    ::onnx::GraphProto* graph() { return model.mutable_graph(); }
};

namespace {

// Float, and a value outside the cases too, falls through to FLOAT.
int elem_type(Element type) {
    switch (type) {
        case Element::Int64: return ::onnx::TensorProto::INT64;
        case Element::Int32: return ::onnx::TensorProto::INT32;
        case Element::Float: break;
    }
    return ::onnx::TensorProto::FLOAT;
}

void set_value_info(::onnx::ValueInfoProto* info, const std::string& name, const Shape& shape, Element type) {
    info->set_name(name);
    auto* tensor = info->mutable_type()->mutable_tensor_type();
    tensor->set_elem_type(elem_type(type));
    // Taken even for an empty shape, so that a scalar is recorded as rank 0 rather than as unknown
    // rank.
    auto* dims = tensor->mutable_shape();
    for (std::size_t i = 0; i < shape.size(); ++i) {
        auto* d = dims->add_dim();
        // A negative size becomes a symbol named after its axis: {1, -1} gives 1 and "d1". Tensors
        // open on the same axis thus share a symbol.
        if (shape[i] < 0)
            d->set_dim_param("d" + std::to_string(i));
        else
            d->set_dim_value(shape[i]);
    }
}

// Visitor for an attribute's variant. The type is set beside the value because readers choose the
// field by it; an empty list would otherwise carry no sign of its kind.
struct AttributeWriter {
    ::onnx::AttributeProto* a;
    void operator()(std::int64_t v) const {
        a->set_type(::onnx::AttributeProto::INT);
        a->set_i(v);
    }
    void operator()(float v) const {
        a->set_type(::onnx::AttributeProto::FLOAT);
        a->set_f(v);
    }
    void operator()(const std::vector<std::int64_t>& v) const {
        a->set_type(::onnx::AttributeProto::INTS);
        for (auto x : v) a->add_ints(x);
    }
    void operator()(const std::vector<float>& v) const {
        a->set_type(::onnx::AttributeProto::FLOATS);
        for (auto x : v) a->add_floats(x);
    }
    void operator()(const std::string& v) const {
        a->set_type(::onnx::AttributeProto::STRING);
        a->set_s(v);
    }
};

}  // namespace

GraphBuilder::GraphBuilder(std::string name, std::int64_t opset) : impl_(std::make_unique<Impl>()) {
    impl_->model.set_ir_version(8);
    impl_->model.set_producer_name("tamsu-tests");
    auto* op = impl_->model.add_opset_import();
    op->set_domain("");
    op->set_version(opset);
    impl_->graph()->set_name(std::move(name));
}

// Defined here, where Impl is complete, as unique_ptr needs for deletion.
GraphBuilder::~GraphBuilder() = default;
// The source is left with a null impl_, so it may only be destroyed or assigned to.
GraphBuilder::GraphBuilder(GraphBuilder&&) noexcept = default;
GraphBuilder& GraphBuilder::operator=(GraphBuilder&&) noexcept = default;

void GraphBuilder::input(const std::string& name, const Shape& shape, Element type) {
    set_value_info(impl_->graph()->add_input(), name, shape, type);
}

void GraphBuilder::output(const std::string& name, const Shape& shape, Element type) {
    set_value_info(impl_->graph()->add_output(), name, shape, type);
}

std::string GraphBuilder::initializer(const std::string& name, const Shape& shape, const std::vector<float>& values) {
    auto* t = impl_->graph()->add_initializer();
    t->set_name(name);
    t->set_data_type(::onnx::TensorProto::FLOAT);
    for (auto d : shape) t->add_dims(d);
    // Raw tensor data is little-endian in ONNX, and these are the host's own bytes.
    t->set_raw_data(std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)));
    return name;
}

std::string GraphBuilder::initializer_i64(const std::string& name, const Shape& shape,
                                          const std::vector<std::int64_t>& values) {
    auto* t = impl_->graph()->add_initializer();
    t->set_name(name);
    t->set_data_type(::onnx::TensorProto::INT64);
    for (auto d : shape) t->add_dims(d);
    for (auto v : values) t->add_int64_data(v);
    return name;
}

std::string GraphBuilder::node(const std::string& op, const std::vector<std::string>& inputs,
                               const std::vector<Attribute>& attributes, const std::string& output) {
    auto* n = impl_->graph()->add_node();
    n->set_op_type(op);
    // An explicit output name leaves the counter alone.
    const std::string out = output.empty() ? op + "_" + std::to_string(impl_->counter++) : output;
    n->set_name("n_" + out);
    for (const auto& in : inputs) n->add_input(in);
    n->add_output(out);
    for (const auto& attr : attributes) {
        auto* a = n->add_attribute();
        a->set_name(attr.name);
        std::visit(AttributeWriter{a}, attr.value);
    }
    return out;
}

std::expected<void, std::string> GraphBuilder::write(const std::filesystem::path& path) const {
    std::string bytes;
    // Serialized in full first, so a failure here leaves the target untouched.
    if (!impl_->model.SerializeToString(&bytes)) return std::unexpected("serialize model " + path.string());
    if (auto r = syncsafe::write_atomic(path, bytes); !r) return std::unexpected(r.error().message());
    return {};
}

}  // namespace testing_support::onnx
