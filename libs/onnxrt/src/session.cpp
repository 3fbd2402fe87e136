// Sessions made from model files, and runs over caller-owned float buffers.
#include <chrono>
#include <type_traits>

#include "runtime.hpp"

namespace onnxrt {
namespace {

using detail::api;
using detail::check;

// The release function is part of the type, so a unique_ptr with this deleter stores no extra
// function pointer.
template <typename T, void (*Release)(T*)>
struct Releaser {
    void operator()(T* p) const {
        if (p) Release(p);
    }
};

// These wrappers exist because the entries of the API table are known only at run time and cannot
// be template arguments themselves.
void release_options(OrtSessionOptions* p) { api().ReleaseSessionOptions(p); }
void release_session(OrtSession* p) { api().ReleaseSession(p); }
void release_value(OrtValue* p) { api().ReleaseValue(p); }
void release_info(OrtMemoryInfo* p) { api().ReleaseMemoryInfo(p); }
void release_type_shape(OrtTensorTypeAndShapeInfo* p) { api().ReleaseTensorTypeAndShapeInfo(p); }
void release_run_options(OrtRunOptions* p) { api().ReleaseRunOptions(p); }

using OptionsPtr = std::unique_ptr<OrtSessionOptions, Releaser<OrtSessionOptions, release_options>>;
using ValuePtr = std::unique_ptr<OrtValue, Releaser<OrtValue, release_value>>;
using TypeShapePtr = std::unique_ptr<OrtTensorTypeAndShapeInfo, Releaser<OrtTensorTypeAndShapeInfo, release_type_shape>>;

// Builds the runtime's options step by step and stops at the first one refused. `raw` is used for
// the calls while `opts` owns it, so every early return after that point frees the options.
Result<OptionsPtr> make_options(const SessionOptions& o) {
    OrtSessionOptions* raw = nullptr;
    if (auto r = check(api().CreateSessionOptions(&raw)); !r) return std::unexpected(r.error());
    OptionsPtr opts(raw);
    auto step = [](OrtStatus* s) { return check(s); };
    auto level = static_cast<GraphOptimizationLevel>(o.optimization);
#if ORT_API_VERSION < 23
    // Runtimes before the layout level refuse it as "not valid": the extended level is the one below it.
    if (o.optimization == GraphOptimization::Layout) level = ORT_ENABLE_EXTENDED;
#endif
    if (auto r = step(api().SetSessionGraphOptimizationLevel(raw, level)); !r) return std::unexpected(r.error());
    if (!o.cpu_mem_arena)
        if (auto r = step(api().DisableCpuMemArena(raw)); !r) return std::unexpected(r.error());
    if (auto r = step(api().SetSessionExecutionMode(raw, o.parallel ? ORT_PARALLEL : ORT_SEQUENTIAL)); !r)
        return std::unexpected(r.error());
    if (auto r = step(api().SetIntraOpNumThreads(raw, o.intra_op_threads)); !r) return std::unexpected(r.error());
    if (auto r = step(api().SetInterOpNumThreads(raw, o.inter_op_threads)); !r) return std::unexpected(r.error());
    // Set explicitly in both directions, so the outcome does not depend on the runtime's own
    // default.
    if (auto r = step(o.mem_pattern ? api().EnableMemPattern(raw) : api().DisableMemPattern(raw)); !r)
        return std::unexpected(r.error());
#if ORT_API_VERSION >= 22
    // The cast passes the number through unchanged, so DevicePolicy must keep the runtime's
    // numbering. With a runtime API below 22 this block is not compiled and the policy has no
    // effect.
    if (o.device_policy != DevicePolicy::Default)
        if (auto r = step(api().SessionOptionsSetEpSelectionPolicy(
                raw, static_cast<OrtExecutionProviderDevicePolicy>(o.device_policy)));
            !r)
            return std::unexpected(r.error());
#endif
    for (const auto& [key, value] : o.config_entries)
        if (auto r = step(api().AddSessionConfigEntry(raw, key.c_str(), value.c_str())); !r)
            return std::unexpected(r.error());
    return opts;
}

// Lists the model's input or output names in the model's order, which run() and run_first() rely
// on when they pick outputs.
Result<std::vector<std::string>> io_names(OrtSession* session, bool inputs) {
    OrtAllocator* alloc = nullptr;
    if (auto r = check(api().GetAllocatorWithDefaultOptions(&alloc)); !r) return std::unexpected(r.error());
    size_t count = 0;
    if (auto r = check(inputs ? api().SessionGetInputCount(session, &count) : api().SessionGetOutputCount(session, &count));
        !r)
        return std::unexpected(r.error());
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        if (auto r = check(inputs ? api().SessionGetInputName(session, i, alloc, &name)
                                  : api().SessionGetOutputName(session, i, alloc, &name));
            !r)
            return std::unexpected(r.error());
        // The runtime allocated the name; it is copied here and then handed back to the same
        // allocator.
        names.emplace_back(name);
        // The copy is already made, so a failed free does not fail the call; its status only has
        // to be released.
        if (auto* st = api().AllocatorFree(alloc, name)) api().ReleaseStatus(st);
    }
    return names;
}

// One description of processor memory, made on the first call and shared by every tensor built
// over a caller's buffer. Initialization of the local static is thread-safe, so concurrent first
// runs are fine.
const OrtMemoryInfo* cpu_memory() {
    static std::unique_ptr<OrtMemoryInfo, Releaser<OrtMemoryInfo, release_info>> info = [] {
        OrtMemoryInfo* raw = nullptr;
        (void)check(api().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw));
        return std::unique_ptr<OrtMemoryInfo, Releaser<OrtMemoryInfo, release_info>>(raw);
    }();
    return info.get();
}

