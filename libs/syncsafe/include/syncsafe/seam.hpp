#pragma once
// Test seam: inject errors into the store's steps and replace its sleep, so retry schedules can be
// checked without real contention (tests run as root, where permissions never fail).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "background/work.hpp"

namespace syncsafe::seam {

// Watch: a kernel watch placed on a folder, which changes nothing on disk.
enum class Step { Write, SyncFile, Read, CreateDirAll, RemoveFile, RemoveDirAll, Rename, Open, Create, OpenAppend, SyncDir, CreateDir, ReadDirEntry, Watch };

// Called at the start of every try with the path the step acts on (the destination of a rename);
// a non-zero errno fails that try without touching the disk.
using FaultHook = std::function<int(Step, const std::filesystem::path&)>;
using Sleeper = std::function<void(std::uint64_t delay_ms)>;

// Installs a hook and a sleeper for the lifetime of the object, then restores the ones before. The end
// waits for the work begun meanwhile on threads of its own (background::start), which may still call
// the hook, and for every call of the hook still in progress: a hook may refer to its test's frame.
class Scoped {
public:
    explicit Scoped(FaultHook hook, Sleeper sleeper = {});
    ~Scoped();
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

private:
    background::WaitAtEnd work_;  // first: its mark is taken before the hook is installed
    FaultHook previous_hook_;
    Sleeper previous_sleeper_;
};

// For use inside the store: the errno injected for this try, or 0.
int injected_fault(Step step, const std::filesystem::path& path);
void sleep_ms(std::uint64_t delay_ms);

}  // namespace syncsafe::seam
