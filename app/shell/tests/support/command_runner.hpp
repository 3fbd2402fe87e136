#pragma once
// Runs commands through the dispatcher as a page would and collects their answers, with bounded waits.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "tamsu_app/dispatcher.hpp"

namespace tamsu_app::test {

// The answer as text: the JSON on success, "error: <JSON>" for an error value, "bytes: <n>" for bytes.
inline std::string answer_text(const Answer& a) {
    switch (a.kind) {
        case Answer::Kind::Json: return a.body;
        case Answer::Kind::Bytes: return "bytes: " + std::to_string(a.body.size());
        case Answer::Kind::Error: return "error: " + a.body;
    }
    return {};
}

struct PendingCall {
    std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
    std::shared_future<Answer> future = promise->get_future().share();
    bool answered() const { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    // The answer's text, or "<no answer>" after the bound.
    std::string wait(std::chrono::seconds bound = std::chrono::seconds(60)) const {
        if (future.wait_for(bound) != std::future_status::ready) return "<no answer>";
        return answer_text(future.get());
    }
};

inline Invoke make_invoke(std::string name, Payload payload, const PendingCall& pending) {
    Responder responder([p = pending.promise](Answer a) { p->set_value(std::move(a)); });
    return Invoke{std::move(name), std::move(payload), std::move(responder), "main", true};
}

// Dispatches NAME with JSON arguments (or raw bytes) and hands back the pending answer.
inline PendingCall start(AppHandle& app, std::string name, std::string args_json = "{}", bool raw = false) {
    PendingCall pending;
    make_dispatcher(app)(make_invoke(std::move(name), Payload{raw, std::move(args_json)}, pending));
    return pending;
}

// The first entry of the table whose operation this build lacks; null once every command has one.
inline const CommandEntry* first_unavailable() {
    for (const auto& e : command_table())
        if (!command_available(e)) return &e;
    return nullptr;
}

inline std::string run(AppHandle& app, std::string name, std::string args_json = "{}") {
    return start(app, std::move(name), std::move(args_json)).wait();
}

}  // namespace tamsu_app::test
