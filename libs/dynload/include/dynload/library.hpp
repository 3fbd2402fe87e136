#pragma once
// Shared libraries opened on first use. The engines (ONNX Runtime, whisper.cpp, FFmpeg, OpenBLAS) and
// the network and archive libraries bring a hundred and more libraries with them; bound at start they
// cost the program's start and memory even when no model is loaded and nothing is fetched. Their
// functions are defined here under their own names and forward to the library, opened with the first
// call of any of them.
#include <atomic>
#include <mutex>

namespace dynload {

class Library {
public:
    // `soname` as the loader knows it (e.g. "libcurl.so.4"), or a path.
    explicit Library(const char* soname) : soname_(soname) {}
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The address of `name`, opening the library first. A library or function that cannot be found
    // ends the process with the loader's reason, as a missing library did at start when it was bound.
    void* symbol(const char* name);
    // `symbol` as the function type `F` its header declares.
    template <class F>
    F function(const char* name) {
        return reinterpret_cast<F>(symbol(name));
    }
    // Whether the library has been opened (by a call of one of its functions).
    bool loaded() const;

private:
    void open();
    const char* soname_;
    std::once_flag once_;
    std::atomic<void*> handle_{nullptr};
};

}  // namespace dynload

// Defines `dynload::Library& fn()`, the library of `soname`: built on first call, so a forwarder called
// while another file's statics are set up finds it ready.
#define DYNLOAD_LIBRARY(fn, soname)              \
    dynload::Library& fn() {                     \
        static dynload::Library library(soname); \
        return library;                          \
    }

// Defines the C function `name` (declared by the library's own header, which the compiler checks
// the parameters against) as a call through `library` (an expression giving a dynload::Library&).
#define DYNLOAD_FORWARD(library, ret, name, params, args)                      \
    extern "C" ret name params {                                               \
        static const auto real = (library).function<decltype(&::name)>(#name); \
        return real args;                                                      \
    }
