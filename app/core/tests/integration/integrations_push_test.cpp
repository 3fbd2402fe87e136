// Pushes of generated sessions to real HTTP servers on 127.0.0.1 that record every request.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "app_core/commands/integrations/push.hpp"
#include "providers_http/credential_echo.hpp"
#include "support/echo_receiver.hpp"
#include "support/integrations_profile.hpp"
#include "support/log_capture.hpp"
#include "testing/fake_provider.hpp"
#include "testing/loopback_ports.hpp"
#include "vault/base64.hpp"

namespace {

using namespace app_core_test;
using testing_support::FakeProvider;
using testing_support::FakeReply;
using testing_support::status_reply;

// The accented letter and the space check that a token outside plain ASCII reaches the
// Authorization header unchanged. Its start, "tok-", is what later searches of log and history
// look for.
const std::string TOKEN = "tok-\u00e9 secret";
const std::string WITHHELD(providers_http::CREDENTIAL_WITHHELD);
// The second value is the pause before a retry: the overload test below expects a push with one
// retry to take at least 1900 ms, which this 2000 ms pause accounts for.
const integrations::DeliveryOptions QUICK{std::chrono::milliseconds(1500), std::chrono::milliseconds(2000)};

// The helpers turn results into text, "ok" or the full error message, so a test can compare a
// push's answer, its history line and its log line as plain strings.
class Push : public IntegrationsProfile {
protected:
    // A destination at the server's path with bearer authentication and every part selected.
    std::string hook_at(const std::string& url, records::WebhookAuthInput auth = bearer_input(TOKEN),
                        records::PayloadSelection payloads = {true, true, true}) {
        // The selection is in the order summary, notes, transcript, so {false, true, true} leaves
        // out the summary. The returned id is what push, the sent list and the history lines refer
        // to.
        return add(upsert_req("Team hook", url, std::move(auth), payloads)).id;
    }
    std::string push(const std::string& session, const std::string& hook, const integrations::DeliveryOptions& o = QUICK) {
        return result_text(integrations::integration_push(app, vault, session, hook, o));
    }
    // Raw bytes rather than a parsed manifest, so that a rewrite with the same meaning but other
    // bytes would also show up as a change.
    std::string manifest_bytes(const std::string& session) const {
        return testing_support::read_file(session_folder(session) / "manifest.json");
    }
};

// Covers a first push and a repeat of it: the sent list is a set of destinations, while the
// history is a log of pushes.
TEST_F(Push, OnePostCarriesTheSortedCompactBodyAndSuccessIsRecordedOnce) {
    FakeProvider server;
    server.on("POST", "/h", {status_reply(200, "ignored body")});
    add_session("s1");
    write_text("s1", "summary.md", "# Summary\n");
    // The blank lines and spaces around the text must arrive as written. Only a part that is blank
    // as a whole is replaced by null, which the next test covers.
    write_text("s1", "notes.md", "\n  notes with blank lines  \n\n");
    write_text("s1", "transcript.md", "Ana: hi \"Bo\"\n");
    const auto hook = hook_at(server.base_url() + "/h");

    EXPECT_EQ(push("s1", hook), "ok");
    ASSERT_EQ(server.request_count(), 1u);
    const auto req = server.requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.header("content-type"), "application/json");
    EXPECT_EQ(req.header("authorization"), "Bearer " + TOKEN);
    // Comparing the whole string pins down the key order at both levels and the lack of spaces.
    // Arrays are not sorted: the tags stay "t2", "t1".
    EXPECT_EQ(req.body,
              R"({"meeting":{"attendees":[{"display_name":"Ana","role":"self"},{"display_name":"Bo","role":"other"}],)"
              R"("duration_seconds":599,"id":"meet-s1","session_id":"s1","started_at_unix_seconds":1760000000,"tag_ids":["t2","t1"],)"
              R"("title":"Weekly sync"},"notes":"\n  notes with blank lines  \n\n","source":"tamsu","summary":"# Summary\n",)"
              R"("transcript":"Ana: hi \"Bo\"\n"})");
    EXPECT_EQ(sent_ids("s1"), std::vector<std::string>{hook});

    // One reply was registered but two requests arrive: the fake server repeats the last reply of
    // a list once the list is used up. The redirect loop and the eight parallel pushes below rely
    // on this too.
    EXPECT_EQ(push("s1", hook), "ok");
    // The second success adds a history line but not a second copy of the id.
    EXPECT_EQ(sent_ids("s1"), std::vector<std::string>{hook});
    const auto lines = history();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].status, "ok");
    EXPECT_EQ(lines[0].payloads_sent, (std::vector<std::string>{"summary", "notes", "transcript"}));
    EXPECT_EQ(lines[0].meeting_id, "meet-s1");
    EXPECT_EQ(lines[0].meeting_title, "Weekly sync");
    EXPECT_EQ(lines[0].integration_name, "Team hook");
    EXPECT_EQ(lines[0].kind, "webhook");
}

