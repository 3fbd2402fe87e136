#include "dynload/library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace dynload {
namespace {

[[noreturn]] void fail(const char* what, const char* name) {
    const char* reason = dlerror();
    std::fprintf(stderr, "tamsu: cannot load %s: %s\n", name, reason ? reason : what);
    std::abort();
}

}  // namespace

void Library::open() {
    // Local: the library's own references stay within it and never meet the forwarders here.
    void* handle = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (!handle) fail("not found", soname_);
    handle_.store(handle);
}

void* Library::symbol(const char* name) {
    std::call_once(once_, [this] { open(); });
    void* address = dlsym(handle_.load(), name);
    if (!address) fail("no such function", name);
    return address;
}

bool Library::loaded() const { return handle_.load() != nullptr; }

}  // namespace dynload
