// Streamed answers reach the asking page alone: two chats at once over the loopback bridge, each
// window's channel frames joining to exactly its own reply, nothing for a window that did not ask,
// and a call without a channel getting the whole reply and no frame.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <memory>

#include "support/event_stream.hpp"
#include "support/provider_session.hpp"
#include "support/running_bridge.hpp"
#include "tamsu_app/dispatcher.hpp"
#include "testing/fake_provider.hpp"

namespace tamsu_app {
namespace {

using json = nlohmann::json;
using test::EventStream;
using test::RunningBridge;

const std::string DONE = "data: [DONE]\n\n";

// The pieces of every "data:" line of the stream that carries an event of channel ID, in order, and
// the text of the whole stream up to that channel's end frame.
struct ChannelFrames {
    std::vector<std::string> pieces;
    std::optional<std::size_t> end;
};
ChannelFrames frames_of(const std::string& stream, std::uint64_t id) {
    ChannelFrames out;
    const std::string name = channel_event(id);
    std::size_t at = 0;
    while ((at = stream.find("data: ", at)) != std::string::npos) {
        const auto eol = stream.find('\n', at);
        const json frame = json::parse(stream.substr(at + 6, eol - at - 6), nullptr, false);
        at = eol;
        if (frame.is_discarded() || frame.value("event", "") != name) continue;
        const json& p = frame["payload"];
        if (p.contains("end")) {
            out.end = p["end"].get<std::size_t>();
        } else {
            EXPECT_EQ(p["index"], out.pieces.size());
            out.pieces.push_back(p["message"].get<std::string>());
        }
    }
    return out;
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string s;
    for (const auto& p : pieces) s += p;
    return s;
}

testing_support::FakeReply paced_reply(const std::vector<std::string>& tokens) {
    std::vector<std::string> chunks;
    for (const auto& t : tokens) chunks.push_back(testing_support::sse_token_line(t));
    chunks.push_back(DONE);
    auto reply = testing_support::sse_reply(chunks);
    reply.paced = true;
    return reply;
}

struct ChatBridge : app_core_test::ProviderSession {
    ChatBridge() : ProviderSession("\n# Standup\n\n[00:00:01] **Me:** Ship it.\n\n") {
        std::filesystem::create_directories(app.profile_dir() / "sessions" / "s2");
        EXPECT_TRUE(syncsafe::write(app.profile_dir() / "sessions" / "s2" / "transcript.md", "\n# Review\n\n[00:00:01] **Me:** Look.\n\n"));
        store_fake_ollama("m1");
        default_provider(records::ProviderKind::ollama);
        handle.manage(std::shared_ptr<app_core::state::AppState>(std::shared_ptr<void>(), &app));
        handle.manage(std::shared_ptr<app_core::state::VaultState>(std::shared_ptr<void>(), &vault));
        bridge.bridge().set_dispatcher(make_dispatcher(handle));
    }
    std::future<httplib::Result> ask(std::string session, std::string window, json channel) {
        json args{{"req", {{"session_id", session}, {"user_text", "sum up"}}}, {"onToken", channel}};
        return std::async(std::launch::async, [this, window, body = args.dump()] { return bridge.invoke("live_chat_send_stream", body, window); });
    }

    RunningBridge bridge;
    AppHandle handle{&bridge.bridge()};
};

TEST(StreamChannel, TwoChatsAtOnceEachReachOnlyTheirOwnPage) {
    ChatBridge c;
    const std::vector<std::string> first{"Alpha ", "beta ", "gamma."}, second{"One ", "two ", "three ", "four."};
    c.fake.on("POST", "/v1/chat/completions", {paced_reply(first), paced_reply(second)});
    EventStream main(c.bridge, "main"), mini(c.bridge, "mini"), reminder(c.bridge, "reminder");

    // The first request takes the first reply; both streams are then open at once, held piece by piece.
    auto a = c.ask("s1", "main", 7);
    ASSERT_TRUE(c.fake.wait_for_requests(1));
    auto b = c.ask("s2", "mini", 7);  // the same id in another window is another channel
    ASSERT_TRUE(c.fake.wait_for_requests(2));
    for (std::size_t i = 0; i < second.size() + 1; ++i) c.fake.advance();

    const auto ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra && rb);
    ASSERT_EQ(ra->status, 200) << ra->body;
    ASSERT_EQ(rb->status, 200) << rb->body;
    EXPECT_EQ(json::parse(ra->body)["reply"], joined(first));
    EXPECT_EQ(json::parse(rb->body)["reply"], joined(second));
    // The end frame left before the answer, so it is in the stream by now or will be; wait for it.
    ASSERT_TRUE(main.wait_for(R"({"end":3})"));
    ASSERT_TRUE(mini.wait_for(R"({"end":4})"));
    const auto fa = frames_of(main.text(), 7), fb = frames_of(mini.text(), 7);
    EXPECT_EQ(fa.pieces, first);
    EXPECT_EQ(fa.end, first.size());
    EXPECT_EQ(fb.pieces, second);
    EXPECT_EQ(fb.end, second.size());
    EXPECT_EQ(reminder.text().find("channel:"), std::string::npos);
    EXPECT_EQ(main.text().find("onToken"), std::string::npos);
}

TEST(StreamChannel, WithoutAChannelOneCompletionTheWholeReplyAndNoFrame) {
    ChatBridge c;
    c.fake.on("POST", "/v1/chat/completions", {testing_support::openai_chat_reply("Just this.")});
    EventStream main(c.bridge, "main");
    const auto ra = c.ask("s1", "main", nullptr).get();
    ASSERT_TRUE(ra);
    EXPECT_EQ(json::parse(ra->body)["reply"], "Just this.");
    ASSERT_EQ(c.fake.requests().size(), 1u);
    EXPECT_FALSE(json::parse(c.fake.requests()[0].body).value("stream", false));
    // A later event shows the stream has caught up with everything sent before it.
    c.bridge.bridge().emit("marker", "1");
    ASSERT_TRUE(main.wait_for("marker"));
    EXPECT_EQ(main.text().find("channel:"), std::string::npos);

    auto bad = c.bridge.invoke("live_chat_send_stream", R"({"req":{"session_id":"s1","user_text":"x"},"onToken":"seven"})");
    ASSERT_TRUE(bad);
    EXPECT_EQ(json::parse(bad->body),
              "invalid args `onToken` for command `live_chat_send_stream`: expected a channel id, a whole number");
}

}  // namespace
}  // namespace tamsu_app
