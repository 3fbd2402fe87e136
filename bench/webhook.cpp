// A whole 2-hour meeting pushed to a loopback webhook answering 200 at once: a transcript.md of about
// 180 KB, summary.md and notes.md, all three selected. Beside it, in alternating repetitions of the
// same run, the anchor: the same body bytes posted by a bare libcurl easy handle to the same server
// plus one records::update_manifest of the same manifest. Target: push_session at most 1.3x the
// anchor. The split reports reading the files, building the body and the exchange (which includes
// writing the body's bytes, also shown alone) on their own.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "app_core/commands/integrations/delivery.hpp"
#include "jsonrec/jsonrec.hpp"
#include "records/manifest_store.hpp"
#include "syncsafe/syncsafe.hpp"
#include "testing/fake_provider.hpp"
#include "testing/temp_dir.hpp"
#include "support/wired_main.hpp"

namespace {

namespace fs = std::filesystem;
namespace integrations = app_core::commands::integrations;
using Clock = std::chrono::steady_clock;

// Names the folder, the manifest's session and the argument of push_session; the three must agree.
constexpr std::string_view SESSION = "tamsu-1760000000";

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
// Sorts its own copy, so the caller's order is kept. With an even count it takes the upper of the
// two middle values: index 100 of 200. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One line every five seconds for two hours, speakers taking turns.
std::string transcript() {
    // Twenty entries, the modulus used below; change both together.
    static const char* words[] = {"so", "the", "roadmap", "for", "next", "quarter", "needs", "a", "decision", "on", "budget",
                                  "and", "hiring", "let's", "review", "the", "numbers", "before", "Friday", "okay"};
    std::string out = "# Transcript\n\n";
    for (int s = 0; s < 7200; s += 5) {
        out += fmt::format("**Speaker {}** [{:02}:{:02}:{:02}] ", s % 3 + 1, s / 3600, s / 60 % 60, s % 60);
        // Each line starts 7 words further on and steps by 3, so neighbouring lines differ: the
        // second line (s = 5) starts at word 7, "a", then word 10, "budget". The sixteenth word
        // ends the line with a full stop.
        for (int w = 0; w < 16; ++w) out += std::string(words[(s / 5 * 7 + w * 3) % 20]) + (w == 15 ? ".\n" : " ");
    }
    return out;
}

// Members are built in the order they are declared, and app, folder and url read root or server in
// their initialisers, so those two must stay first.
struct Meeting {
    testing_support::TempDir root;
    testing_support::FakeProvider server;
    app_core::state::AppState app{root.path()};
    app_core::state::VaultState vault;
    fs::path folder = root.path() / "sessions" / std::string(SESSION);
    std::string url = server.base_url() + "/hook";

    Meeting() {
        server.on("POST", "/hook", {testing_support::status_reply(200)});
        records::SessionManifest m;
        m.session_id = std::string(SESSION);
        m.created_at_unix_seconds = 1'760'000'000;
        m.title = "Quarterly planning";
        m.meeting_id = "meet-1";
        m.attendees = {{"Ana", records::AttendeeRole::self}, {"Bo", records::AttendeeRole::other}, {"Cy", records::AttendeeRole::other}};
        // 24 chunks of 300 s make 7,200 s, the same two hours the transcript covers.
        for (std::uint32_t i = 0; i < 24; ++i) {
            records::ChunkManifest c;
            c.index = i;
            c.duration_seconds = 300;
            m.chunks.push_back(c);
        }
        fs::create_directories(folder);
        if (!records::save_manifest(folder, m)) throw std::runtime_error("manifest");
        (void)syncsafe::write(folder / "transcript.md", transcript());
        (void)syncsafe::write(folder / "summary.md", "# Summary\n\n- Budget decision moved to Friday.\n- Two hires approved.\n");
        (void)syncsafe::write(folder / "notes.md", "Remember to send the numbers.\n");
        // push_session looks the webhook up in the vault by the id "hook-1". The token and the
        // three payload flags repeat what bare_post sends and what build_webhook_payload is given
        // below; if they differ, the push and the anchor no longer carry the same request.
        app_core::state::DecryptedKeys keys;
        records::Integration hook;
        hook.id = "hook-1";
        hook.name = "Planning";
        hook.kind = records::integration_kind::Webhook{url, records::webhook_auth::Bearer{"bench-token"}};
        hook.payloads = {true, true, true};
        keys.integrations.push_back(hook);
        vault.store_keys(std::move(keys));
    }
};

// The bare exchange: one easy handle, the same bytes, the same headers.
bool bare_post(const std::string& url, const std::string& body) {
    // A new handle on each call means a new connection on each call, since an easy handle keeps
    // its connections to itself. Success needs both a completed transfer and status 200; status
    // stays 0 when no answer arrived.
    CURL* h = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Authorization: Bearer bench-token");
    // An empty value removes the header that libcurl may otherwise add to a large post, which
    // would make it wait for a "100 Continue" before sending the body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // The explicit size keeps libcurl from measuring the body with strlen. libcurl does not copy
    // POSTFIELDS, so the body must stay alive until curl_easy_perform returns; the header list too
    // is freed only after that.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The plus turns the lambda into a plain function pointer, which a variadic call can pass on.
    // Returning the full size tells libcurl the data was taken; a smaller number would abort the
    // transfer, and without a callback the answer would go to stdout.
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t s, std::size_t n, void*) { return s * n; });
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return rc == CURLE_OK && status == 200;
}