TEST_F(Push, BlankOrUnselectedPartsAreNullAndOneCustomHeaderIsSent) {
    FakeProvider server;
    server.on("POST", "/h", {status_reply(204)});
    add_session("s1", {std::nullopt});
    // Three different reasons lead to null here: the summary has text but is not selected, the
    // notes are selected but hold only whitespace, and the transcript is selected but was never
    // written.
    write_text("s1", "summary.md", "unselected");
    write_text("s1", "notes.md", " \n\t\n");
    const auto hook = hook_at(server.base_url() + "/h", header_input("X-Hook-Key", "v@lue\tx"), {false, true, true});
    EXPECT_EQ(push("s1", hook), "ok");
    ASSERT_EQ(server.request_count(), 1u);
    const auto req = server.requests()[0];
    EXPECT_EQ(req.header("x-hook-key"), "v@lue\tx");
    // A custom header takes the place of bearer authentication, so no Authorization header may go
    // out beside it.
    EXPECT_EQ(req.header("authorization"), std::nullopt);
    auto body = nlohmann::json::parse(req.body);
    EXPECT_TRUE(body["summary"].is_null());
    EXPECT_TRUE(body["notes"].is_null());
    EXPECT_TRUE(body["transcript"].is_null());
    EXPECT_TRUE(body["meeting"]["duration_seconds"].is_null());
    // A push without a single part still counts as delivered. The history names the parts that
    // were really sent, not the ones selected.
    EXPECT_TRUE(history().at(0).payloads_sent.empty());
}

