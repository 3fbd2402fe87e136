// Streamed answers in the real window: two meeting chats at once from the main page each fill their
// own channel, the end marker reaches the page before the answer, and the mini page gets no frame.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "support/program_window.hpp"
#include "testing/fake_provider.hpp"

namespace platform_linux {
namespace {

using json = nlohmann::json;
using namespace test_page;

// Builds one streamed answer: a line for each token in order, then the [DONE] line that closes the
// stream, so n tokens make n + 1 chunks. The reply is marked as paced, so the test decides through
// fake.advance() when chunks go out.
testing_support::FakeReply paced_reply(const std::vector<std::string>& tokens) {
    std::vector<std::string> chunks;
    for (const auto& t : tokens) chunks.push_back(testing_support::sse_token_line(t));
    chunks.push_back("data: [DONE]\n\n");
    auto reply = testing_support::sse_reply(chunks);
    reply.paced = true;
    return reply;
}

// Every event the page receives, in order, kept beside the page's own handling of it.
constexpr std::string_view RECORD_EVENTS =
    "window.seen = []; const deliver = window.__TAMSU_EVENT__;"
    " window.__TAMSU_EVENT__ = (name, payload) => { window.seen.push([name, payload]); deliver?.(name, payload); }; return true;";

TEST(ChannelsWindow, TwoChatsAtOnceEachFillTheirOwnChannelAndTheMiniPageGetsNothing) {
    testing_support::FakeProvider fake;
    const std::vector<std::string> first{"Alpha ", "beta ", "gamma."}, second{"One ", "two ", "three ", "four."};
    // The replies are listed in request order: the checks below expect channel 7 to get the first
    // list and channel 8 the second. Their different lengths and words make a token on the wrong
    // channel show up.
    fake.on("POST", "/v1/chat/completions", {paced_reply(first), paced_reply(second)});
    FreshUser user;
    for (const auto& [id, words] : {std::pair{"s1", "Ship it."}, std::pair{"s2", "Look again."}}) {
        fs::create_directories(user.profile() / "sessions" / id);
        std::ofstream(user.profile() / "sessions" / id / "transcript.md") << "\n# " << id << "\n\n[00:00:01] **Me:** " << words << "\n\n";
    }
    drive_program(user.profile(), "", [&](WebKitShell& shell) {
        ASSERT_EQ(invoke(shell, "init_vault_machine_mode")[0], 200);
        // The fake answers at /v1/chat/completions, so the base address has to carry the /v1 part.
        ASSERT_EQ(invoke(shell, "set_provider", {{"provider", "ollama"}, {"config", {{"model", "m"}, {"base_url", fake.base_url() + "/v1"}}}})[0], 200);
        // The settings arrive as JSON text. One key is changed and the whole object is written
        // back, so the other settings keep their values.
        json settings = json::parse(invoke(shell, "read_settings")[1].get<std::string>());
        settings["default_summary_provider"] = "ollama";
        ASSERT_EQ(invoke(shell, "write_settings", {{"settings", settings}})[0], 200);
        // The recorder lives on the page's window object, which a later load would replace, so the
        // mini page must have loaded before it is installed.
        ASSERT_TRUE(shell.wait_until_loaded("mini", 30s));
        ASSERT_EQ(page(shell, RECORD_EVENTS), true);
        ASSERT_EQ(page(shell, RECORD_EVENTS, "mini"), true);

        // The script returns without awaiting the answer, which cannot finish until the chunks are
        // advanced further down. The promise stays on window.first for a later script to await.
        ASSERT_EQ(page(shell, "const ask = (id, channel) => fetch('tamsu://localhost/ipc/live_chat_send_stream', {method: 'POST', body:"
                              " JSON.stringify({req: {session_id: id, user_text: 'Sum it up.'}, onToken: channel})})"
                              ".then(r => r.text()).then(t => { window.seen.push(['answer:' + channel, JSON.parse(t).reply]); });"
                              " window.first = ask('s1', 7); return true;"),
                  true);
        // The second chat is sent only once the first request has arrived, which fixes which chat
        // gets which reply.
        ASSERT_TRUE(fake.wait_for_requests(1));
        ASSERT_EQ(page(shell, "window.second = fetch('tamsu://localhost/ipc/live_chat_send_stream', {method: 'POST', body:"
                              " JSON.stringify({req: {session_id: 's2', user_text: 'Sum it up.'}, onToken: 8})})"
                              ".then(r => r.text()).then(t => { window.seen.push(['answer:8', JSON.parse(t).reply]); }); return true;"),
                  true);
        // Both requests are open before any chunk is advanced, so the two streams really overlap.
        ASSERT_TRUE(fake.wait_for_requests(2));
        // Counted for the longer reply: four tokens and [DONE] make five steps, while the shorter
        // one has four chunks.
        for (std::size_t i = 0; i < second.size() + 1; ++i) fake.advance();
        // Each promise settles after its answer entry is pushed, so the list returned here holds
        // both answers.
        const json seen = page(shell, "await window.first; await window.second; return window.seen;");

        for (const auto& [channel, pieces] : {std::pair{7, first}, std::pair{8, second}}) {
            const std::string event = "channel:" + std::to_string(channel);
            std::vector<std::string> got;
            std::optional<std::size_t> end_at, answer_at;
            for (std::size_t i = 0; i < seen.size(); ++i) {
                // An event with an "end" key marks the end of the channel; its others must carry a
                // "message". The index in the list is the order of arrival.
                if (seen[i][0] == event && seen[i][1].contains("end")) end_at = i;
                else if (seen[i][0] == event) got.push_back(seen[i][1]["message"]);
                if (seen[i][0] == "answer:" + std::to_string(channel)) answer_at = i;
            }
            // Comparing whole lists catches lost, repeated, reordered and foreign tokens alike.
            EXPECT_EQ(got, pieces) << seen.dump();
            // Both positions must exist before they are dereferenced below.
            ASSERT_TRUE(end_at && answer_at) << seen.dump();
            EXPECT_LT(*end_at, *answer_at) << seen.dump();
        }
        // The mini page has caught up once an event sent to every window after the chats reached it.
        shell.emit("library:changed", R"({"kind":"updated","session_id":"probe"})");
        // Polls every 50 ms for up to 20 seconds and gives false on a timeout.
        ASSERT_EQ(page(shell, "const end = Date.now() + 20000; while (Date.now() < end) {"
                              " if (window.seen.some(e => e[0] === 'library:changed')) return true;"
                              " await new Promise(r => setTimeout(r, 50)); } return false;",
                       "mini"),
                  true);
        // Matching on the prefix counts tokens and end markers of every channel, whatever its
        // number.
        EXPECT_EQ(page(shell, "return window.seen.filter(e => e[0].startsWith('channel:')).length;", "mini"), 0);
    });
}

}  // namespace
}  // namespace platform_linux