template <typename T>
constexpr ONNXTensorElementDataType element_type() {
    if constexpr (std::is_same_v<T, float>) return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    if constexpr (std::is_same_v<T, std::int64_t>) return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
    // Whatever is not float or int64 ends here, so a further element type needs its own branch
    // above, or its data would be labelled int32.
    return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
}

// The runtime only reads input tensors, so a view over const data is safe to hand it.
template <typename T>
Result<ValuePtr> tensor_over(std::span<T> values, const std::vector<std::int64_t>& shape) {
    using Plain = std::remove_const_t<T>;
    // The tensor borrows the buffer: releasing the value does not free the data, and the buffer
    // must outlive every use of the value. The size goes in bytes and the shape in elements, so
    // floats of shape {2, 3} need 24 bytes.
    OrtValue* raw = nullptr;
    if (auto r = check(api().CreateTensorWithDataAsOrtValue(cpu_memory(), const_cast<Plain*>(values.data()),
                                                            values.size_bytes(), shape.data(), shape.size(),
                                                            element_type<Plain>(), &raw));
        !r)
        return std::unexpected(r.error());
    return ValuePtr(raw);
}

template <typename T>
Result<std::vector<T>> copy_values(const OrtValue* value, std::size_t count) {
    // With a count of 0 the runtime is not asked, the pointer stays null, and the empty range
    // gives an empty vector.
    const T* data = nullptr;
    if (count > 0)
#if ORT_API_VERSION >= 23
        if (auto r = check(api().GetTensorData(value, reinterpret_cast<const void**>(&data))); !r)
            return std::unexpected(r.error());
#else
        // The older interface reads only through the mutable accessor; nothing is written here.
        if (auto r = check(api().GetTensorMutableData(const_cast<OrtValue*>(value), reinterpret_cast<void**>(const_cast<T**>(&data))));
            !r)
            return std::unexpected(r.error());
#endif
    return std::vector<T>(data, data + count);
}

// Copies shape and data, so the result stays valid after the runtime's value is released.
Result<Output> copy_out(const OrtValue* value) {
    OrtTensorTypeAndShapeInfo* raw = nullptr;
    if (auto r = check(api().GetTensorTypeAndShape(value, &raw)); !r) return std::unexpected(r.error());
    TypeShapePtr info(raw);
    ONNXTensorElementDataType type{};
    if (auto r = check(api().GetTensorElementType(raw, &type)); !r) return std::unexpected(r.error());
    // Checked before any data is read, because copy_values() takes the element type on trust and
    // would misread other layouts.
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT && type != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 &&
        type != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32)
        return std::unexpected(Error::fail("output tensor is neither 32-bit floats nor integers"));
    size_t dims = 0, count = 0;
    if (auto r = check(api().GetDimensionsCount(raw, &dims)); !r) return std::unexpected(r.error());
    Output out;
    out.shape.resize(dims);
    if (auto r = check(api().GetDimensions(raw, out.shape.data(), dims)); !r) return std::unexpected(r.error());
    // The product of the dimensions: shape {2, 3} gives 6, and a scalar without dimensions gives
    // 1.
    if (auto r = check(api().GetTensorShapeElementCount(raw, &count)); !r) return std::unexpected(r.error());
    if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        auto v = copy_values<float>(value, count);
        if (!v) return std::unexpected(v.error());
        out.values = std::move(*v);
    } else if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
        out.element = Element::Int64;
        auto v = copy_values<std::int64_t>(value, count);
        if (!v) return std::unexpected(v.error());
        out.ints = std::move(*v);
    } else {
        out.element = Element::Int32;
        auto v = copy_values<std::int32_t>(value, count);
        if (!v) return std::unexpected(v.error());
        // Widens 32-bit integers to the 64-bit `ints`; `element` still tells the tensor's real
        // type.
        out.ints.assign(v->begin(), v->end());
    }
    return out;
}

