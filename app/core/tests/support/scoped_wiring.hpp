#pragma once
// A test's change to the process's wiring: the rest as wired, the previous wiring back at the end, once
// the work begun meanwhile (background::start: a finalize run, a backfill) has ended, as it may still
// call a part the test put in.
#include <functional>
#include <memory>

#include "app_core/wiring.hpp"
#include "background/work.hpp"

namespace app_core_test {

class ScopedWiring {
public:
    explicit ScopedWiring(const std::function<void(app_core::wiring::Wiring&)>& change) {
        auto changed = *app_core::wiring::current();
        change(changed);
        previous_ = app_core::wiring::install(std::make_shared<const app_core::wiring::Wiring>(std::move(changed)));
    }
    ~ScopedWiring() {
        (void)work_.wait();
        app_core::wiring::install(previous_);
    }
    ScopedWiring(const ScopedWiring&) = delete;
    ScopedWiring& operator=(const ScopedWiring&) = delete;

private:
    background::WaitAtEnd work_;  // first: its mark is taken before the change is installed
    std::shared_ptr<const app_core::wiring::Wiring> previous_;
};

}  // namespace app_core_test
