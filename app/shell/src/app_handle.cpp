/*
 * Connects the application's event bus to the desktop shell when one is given, and holds back the
 * handle's destruction until outstanding job passes are returned. JobGate counts passes under its
 * mutex; once closed it grants no new ones, and its closer waits for the count to reach zero.
 */
#include "tamsu_app/app_handle.hpp"

namespace tamsu_app {
namespace {

class ShellSink final : public app_core::events::PageSink {
public:
    explicit ShellSink(DesktopShell& shell) : shell_(shell) {}
    app_core::events::Delivery deliver(std::string_view event, std::string_view payload) override {
        shell_.emit(event, payload);
        return {};
    }

private:
    DesktopShell& shell_;
};

}  // namespace

AppHandle::AppHandle(DesktopShell* shell) : shell_(shell) {
    if (shell_) bus_.set_page_sink(std::make_shared<ShellSink>(*shell_));
}

JobGate::Pass::~Pass() {
    if (!gate_) return;
    std::lock_guard lock(gate_->mutex_);
    if (--gate_->out_ == 0) gate_->idle_.notify_all();
}

std::optional<JobGate::Pass> JobGate::enter(const std::shared_ptr<JobGate>& gate) {
    std::lock_guard lock(gate->mutex_);
    if (gate->closed_) return std::nullopt;
    ++gate->out_;
    return Pass(gate);
}

void JobGate::close_and_wait() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    idle_.wait(lock, [&] { return out_ == 0; });
}

AppHandle::~AppHandle() {
    gate_->close_and_wait();
}

void AppHandle::set_recording_probe(std::function<bool()> probe) {
    std::lock_guard lock(mutex_);
    recording_probe_ = std::move(probe);
}

bool AppHandle::recording_active() const {
    std::function<bool()> probe;
    {
        std::lock_guard lock(mutex_);
        // The probe is copied under the lock but called after it is released, so a slow probe does
        // not hold up set_recording_probe.
        probe = recording_probe_;
    }
    return probe && probe();
}

void AppHandle::restart() {
    if (shell_) shell_->restart();
}

}  // namespace tamsu_app