// Each failure answers the delivery's text and leaves exactly one "error: " history line.
TEST_F(Push, FailedDeliveriesAnswerTheirTextAndLeaveOneHistoryLine) {
    // Only the first server counts towards the requests column. The second one is the foreign
    // redirect target and the third has a certificate the client must refuse; both have to end
    // with no request at all.
    FakeProvider server, other, tls(FakeProvider::Tls::SelfSigned);
    testing_support::RefusingPort closed;
    const std::string base = server.base_url();
    // The two replies differ so that the message shows which one it quotes: the push tries twice
    // and reports the second answer, "still busy".
    server.on("POST", "/503", {status_reply(503, "busy"), status_reply(503, "still busy")});
    // The answer is 1000 characters long and the error keeps the first 300 of them.
    server.on("POST", "/404", {status_reply(404, std::string(1000, 'n'))});
    // The path redirects to itself, so the client follows ten times and then gives up: 1 first
    // request + 10 followed = 11.
    server.on("POST", "/loop", {status_reply(307, "", {{"Location", "/loop"}})});
    // Both servers are on the same host and differ by port, which is enough to make them different
    // origins.
    server.on("POST", "/away", {status_reply(307, "", {{"Location", other.base_url() + "/h"}})});
    // The server takes the request but sends no headers, so the request is counted once although
    // the client ends with a timeout.
    FakeReply stalled = status_reply(200);
    stalled.stall = FakeReply::Stall::BeforeHeaders;
    server.on("POST", "/stall", {stalled});
    other.on("POST", "/h", {status_reply(200)});
    tls.on("POST", "/h", {status_reply(200)});
    add_session("s1");
    const auto before = manifest_bytes("s1");

    struct Case {
        std::string url;
        records::WebhookAuthInput auth;
        std::string error;  // the whole display text, or its start when `prefix`
        bool prefix;
        std::size_t requests;  // at `server`
        // Put into the vault as one written before the upsert refused such values did.
        std::optional<records::WebhookAuth> stored_before = std::nullopt;
    };
    const std::string closed_url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/h";
    // A prefix is used where the end of the message is the transport's own wording, which may hold
    // timings or differ between library versions. The last two rows expect no request, because a
    // header value with a line break is refused before anything is sent.
    const std::vector<Case> cases{
        {base + "/503", bearer_input(TOKEN), "provider: webhook returned 503 Service Unavailable: still busy", false, 2},
        {base + "/404", bearer_input(TOKEN), "provider: webhook returned 404 Not Found: " + std::string(300, 'n'), false, 1},
        {base + "/stall", bearer_input(TOKEN), "provider: POST " + base + "/stall: Operation timed out", true, 1},
        {closed_url, bearer_input(TOKEN), "provider: POST " + closed_url + ": ", true, 0},
        {base + "/loop", bearer_input(TOKEN), "provider: POST " + base + "/loop: Maximum (10) redirects followed", false, 11},
        {base + "/away", bearer_input(TOKEN), "provider: POST " + base + "/away: redirect to another origin refused", false, 1},
        {tls.base_url() + "/h", bearer_input(TOKEN), "provider: POST " + tls.base_url() + "/h: SSL certificate problem", true, 0},
        {base + "/h", none_input(), "provider: POST " + base + "/h: invalid authentication header", false, 0,
         records::webhook_auth::Header{"X-Key", "a\r\nX-Injected: 1"}},
        {base + "/h", none_input(), "provider: POST " + base + "/h: invalid authentication header", false, 0,
         records::webhook_auth::Bearer{"t\nX-Injected: 1"}},
    };
    LogCapture logs;
    for (const auto& c : cases) {
        // The server lives through the whole loop, so a case is judged by the growth of the
        // counter and not by its total.
        const auto served = server.request_count();
        const auto hook = hook_at(c.url, c.auth);
        // The destination is first stored with no authentication and then changed directly in the
        // vault, since the upsert would refuse such a value. The one just added is the last in the
        // list.
        if (c.stored_before) {
            ASSERT_TRUE(vault.with_keys([&](app_core::state::DecryptedKeys& k) {
                std::get<records::integration_kind::Webhook>(k.integrations.back().kind).auth = *c.stored_before;
            }));
        }
        const auto text = push("s1", hook);
        if (c.prefix)
            EXPECT_TRUE(text.starts_with(c.error)) << text;
        else
            EXPECT_EQ(text, c.error);
        EXPECT_EQ(server.request_count() - served, c.requests) << c.url;
        // The history is read newest first, so index 0 is the line of the push just made.
        const auto lines = history();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].status, "error: " + text);
        EXPECT_EQ(lines[0].integration_id, hook);
        // Deleting the destination leaves its history lines in place, which is why the count after
        // the loop still equals the number of cases.
        EXPECT_EQ(result_text(integrations::delete_integration(app, vault, hook)), "ok");
    }
    EXPECT_EQ(history().size(), cases.size());
    // The foreign origin must not even be contacted, as the request would carry the token and the
    // meeting's text there.
    EXPECT_EQ(other.request_count(), 0u);
    EXPECT_EQ(tls.request_count(), 0u);
    // A failed delivery goes into the history only; the manifest must not list the destination as
    // sent.
    EXPECT_EQ(manifest_bytes("s1"), before);
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("tok-"), std::string::npos) << line;
    EXPECT_EQ(history_bytes().find("tok-"), std::string::npos);
    EXPECT_EQ(history_bytes().find("X-Injected"), std::string::npos);
}

