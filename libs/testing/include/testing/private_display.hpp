#pragma once
// A private X server (Xvfb) and private XDG folders for a window test or benchmark, so nothing depends
// on the machine's display, session bus or home directory. The environment points at them while the
// object lives; the server ends with it.
#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>

#include "testing/temp_dir.hpp"

namespace testing_support {

class PrivateDisplay {
public:
    // Starts Xvfb and sets DISPLAY, GDK_BACKEND, the XDG folders and HOME; the error names what failed.
    static std::expected<std::unique_ptr<PrivateDisplay>, std::string> start();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

private:
    PrivateDisplay() = default;
    pid_t pid_ = -1;
    TempDir home_;
};

}  // namespace testing_support