// Input tensors over the caller's buffers; the runtime only reads them.
Result<std::vector<ValuePtr>> input_tensors(std::span<const Input> inputs) {
    // Values keep the order of `inputs`, since timed_run() pairs names and tensors by index. On an
    // early return the tensors already made are released.
    std::vector<ValuePtr> values;
    for (const auto& in : inputs) {
        // The variant's alternative decides the element type, so a span of const float becomes a
        // float tensor without any conversion.
        auto t = std::visit([&](auto span) { return tensor_over(span, in.shape); }, in.values);
        if (!t) return std::unexpected(t.error());
        values.push_back(std::move(*t));
    }
    return values;
}

// The one place where the model is run, shared by run() and run_into(). A null entry in
// `out_values` is filled with a value the runtime allocates and the caller must release; a
// non-null entry is written in place.
Result<void> timed_run(OrtSession* session, const RunOptions* options, std::span<const Input> inputs,
                       const std::vector<ValuePtr>& in_values, const std::vector<const char*>& out_names,
                       std::vector<OrtValue*>& out_values) {
    std::vector<const char*> in_names;
    std::vector<const OrtValue*> in_raw;
    for (size_t i = 0; i < inputs.size(); ++i) {
        // Only the pointer is passed on, without a length, so `inputs` must have come through
        // terminated().
        in_names.push_back(inputs[i].name.data());
        in_raw.push_back(in_values[i].get());
    }
    const auto start = std::chrono::steady_clock::now();
    const auto cpu_start = detail::thread_cpu_nanoseconds();
    auto r = check(api().Run(session, options ? static_cast<OrtRunOptions*>(options->handle()) : nullptr,
                             in_names.data(), in_raw.data(), in_raw.size(), out_names.data(), out_names.size(),
                             out_values.data()));
    // Recorded before the result is looked at, so failed runs count too. The CPU figure covers the
    // calling thread alone; work on the runtime's own threads shows up only as wall time.
    detail::add_run_time(static_cast<std::uint64_t>(
                             std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()),
                         detail::thread_cpu_nanoseconds() - cpu_start);
    return r;
}

// Input names must be NUL-terminated for the runtime; copy the views.
std::vector<Input> terminated(std::span<const Input> inputs, std::vector<std::string>& storage) {
    storage.clear();
    // Needed for correctness, not speed: the returned inputs hold views into these strings, and a
    // reallocation would move short strings together with their characters, leaving earlier views
    // dangling.
    storage.reserve(inputs.size());
    std::vector<Input> out;
    for (const auto& in : inputs) {
        storage.emplace_back(in.name);
        // The name now points into `storage`, which must outlive the result, while the values
        // still refer to the caller's buffer.
        out.push_back({storage.back(), in.values, in.shape});
    }
    return out;
}

}  // namespace

Result<Session> Session::open(const std::filesystem::path& model, const SessionOptions& options) {
    auto opts = make_options(options);
    if (!opts) return std::unexpected(opts.error());
    OrtSession* raw = nullptr;
    // The options are built before this call, so a bad option is reported without entering the
    // guard.
    auto created = detail::first_creation_guarded([&]() -> Result<void> {
        // Fetched inside the guard, so anything printed while the environment is first created is
        // captured as well.
        auto environment = detail::env();
        if (!environment) return std::unexpected(environment.error());
        return check(api().CreateSession(*environment, model.c_str(), opts->get(), &raw));
    });
    if (!created) return std::unexpected(created.error());
    Session s;
    // The deleter restores the real type behind the void pointer, which keeps runtime types out of
    // the header. Copies of a Session share the handle and the last one releases it. Ownership is
    // taken before the names are read, so a failure there does not leak the session.
    s.handle_ = std::shared_ptr<void>(raw, [](void* p) { release_session(static_cast<OrtSession*>(p)); });
    auto ins = io_names(raw, true);
    if (!ins) return std::unexpected(ins.error());
    auto outs = io_names(raw, false);
    if (!outs) return std::unexpected(outs.error());
    // Shared like the handle, so copies of a session add to one count.
    s.runs_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    s.inputs_ = std::move(*ins);
    s.outputs_ = std::move(*outs);
    return s;
}

