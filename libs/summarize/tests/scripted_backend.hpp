/*
 * Stands in for a real backend in tests: replies are queued at construction, send uses up one per
 * call, and calls shows afterwards what was sent. One mutex guards both the queue and the record,
 * so threads may share an instance.
 */
#pragma once
// A chat backend that answers scripted results in turn and records every call it gets.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "summarize/chat.hpp"

namespace summarize_test {

// Owns its strings, since the views passed to send may not outlive the call.
struct SentCall {
    std::string system;
    std::string user;
    std::string tool;
    nlohmann::json schema;
};

class ScriptedBackend final : public summarize::chat::ChatBackend {
public:
    using Reply = std::expected<nlohmann::json, summarize::chat::ChatError>;
    explicit ScriptedBackend(std::vector<Reply> replies) : replies_(replies.begin(), replies.end()) {}

    Reply send(std::string_view system, std::string_view user, std::string_view tool_name, const nlohmann::json& schema) const override {
        std::lock_guard lock(mutex_);
        // Recorded before the queue is checked, so a call that finds no reply left still shows up
        // in calls().
        calls_.push_back({std::string(system), std::string(user), std::string(tool_name), schema});
        if (replies_.empty()) return std::unexpected(summarize::chat::ChatError::http("no scripted reply left"));
        Reply r = std::move(replies_.front());
        replies_.pop_front();
        return r;
    }
    // Returns a copy, so the caller reads it without holding the lock.
    std::vector<SentCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::deque<Reply> replies_;
    mutable std::vector<SentCall> calls_;
};

}  // namespace summarize_test