// Each iteration times the push, then the anchor, then the parts one by one, so a slow spell of
// the machine falls on all of them. Medians keep a few slow iterations from deciding the ratio.
void BM_PushSessionBesideBarePostAndManifestUpdate(benchmark::State& state) {
    Meeting m;
    auto payload = integrations::build_webhook_payload(m.folder, {true, true, true});
    if (!payload) {
        state.SkipWithError("payload");
        return;
    }
    // Serialised once before the loop, so the anchor pays for sending the bytes and not for making
    // them.
    const std::string body = *jsonrec::write_compact(payload->first);
    std::vector<double> push, anchor, bare, read, build, exchange, dump;
    for (auto _ : state) {
        auto t = Clock::now();
        auto pushed = integrations::push_session(m.app, m.vault, SESSION, "hook-1", false);
        push.push_back(ms_since(t));
        if (!pushed) state.SkipWithError(pushed.error().message().c_str());

        t = Clock::now();
        const bool posted = bare_post(m.url, body);
        // Read before the manifest update while t stays as it was, so `bare` is the post alone and
        // `anchor` is the post plus the update.
        const double b = ms_since(t);
        // The edit changes nothing, which leaves only the cost of the update itself.
        auto updated = records::update_manifest(m.folder, [](records::SessionManifest&) {});
        anchor.push_back(ms_since(t));
        bare.push_back(b);
        if (!posted || !updated) state.SkipWithError("anchor");

        t = Clock::now();
        // These are the files the payload is built from, read alone to learn their share of the
        // next step.
        for (const char* f : {"manifest.json", "summary.md", "notes.md", "transcript.md"}) benchmark::DoNotOptimize(syncsafe::read(m.folder / f));
        const double r = ms_since(t);
        read.push_back(r);
        t = Clock::now();
        auto built = integrations::build_webhook_payload(m.folder, {true, true, true});
        // Building starts from the folder and reads the files again, so the read time is taken
        // off: 5 ms with 2 ms of reading counts as 3 ms. The two readings are separate, so the
        // difference can fall below zero and is held at 0.
        build.push_back(std::max(0.0, ms_since(t) - r));
        t = Clock::now();
        benchmark::DoNotOptimize(jsonrec::write_compact(built->first));
        dump.push_back(ms_since(t));
        t = Clock::now();
        // Takes the value and not the bytes, so this time contains the serialising measured just
        // above; adding the two would count it twice.
        auto sent = integrations::post_webhook(m.url, records::webhook_auth::Bearer{"bench-token"}, built->first);
        exchange.push_back(ms_since(t));
        if (!sent) state.SkipWithError("post");
    }
    state.counters["body_kb"] = static_cast<double>(body.size()) / 1024.0;
    state.counters["push_ms"] = median(push);
    state.counters["anchor_ms"] = median(anchor);
    state.counters["anchor_post_ms"] = median(bare);
    state.counters["push_over_anchor"] = median(push) / median(anchor);
    state.counters["split_read_ms"] = median(read);
    state.counters["split_build_ms"] = median(build);
    state.counters["split_exchange_ms"] = median(exchange);
    state.counters["split_serialize_ms"] = median(dump);
    // The target only sets the label and does not fail the run. With an anchor of 5 ms the limit
    // is 6.5 ms: a push of 6 ms is within, one of 7 ms is over.
    state.SetLabel(median(push) <= 1.3 * median(anchor) ? "within the 1.3x target"
                                                         : fmt::format("over the 1.3x target: push_session {:.3f} ms, anchor {:.3f} ms",
                                                                       median(push), median(anchor)));
}
// The time the library prints covers the whole iteration, anchor and split included; the counters
// hold the figures to compare.
BENCHMARK(BM_PushSessionBesideBarePostAndManifestUpdate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

}  // namespace

TAMSU_BENCHMARK_MAIN();