// A default-constructed Session has no counter and reports 0.
std::uint64_t Session::run_count() const { return runs_ ? runs_->load() : 0; }

Result<std::vector<Output>> Session::run(std::span<const Input> inputs, std::span<const std::string> outputs,
                                         const RunOptions* options) const {
    std::vector<std::string> storage;
    // `storage` owns the names that `named` refers to, so both must live until the run has
    // returned.
    const auto named = terminated(inputs, storage);
    auto in_values = input_tensors(named);
    if (!in_values) return std::unexpected(in_values.error());
    std::vector<const char*> out_names;
    // An empty request stands for all outputs in the model's order; results come back in the order
    // of these names.
    for (const auto& n : outputs.empty() ? std::span<const std::string>(outputs_) : outputs) out_names.push_back(n.c_str());
    // Null entries ask the runtime to allocate each output itself.
    std::vector<OrtValue*> out_values(out_names.size(), nullptr);
    runs_->fetch_add(1);
    auto ran = timed_run(static_cast<OrtSession*>(handle_.get()), options, named, *in_values, out_names, out_values);
    std::vector<ValuePtr> owned;
    // Ownership is taken before the result is checked, so values left behind by a failed run are
    // released too.
    for (auto* v : out_values) owned.emplace_back(v);
    if (!ran) return std::unexpected(ran.error());
    std::vector<Output> result;
    for (const auto& v : owned) {
        auto out = copy_out(v.get());
        if (!out) return std::unexpected(out.error());
        result.push_back(std::move(*out));
    }
    return result;
}

Result<Output> Session::run_first(std::span<const Input> inputs, const RunOptions* options) const {
    if (outputs_.empty()) return std::unexpected(Error::fail("model has no outputs"));
    // Asks for the first name alone, so the front of the result always exists on success and other
    // outputs are not copied.
    auto outs = run(inputs, std::span<const std::string>(outputs_.data(), 1), options);
    if (!outs) return std::unexpected(outs.error());
    return std::move(outs->front());
}

Result<void> Session::run_into(std::span<const Input> inputs, const OutputInto& output,
                               const RunOptions* options) const {
    std::vector<std::string> storage;
    const auto named = terminated(inputs, storage);
    auto in_values = input_tensors(named);
    if (!in_values) return std::unexpected(in_values.error());
    // Wraps the caller's buffer as the output tensor, so the runtime writes the result there and
    // nothing is copied afterwards. The buffer must match the given shape.
    auto bound = tensor_over(output.values, output.shape);
    if (!bound) return std::unexpected(bound.error());
    // A NUL-terminated copy of the view; it has to stay alive until the run is over because
    // `out_names` keeps only its pointer.
    const std::string name(output.name);
    std::vector<const char*> out_names{name.c_str()};
    // Only borrowed here: `bound` remains the owner and releases the tensor wrapper, not the
    // caller's buffer.
    std::vector<OrtValue*> out_values{bound->get()};
    runs_->fetch_add(1);
    return timed_run(static_cast<OrtSession*>(handle_.get()), options, named, *in_values, out_names, out_values);
}

Result<RunOptions> RunOptions::create() {
    OrtRunOptions* raw = nullptr;
    if (auto r = check(api().CreateRunOptions(&raw)); !r) return std::unexpected(r.error());
    RunOptions o;
    // Copies of a RunOptions share this handle, so an entry added through one copy applies to the
    // others as well.
    o.handle_ = std::shared_ptr<void>(raw, [](void* p) { release_run_options(static_cast<OrtRunOptions*>(p)); });
    return o;
}

Result<void> RunOptions::add_config_entry(const std::string& key, const std::string& value) {
    return check(api().AddRunConfigEntry(static_cast<OrtRunOptions*>(handle_.get()), key.c_str(), value.c_str()));
}

}  // namespace onnxrt