// A receiver that echoes the request's headers in its error answer: the token and the header value
// reach no answer, history line, log line or file of the profile; the answer is withheld whole.
TEST_F(Push, SecretsEchoedByTheReceiverAreMaskedEverywhere) {
    EchoReceiver receiver;
    add_session("s1");
    // The quotes and the backslash are written differently once escaped in JSON, so a search for
    // the exact token could miss it. The plain core "S3cr3t" in the list below finds the escaped
    // form as well.
    const std::string token = "S3cr3t-\"tok\"\\x";
    const std::string value = "hv-S3cr3t-\"v\"";
    const std::vector<std::string> secrets{token, value, "S3cr3t"};
    struct Case {
        int status;
        records::WebhookAuthInput auth;
        std::string error_start;
    };
    const std::vector<Case> cases{
        {400, bearer_input(token), "provider: webhook returned 400 Bad Request: " + WITHHELD},
        {500, bearer_input(token), "provider: webhook returned 500 Internal Server Error: " + WITHHELD},
        {400, header_input("X-Hook-Key", value), "provider: webhook returned 400 Bad Request: " + WITHHELD},
    };
    LogCapture logs;
    for (const auto& c : cases) {
        // The status is part of the receiver's URL, so one receiver serves the three cases. A
        // pause of 1 ms keeps a retry from slowing the test.
        const auto text = push("s1", hook_at(receiver.url(c.status), c.auth), {std::chrono::milliseconds(5000), std::chrono::milliseconds(1)});
        // The text is compared whole: nothing of the receiver's answer may follow the notice that
        // it was withheld.
        EXPECT_EQ(text, c.error_start);
        EXPECT_EQ(history().at(0).status, "error: " + text);
    }
    for (const auto& secret : secrets) {
        for (const auto& line : logs.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(history_bytes().find(secret), std::string::npos) << secret;
    }
    expect_no_file_holds(profile(), secrets);
}

// A receiver that echoes the token escaped, encoded, upper-cased or wrapped, or a short token, or the
// URL's query key: each answer is withheld, and the URL is shown with "?key=***".
TEST_F(Push, ATokenEchoedInAnyFormIsWithheldAndTheQueryKeyIsMasked) {
    // The slash, plus and equals signs are the characters that JSON, URL and HTML escaping write
    // differently, so one token exercises all of these forms.
    const std::string token = "wh/Tok+en=S3cr3t";
    struct Row {
        std::string body;
        std::string token;
    };
    // In order: a JSON escaped slash, a JSON code point, percent encoding with mixed hex case,
    // HTML entities by name and number, upper case, a line break inside the token, an encoded
    // credential, a token of three characters, and the key from the URL's query.
    const std::vector<Row> rows{
        {R"({"got":"wh\/Tok+en=S3cr3t"})", token},
        {R"({"got":"wh/T\u006fk+en=S3cr3t"})", token},
        {"got=wh%2FTok%2ben%3DS3cr3t", token},
        {"<b>wh&#x2F;Tok&plus;en&#61;S3cr3t</b>", token},
        {"WH/TOK+EN=S3CR3T", token},
        {"wh/Tok+en=\r\nS3cr3t", token},
        {"Bearer d2gvVG9rK2VuPVMzY3IzdA==", token},
        {"bad token 'k7q'", "k7q"},
        {"bad key q-S3cr3t-key", token},
    };
    add_session("s1");
    LogCapture logs;
    for (const auto& row : rows) {
        // A new server for each row lets the same path answer with a different body without one
        // row's reply running into the next.
        FakeProvider server;
        server.on("POST", "/h", {status_reply(400, row.body)});
        const auto hook = hook_at(server.base_url() + "/h?key=q-S3cr3t-key", bearer_input(row.token));
        EXPECT_EQ(push("s1", hook), "provider: webhook returned 400 Bad Request: " + WITHHELD) << row.body;
        EXPECT_EQ(history().at(0).status, "error: provider: webhook returned 400 Bad Request: " + WITHHELD);
    }
    // A short query value is an ordinary parameter: an answer naming the same number is shown.
    {
        // The body contains the "2" of v=2 and is shown all the same. Masking in a URL follows
        // another rule: the failure below hides this short value too, as v=***.
        FakeProvider server;
        server.on("POST", "/h", {status_reply(400, "field 2 is missing")});
        const auto hook = hook_at(server.base_url() + "/h?key=q-S3cr3t-key&v=2", bearer_input(token));
        EXPECT_EQ(push("s1", hook), "provider: webhook returned 400 Bad Request: field 2 is missing");
    }
    // A failure without an answer names the URL with its query values masked.
    const auto closed = hook_at("http://127.0.0.1:1/h?key=q-S3cr3t-key&v=2", bearer_input(token));
    const auto text = push("s1", closed);
    EXPECT_TRUE(text.starts_with("provider: POST http://127.0.0.1:1/h?key=***&v=***: ")) << text;
    // The log capture and the history span the rows and the two pushes after them, so this one
    // pass at the end covers them together.
    for (const std::string secret : {"S3cr3t", "s3cr3t", "k7q", "d2gvVG9r"}) {
        for (const auto& line : logs.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(history_bytes().find(secret), std::string::npos) << secret;
    }
}

// A receiver that echoes part of the token: a run of 8 of its characters (or half of a token under
// 16), in any form, withholds the answer from the push's answer, the history line and the log; a
// run one character shorter is shown as it came.
TEST_F(Push, APartOfTheTokenEchoedIsWithheldFromTheAnswerHistoryAndLog) {
    // With 16 characters or more the limit is a run of 8; below that it is half the length, so the
    // 12 characters of the second token give 6.
    const std::string token = "wh/Tok+SEC=RET_5abcde";  // 21 characters
    const std::string shorter = "Ab3dEf6hIj9k";         // 12: half is 6
    struct Row {
        std::string token;
        std::string body;
        std::string run;  // what of the token the body holds, as it is
        bool withheld;
    };
    // The pairs around the limit matter most: "wh/Tok+S" has 8 characters and is withheld,
    // "wh/Tok+" has 7 and is shown; "Ab3dEf" has 6 and is withheld, "Ab3dE" has 5 and is shown.
    // Where the body escapes the token, run holds only a piece that appears there unescaped. Rows
    // that are shown must stay behind the withheld rows of the same token, because the history
    // grows over the loop and is searched for each run.
    const std::vector<Row> rows{
        {token, "token starts with wh/Tok+SEC=RET_5", "wh/Tok+SEC=RET_5", true},
        {token, "token starts with wh/Tok+S", "wh/Tok+S", true},
        {token, "token ends with RET_5abcde", "RET_5abcde", true},
        {token, R"({"error":"token starts with wh\/Tok+S"})", "Tok+S", true},
        {token, "token=wh%2FTok%2BS", "Tok", true},
        {token, "token starts with WH/TOK+S", "WH/TOK+S", true},
        {token, "auth dG9rZW4gc3RhcnRzIHdpdGggd2gvVG9rK1M=", "d2gvVG9rK1M", true},
        {token, "token starts with wh/Tok+", "wh/Tok+", false},
        {token, "token holds SEC=RET", "SEC=RET", false},
        {shorter, "token Ab3dEf... is not valid", "Ab3dEf", true},
        {shorter, "token Ab3dE... is not valid", "Ab3dE", false},
    };
    add_session("s1");
    for (const auto& row : rows) {
        FakeProvider server;
        server.on("POST", "/h", {status_reply(400, row.body)});
        const auto hook = hook_at(server.base_url() + "/h", bearer_input(row.token));
        // A capture for each row, unlike the history, so the text of a row that is shown cannot
        // turn up in the search of another.
        LogCapture logs;
        const auto text = push("s1", hook);
        const std::string shown = row.withheld ? WITHHELD : row.body;
        EXPECT_EQ(text, "provider: webhook returned 400 Bad Request: " + shown) << row.body;
        EXPECT_EQ(history().at(0).status, "error: " + text) << row.body;
        // This proves that the failure was logged; without it, the searches below would also pass
        // on an empty log.
        EXPECT_TRUE(std::ranges::any_of(logs.lines(), [&](const std::string& l) { return l.find(text) != std::string::npos; })) << row.body;
        // For these rows the run is expected in the answer, the history and the log, so the
        // searches do not apply.
        if (!row.withheld) continue;
        for (const auto& line : logs.lines()) EXPECT_EQ(line.find(row.run), std::string::npos) << line;
        EXPECT_EQ(history_bytes().find(row.run), std::string::npos) << row.body;
    }
}

// The URL's user information goes out as a Basic credential; neither its password nor that credential
// come back in the error.
TEST(WebhookPost, UserInformationOfTheUrlIsMaskedInTheAnswer) {
    // post_webhook is called directly, without a vault, a stored destination or a history, so only
    // the returned error is examined.
    EchoReceiver receiver;
    // The credential is built from the decoded password: "pa%40ss" in the URL stands for "pa@ss",
    // since a bare @ would end the user information.
    const auto basic = vault::base64::encode("alice:pa@ss-S3cr3t");
    auto sent = integrations::post_webhook(receiver.url(403, "alice:pa%40ss-S3cr3t"), records::webhook_auth::None{}, nlohmann::json::object());
    ASSERT_FALSE(sent);
    const auto text = sent.error().message();
    EXPECT_EQ(text, "provider: webhook returned 403 Forbidden: " + WITHHELD);
    for (const std::string& secret : std::vector<std::string>{basic, "S3cr3t"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    // A token written as the user name, with no password, is the secret itself.
    sent = integrations::post_webhook(receiver.url(403, "tok-S3cr3t"), records::webhook_auth::None{}, nlohmann::json::object());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message().find("S3cr3t"), std::string::npos) << sent.error().message();
}

TEST_F(Push, ARetriedOverloadSucceedsAfterThePauseAndARedirectInOriginIsFollowed) {
    FakeProvider server;
    // The first request meets the overload and the retry after the pause succeeds, so the caller
    // sees a plain "ok".
    server.on("POST", "/busy", {status_reply(503, "busy"), status_reply(200)});
    // Status 308 keeps the method and the body, so the redirected request must be a POST with the
    // same content.
    server.on("POST", "/old", {status_reply(308, "", {{"Location", "/new"}})});
    server.on("POST", "/new", {status_reply(200)});
    add_session("s1");
    const auto busy = hook_at(server.base_url() + "/busy");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(push("s1", busy), "ok");
    // The bound lies 100 ms under the configured pause of 2000 ms, which leaves room for timer
    // differences while still showing that the retry waited.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
    EXPECT_EQ(server.request_count(), 2u);
    EXPECT_EQ(push("s1", hook_at(server.base_url() + "/old")), "ok");
    const auto requests = server.requests();
    // Two requests for the busy path plus the old and the new path make four, so index 2 is the
    // redirected request and index 3 its repeat at the new path.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].path, "/new");
    EXPECT_EQ(requests[3].body, requests[2].body);
    const auto lines = history();
    // History lines count pushes, not requests: four requests leave two lines.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].status, "ok");
    EXPECT_EQ(lines[1].status, "ok");
}

// These pushes fail before a delivery begins, so unlike the failed deliveries above they leave no
// history line.
TEST_F(Push, FailuresBeforeSendingRecordNothing) {
    FakeProvider server;
    server.on("POST", "/h", {status_reply(200)});
    add_session("s1");
    add_session("frac");
    const auto frac_manifest = manifest_bytes("frac");
    auto text = frac_manifest;
    const auto at = text.find("\"duration_seconds\": 300");
    ASSERT_NE(at, std::string::npos) << text;
    // The length 23 is that of the text searched for: 18 for the quoted key, 2 for the colon and
    // space, 3 for the number. The fraction makes the manifest unreadable as its type, and the
    // push answers with a config error.
    text.replace(at, 23, "\"duration_seconds\": 1.5");
    write_text("frac", "manifest.json", text);
    const auto hook = hook_at(server.base_url() + "/h");
    const auto before = manifest_bytes("s1");

    EXPECT_EQ(push("s1", "nope"), "config: no such destination: nope");
    EXPECT_EQ(push("missing", hook), "session not found: missing");
    EXPECT_TRUE(push("frac", hook).starts_with("config: ")) << push("frac", hook);
    // Locking comes last because the cases before it need an open vault to reach their own errors.
    vault.clear();
    EXPECT_EQ(push("s1", hook), "vault is locked");
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(history_bytes(), "");
    EXPECT_EQ(manifest_bytes("s1"), before);
}

TEST_F(Push, EightPushesAtOnceLeaveTheIdOnceAndEightWholeLines) {
    FakeProvider server;
    server.on("POST", "/h", {status_reply(200)});
    add_session("s1");
    write_text("s1", "transcript.md", std::string(20'000, 't'));
    const auto hook = hook_at(server.base_url() + "/h");
    std::vector<std::thread> pushes;
    // The threads only count their successes; the expectations run on the main thread after the
    // join. The counter is atomic because the eight threads raise it at the same time.
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i)
        pushes.emplace_back([&] {
            if (push("s1", hook) == "ok") ++ok;
        });
    for (auto& t : pushes) t.join();
    EXPECT_EQ(ok.load(), 8);
    EXPECT_EQ(server.request_count(), 8u);
    // The pushes update the same manifest side by side, and the id must be neither lost nor listed
    // twice.
    EXPECT_EQ(sent_ids("s1"), std::vector<std::string>{hook});
    const auto lines = history();
    EXPECT_EQ(lines.size(), 8u);
    const auto bytes = history_bytes();
    // The parsed lines and the raw newlines are counted separately: two records run together, or
    // one broken by another, would upset at least one of the counts.
    EXPECT_EQ(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')), 8u);
}

}  // namespace
