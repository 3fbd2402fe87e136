// The real shell in a real X server: pages from the embedded assets, commands over the scheme,
// events into the page, the policy at work.
#include <cairo.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "platform_linux/webkit_shell.hpp"
#include "support/shell_page.hpp"
#include "testing/eventually.hpp"
#include "testing/log_lines.hpp"
#include "testing/loopback_serving.hpp"
#include "testing/private_prefix.hpp"

namespace platform_linux {
namespace {

using json = nlohmann::json;
using namespace tamsu_app;
using namespace std::chrono_literals;
using namespace test_page;

// Runs the shell's loop on this thread and BODY on a thread of its own, then ends the loop.
void drive(const std::function<void(WebKitShell&)>& body, Dispatcher dispatcher = {}) {
    // The shell is created and run on the calling thread. BODY waits for answers from the page,
    // which only a running loop can deliver, so it has to run elsewhere.
    auto ctx = build_context_on_thread(embedded_assets());
    ASSERT_TRUE(ctx) << ctx.error();
    auto shell = WebKitShell::create(*ctx);
    ASSERT_TRUE(shell) << shell.error();
    // Set before the loop starts, so that the page's first commands already find it.
    if (dispatcher) (*shell)->set_dispatcher(std::move(dispatcher));
    // Declared outside the setup callback because it is joined after run has returned. A failed
    // ASSERT in BODY leaves only BODY, so the exit after it is still asked and the loop ends.
    std::thread driver;
    const int code = (*shell)->run(
        [&](DesktopShell&) {
            driver = std::thread([&] {
                if ((*shell)->wait_until_loaded("main", 30s) && script_ran(**shell, "main")) body(**shell);
                else ADD_FAILURE() << "main page did not load";
                (*shell)->exit(7);
            });
        },
        {});
    // The driver uses the shell through references, so it must finish before the shell goes out of
    // scope.
    driver.join();
    // 7 is the code the driver passes to exit; another value means that something else ended the
    // loop.
    EXPECT_EQ(code, 7);
}

// Builds a script that posts ARGS to the command and returns status and body text. Dumping ARGS as
// a JSON string turns it into a quoted JavaScript literal: {"a":1} becomes "{\"a\":1}". NAME goes
// in unescaped, so it must hold no quote.
std::string invoke_body(std::string_view name, std::string_view args) {
    return "const r = await fetch('tamsu://localhost/ipc/" + std::string(name) + "', {method: 'POST', body: " +
           json(std::string(args)).dump() + "}); return [r.status, await r.text()];";
}

TEST(WebKitShell, MainPageLoadsWithItsLabel) {
    drive([](WebKitShell& shell) {
        EXPECT_EQ(page(shell, "return [document.getElementById('root').dataset.label, window.__TAMSU_LABEL__, document.title, location.href];"),
                  json::parse(R"(["main", "main", "Tamsu", "tamsu://localhost/index.html"])"));
        auto state = shell.window_state("main");
        ASSERT_TRUE(state);
        EXPECT_EQ(state->title, "Tamsu");
        EXPECT_EQ(state->width, 1100);
        EXPECT_EQ(state->height, 720);
        EXPECT_TRUE(state->visible);
    });
}

TEST(WebKitShell, AShellWhoseLoopEndedLeavesNothingForTheNextLoop) {
    // What is asked of a shell after its loop ended (a meter's last level, an exit asked during the exit
    // event) waits in this thread's main context, which the next shell's loop runs.
    {
        // The inner scope destroys this shell before the next one is made, while whatever it
        // queued stays behind in the context.
        auto ctx = build_context_on_thread(embedded_assets());
        ASSERT_TRUE(ctx) << ctx.error();
        auto shell = WebKitShell::create(*ctx);
        ASSERT_TRUE(shell) << shell.error();
        // The exit is asked from the setup callback, and its code still comes back from run. The
        // later exit(4) is the one that must not leak: the shell below would then end with 4, and
        // drive expects 7.
        EXPECT_EQ((*shell)->run([](DesktopShell& s) { s.exit(3); }, {}), 3);
        (*shell)->emit("late", "1");
        (*shell)->exit(4);
    }
    // This shell's loop runs until its own exit, with its own code.
    drive([](WebKitShell& shell) { EXPECT_EQ(page(shell, "return 1;"), 1); });
}

TEST(WebKitShell, AnAnswerAfterTheLoopEndedWaitsForALoopInsteadOfRunningOnItsThread) {
    // A spawned command answers on a worker; at exit that may come once the loop has ended, when nobody
    // holds the main context. Finishing or releasing the request there, off the loop's thread, aborts
    // in WebKit.
    auto ctx = build_context_on_thread(embedded_assets());
    ASSERT_TRUE(ctx) << ctx.error();
    auto shell = WebKitShell::create(*ctx);
    ASSERT_TRUE(shell) << shell.error();
    // Guards the held responder, which the dispatcher fills, the driver polls and the exit event
    // uses.
    std::mutex m;
    std::optional<Responder> held;
    (*shell)->set_dispatcher([&](Invoke call) {
        // Other commands are refused at once, so that the page's own calls at start do not stay
        // open.
        if (call.name != "slow") return call.responder.reject("Command " + call.name + " not found");
        std::lock_guard lock(m);
        // Moving the responder out without answering keeps the request pending until the exit
        // event.
        held.emplace(std::move(call.responder));
    });
    std::thread driver;
    (*shell)->run(
        [&](DesktopShell&) {
            driver = std::thread([&] {
                if ((*shell)->wait_until_loaded("main", 30s) && script_ran(**shell, "main")) {
                    // The fetch is not awaited: its answer is being held back, so waiting for it
                    // here would block the driver.
                    EXPECT_EQ(page(**shell, "fetch('tamsu://localhost/ipc/slow', {method: 'POST', body: '{}'}); return true;"), true);
                    // The reload must not come before the command has reached the dispatcher, or
                    // there might be no request to hold.
                    EXPECT_TRUE(testing_support::eventually([&] {
                        std::lock_guard lock(m);
                        return held.has_value();
                    }));
                    // A reload gives the request up: the answer then holds its last reference.
                    EXPECT_EQ(page(**shell, "window.beforeReload = true; setTimeout(() => location.reload(), 0); return true;"), true);
                    // The mark set on window goes away with the old document, so its absence
                    // together with a ready root shows that the new page is there. A call that
                    // fails while the pages change counts as not yet. The result is JSON text,
                    // hence the comparison with "true".
                    EXPECT_TRUE(testing_support::eventually([&] {
                        auto r = (*shell)->call_page_function("main", "return !window.beforeReload && !!document.documentElement.dataset.ready;");
                        return r && *r == "true";
                    }));
                } else {
                    ADD_FAILURE() << "main page did not load";
                }
                (*shell)->exit(0);
            });
        },
        [&](const RunEvent& event) {
            // The exit's own work, as the program's: the loop has ended, the shell is still there.
            if (event.kind != RunEventKind::Exit) return;
            std::lock_guard lock(m);
            // The answer is given on another thread, as a worker would give it. Joining at once
            // makes sure it has been given before the shell is destroyed; the lock stays with this
            // thread, and the worker does not take it.
            if (held) std::thread([&] { held->json("1"); }).join();
        });
    driver.join();
    // Without a held responder the exit event would have answered nothing and the test would have
    // shown nothing.
    EXPECT_TRUE(held);
    // The shell goes before the next loop starts, so work left in the context meets a shell that
    // no longer exists.
    shell->reset();
    // What the answer left behind runs in the next loop, on this thread, and finds its shell gone.
    drive([](WebKitShell& s) { EXPECT_EQ(page(s, "return 1;"), 1); });
}

TEST(WebKitShell, CommandRoundTripOverTheScheme) {
    std::mutex m;
    std::vector<std::string> seen;
    drive(
        [](WebKitShell& shell) {
            // The accented letter shows that text beyond ASCII survives both directions.
            EXPECT_EQ(page(shell, invoke_body("echo", R"({"text":"héllo"})")), json::array({200, R"({"text":"héllo"})"}));
            // The wording tells who refused: the dispatcher below says "not found", so this answer
            // was given without it. The inner quotes are there because an error's body is itself a
            // JSON string.
            EXPECT_EQ(page(shell, invoke_body("plugin:window|close", "{}")),
                      json::array({400, "\"Command plugin:window|close not allowed by ACL\""}));
            EXPECT_EQ(page(shell, invoke_body("missing", "{}")), json::array({400, "\"Command missing not found\""}));
            // A raw body goes out and comes back as bytes. The dispatcher appends "!", which is
            // 33, and the leading 0 shows that the data is not cut at a null byte.
            EXPECT_EQ(page(shell, "const r = await fetch('tamsu://localhost/ipc/bytes', {method: 'POST', headers: "
                                  "{'Content-Type': 'application/octet-stream'}, body: new Uint8Array([0, 1, 255])});"
                                  "return [r.status, r.headers.get('Content-Type'), Array.from(new Uint8Array(await r.arrayBuffer()))];"),
                      json::parse(R"([200, "application/octet-stream", [0, 1, 255, 33]])"));
            // The dispatcher has no such command and would reject it, so status 200 means the
            // shell carried it out itself. The same goes for the zoom below; both effects are then
            // read back from the shell.
            EXPECT_EQ(page(shell, invoke_body("plugin:clipboard-manager|write_text", R"({"text":"copied from the page"})")),
                      json::array({200, "null"}));
            EXPECT_EQ(shell.read_clipboard_text().value_or(""), "copied from the page");
            EXPECT_EQ(page(shell, invoke_body("plugin:webview|set_webview_zoom", R"({"value":1.5})"))[0], 200);
            EXPECT_EQ(shell.window_state("main")->zoom, 1.5);
        },
        [&](Invoke call) {
            // Only the commands of this test are recorded, since the page's own calls would make
            // the list unpredictable.
            if (call.name == "echo" || call.name == "missing" || call.name == "bytes") {  // not the page's own calls
                std::lock_guard lock(m);
                // An entry reads echo@main, with " foreign" added when the call does not come from
                // the shell's own page; the comparison at the end therefore checks the origin as
                // well.
                seen.push_back(call.name + "@" + call.window + (call.own_page ? "" : " foreign"));
            }
            if (call.name == "echo") return call.responder.json(call.payload.data);
            // A "bytes" call whose payload is not raw falls through to the rejection, so the test
            // also depends on the content type being recognised.
            if (call.name == "bytes" && call.payload.raw) return call.responder.bytes(call.payload.data + "!");
            call.responder.reject("Command " + call.name + " not found");
        });
    // Read without the lock, as drive has returned and its loop and driver are done.
    EXPECT_EQ(seen, (std::vector<std::string>{"echo@main", "missing@main", "bytes@main"}));
}

TEST(WebKitShell, EventsArriveAsDataNotScript) {
    drive([](WebKitShell& shell) {
        // The receiver is put in place before the events are sent. It collects them and settles
        // the promise at the second, so the later call can wait for both without polling.
        page(shell, "window.got = []; window.gotTwo = new Promise(resolve => { window.__TAMSU_EVENT__ = (name, payload) => {"
                    " window.got.push([name, payload]); if (window.got.length === 2) resolve(window.got); }; }); return null;");
        // Pasted into a script between single quotes, this text would close the string and set
        // window.injected. It is sent as both name and payload, and must arrive unchanged with the
        // variable still undefined.
        const std::string nasty = "x'); window.injected = true; ('";
        shell.emit("library:changed", R"({"kind":"updated","sessionId":"s1"})");
        ASSERT_TRUE(shell.emit_to("main", nasty, json(nasty).dump()));
        EXPECT_EQ(page(shell, "return [await window.gotTwo, window.injected === undefined];"),
                  json::array({json::array({json::array({"library:changed", {{"kind", "updated"}, {"sessionId", "s1"}}}),
                                            json::array({nasty, nasty})}),
                               true}));
        // An unknown label is reported as a failure to the caller.
        EXPECT_FALSE(shell.emit_to("nope", "x", "1"));
    });
}

TEST(WebKitShell, SnapshotShowsThePage) {
    drive([](WebKitShell& shell) {
        auto png = shell.snapshot_png("main");
        ASSERT_TRUE(png) << png.error();
        Image image(*png);
        ASSERT_TRUE(image.ok());
        EXPECT_EQ(image.width(), 1100);
        EXPECT_EQ(image.height(), 720);
        constexpr uint32_t kBackground = 0xF4EFE6;  // the light page colour of the style sheet
        // Away from the faint wash at the top left, the page is its background colour.
        EXPECT_EQ(image.at(1090, 710), kBackground);
        // This covers 400 by 400 pixels at the lower right, where not one may differ.
        EXPECT_EQ(image.count_other(700, 320, 1100, 720, kBackground), 0);
        // Without a back end the root stays on its loading line, drawn in dark text at the top left.
        int dark = 0;
        // A pixel is dark when its channels add up to less than 480, an average of 160. The
        // background adds up to 244 + 239 + 230 = 713, so it is never counted.
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 200; ++x) {
                const uint32_t c = image.at(x, y);
                dark += ((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255) < 3 * 0xA0;
            }
        EXPECT_GT(dark, 50);
    });
}

// A speaker's clip as the label dialog plays it: WAV bytes from a command, a Blob URL in an audio element.
TEST(WebKitShell, SpeakerClipBlobPlaysInTheWindow) {
    // The 44 bytes are the header of a plain PCM WAV file, filled in by offset; the samples are
    // appended after it. The numbers are copied in the machine's byte order, which must be
    // little-endian as WAV requires.
    std::string wav(44, '\0');
    const auto put32 = [&](std::size_t at, uint32_t v) { std::memcpy(wav.data() + at, &v, 4); };
    const auto put16 = [&](std::size_t at, uint16_t v) { std::memcpy(wav.data() + at, &v, 2); };
    constexpr uint32_t rate = 16000, samples = rate;  // one second of a 440 Hz tone
    std::memcpy(wav.data(), "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 36 + 32000 = 32036 for a file of 32044.
    put32(4, 36 + samples * 2);
    std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
    // The format block is 16 bytes long: PCM, one channel, 16000 samples a second, 32000 bytes a
    // second, 2 bytes per sample frame, 16 bits per sample.
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, rate);
    put32(28, rate * 2);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(wav.data() + 36, "data", 4);
    put32(40, samples * 2);
    for (uint32_t i = 0; i < samples; ++i) {
        // The peak of 6000 stays well inside the 16-bit range. The product starts with a double,
        // so i / rate is not an integer division.
        const auto v = static_cast<int16_t>(6000 * std::sin(2 * 3.14159265358979 * 440 * i / rate));
        wav.append(reinterpret_cast<const char*>(&v), 2);
    }
    drive(
        [](WebKitShell& shell) {
            // Both listeners are added before src is set, so neither outcome can be missed. The
            // duration is rounded to tenths, and 16000 samples at 16000 a second give 1. The Blob
            // URL is released only after the element has reported.
            EXPECT_EQ(page(shell, R"(
                const r = await fetch('tamsu://localhost/ipc/session_speaker_sample_audio_bytes', {method: 'POST',
                    body: JSON.stringify({sessionId: 's1', clusterId: 0})});
                const url = URL.createObjectURL(new Blob([await r.arrayBuffer()], {type: 'audio/wav'}));
                const a = document.createElement('audio');
                a.id = 'speaker-sample-0';
                a.controls = true;
                document.body.appendChild(a);
                const ready = await new Promise((resolve) => {
                    a.addEventListener('canplay', () => resolve('canplay'));
                    a.addEventListener('error', () => resolve('error ' + (a.error && a.error.code)));
                    a.src = url;
                });
                const answer = [ready, Math.round(a.duration * 10) / 10];
                URL.revokeObjectURL(url);
                return answer;)"),
                      json::parse(R"(["canplay", 1])"));
        },
        [&](Invoke call) {
            if (call.name == "session_speaker_sample_audio_bytes") return call.responder.bytes(wav);
            call.responder.reject("Command " + call.name + " not found");
        });
}

TEST(WebKitShell, PolicyBlocksInlineScriptEvalAndOtherHosts) {
    const std::string prefix = testing_support::make_private_prefix();
    httplib::Server other;
    // Atomic because the server counts on its own threads while the test reads the value from
    // another.
    std::atomic<int> hits{0};
    other.Get(prefix + "/.*", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        // With every origin allowed, a refused fetch cannot be blamed on a missing CORS header;
        // the page's policy has to be what stopped it.
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_content("reached", "text/plain");
    });
    testing_support::LoopbackServing serving(other, prefix);
    drive([&](WebKitShell& shell) {
        // The promise settles on the violation event, so the answer carries both that the script
        // did not run and which directive stopped it.
        EXPECT_EQ(page(shell, "return await new Promise(resolve => {"
                              " document.addEventListener('securitypolicyviolation', e => resolve([window.inlineRan === true, e.violatedDirective]), {once: true});"
                              " const s = document.createElement('script'); s.textContent = 'window.inlineRan = true'; document.body.appendChild(s); });"),
                  json::array({false, "script-src-elem"}));
        // Checked in a later task of the page: the embedder's own call is not under the page's policy.
        EXPECT_EQ(page(shell, "return await new Promise(resolve => setTimeout(() => {"
                              " let a, b; try { a = eval('\"ran\"'); } catch (e) { a = e.name; }"
                              " try { b = new Function('return \"ran\"')(); } catch (e) { b = e.name; }"
                              " resolve([a, b]); }, 0));"),
                  json::array({"EvalError", "EvalError"}));
        EXPECT_EQ(page(shell, "try { await fetch('" + serving.base_url() + "/x'); return 'loaded'; } catch (e) { return 'refused'; }"),
                  "refused");
    });
    // The fetch was stopped before a request went out, not merely kept from reading the reply.
    EXPECT_EQ(hits.load(), 0);
}

TEST(WebKitShell, NavigationAwayIsRefused) {
    const std::string prefix = testing_support::make_private_prefix();
    httplib::Server other;
    std::atomic<int> hits{0};
    other.Get(prefix + "/.*", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content("<p>elsewhere</p>", "text/html");
    });
    testing_support::LoopbackServing serving(other, prefix);
    // Collects from before the shell starts and at Debug level, so that the refusal's line is
    // caught whichever moment it comes.
    testing_support::LogLines logs(logging::Level::Debug);
    drive([&](WebKitShell& shell) {
        page(shell, "location.href = '" + serving.base_url() + "/away'; return null;");
        // Setting location.href only starts a navigation. The page's address is checked after the
        // refusal is logged, as an earlier look would find the old address in any case.
        EXPECT_TRUE(logs.wait_for("navigation refused", 20s));
        EXPECT_EQ(page(shell, "return [location.href, document.getElementById('root').dataset.label];"),
                  json::array({"tamsu://localhost/index.html", "main"}));
    });
    // Nothing was requested from the other server, so the refusal came before the load.
    EXPECT_EQ(hits.load(), 0);
}

TEST(WebKitShell, WindowsByLabelAndPreventableClose) {
    drive([](WebKitShell& shell) {
        WindowConfig mini;
        mini.label = "mini";
        mini.title = "Mini";
        mini.width = 360;
        mini.height = 120;
        ASSERT_TRUE(shell.create_window(mini));
        // A label names one window: a second request for the same one fails and leaves the first
        // in place.
        EXPECT_FALSE(shell.create_window(mini));
        ASSERT_TRUE(shell.wait_until_loaded("mini", 30s));
        ASSERT_TRUE(script_ran(shell, "mini"));
        EXPECT_EQ(page(shell, "return [window.__TAMSU_LABEL__, document.getElementById('root').dataset.label];", "mini"),
                  json::array({"mini", "mini"}));
        // The command names no window, and is sent from the mini window's page. Dragging is
        // refused there with a message, because a scripted call has no pointer press behind it.
        EXPECT_EQ(page(shell, invoke_body("plugin:window|internal_toggle_maximize", "{}"), "mini")[0], 200);
        EXPECT_EQ(page(shell, invoke_body("plugin:window|start_dragging", "{}"), "mini"),
                  json::array({400, "\"no pointer press to drag from\""}));
        EXPECT_EQ(shell.window_labels(), (std::vector<std::string>{"main", "mini"}));
        auto monitor = shell.window_monitor("mini");
        ASSERT_TRUE(monitor) << monitor.error();
        // 1280 at scale 1 is the screen of the test's X server, so these values depend on how that
        // server is started.
        EXPECT_EQ(monitor->width, 1280);
        EXPECT_EQ(monitor->scale, 1.0);
        ASSERT_TRUE(shell.set_window_theme("mini", "dark"));
        EXPECT_EQ(shell.window_theme("mini").value(), std::optional<std::string>("dark"));

        // True from the handler keeps the window open. Both close requests succeed as requests,
        // yet only mini goes: main is held back, and mini loses its label and its state.
        shell.set_close_handler([](const std::string& label) { return label == "main"; });
        ASSERT_TRUE(shell.request_close("main"));
        ASSERT_TRUE(shell.request_close("mini"));
        EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main"});
        EXPECT_FALSE(shell.window_state("mini"));
    });
}

// The theme query answers the desktop's choice while the window follows the system, and the page
// starts in the theme it answers.
TEST(WebKitShell, ThemeQueryAnswersTheDesktopsChoice) {
    drive([](WebKitShell& shell) {
        // There are two layers here: value() unwraps the result of the call, and the optional
        // inside it holds the theme.
        EXPECT_EQ(shell.window_theme("main").value(), std::optional<std::string>("light"));  // Xvfb's GTK: light
        EXPECT_EQ(page(shell, invoke_body("plugin:window|theme", "{}")), json::array({200, "\"light\""}));
        // The page sets its theme after an asynchronous query, so the script polls for up to 200 *
        // 25 ms, 5 s, before it reads the value.
        EXPECT_EQ(page(shell, "for (let i = 0; i < 200 && !document.documentElement.dataset.theme; i++)"
                              " await new Promise(r => setTimeout(r, 25));"
                              " return document.documentElement.dataset.theme;"),
                  "light");
        ASSERT_TRUE(shell.set_window_theme("main", "dark"));
        EXPECT_EQ(page(shell, invoke_body("plugin:window|theme", "{}")), json::array({200, "\"dark\""}));
        // No theme means following the desktop again, so the answer goes back from dark to light.
        ASSERT_TRUE(shell.set_window_theme("main", std::nullopt));
        EXPECT_EQ(shell.window_theme("main").value(), std::optional<std::string>("light"));
    });
}

// Every window carries the brand's icon, and the tray shows the same picture from its own file.
TEST(WebKitShell, WindowsAndTrayCarryTheBrandIcon) {
    auto ctx = build_context_on_thread(embedded_assets());
    ASSERT_TRUE(ctx) << ctx.error();
    auto shell = WebKitShell::create(*ctx);
    ASSERT_TRUE(shell) << shell.error();
    // Size and alpha are checked first, which keeps the comparison within both buffers. Rows are
    // compared one at a time because a pixbuf may pad them: a row holds 32 * 4 = 128 bytes of
    // picture, but the next one starts a rowstride further on.
    auto same_picture = [&](GdkPixbuf* p) {
        if (!p || gdk_pixbuf_get_width(p) != 32 || gdk_pixbuf_get_height(p) != 32 || !gdk_pixbuf_get_has_alpha(p)) return false;
        const guchar* bytes = gdk_pixbuf_read_pixels(p);
        for (int y = 0; y < 32; ++y)
            if (std::memcmp(bytes + y * gdk_pixbuf_get_rowstride(p), ctx->default_window_icon.rgba.data() + y * 128, 128) != 0) return false;
        return true;
    };
    // The caller owns the list but not the pictures in it, so only the list is freed below.
    GList* icons = gtk_window_get_default_icon_list();
    // An ASSERT, because an empty list is a null pointer and the next line reads its data.
    ASSERT_EQ(g_list_length(icons), 1u);
    EXPECT_TRUE(same_picture(GDK_PIXBUF(icons->data)));
    g_list_free(icons);

    std::thread driver;
    (*shell)->run(
        [&](DesktopShell&) {
            driver = std::thread([&] {
                // The tray is set from the driver while the loop runs, and the exit follows only
                // once the call has returned.
                EXPECT_TRUE((*shell)->set_tray(TrayConfig{"Tamsu — idle", {{"tray_quit", "Quit"}}, {}}));
                (*shell)->exit(0);
            });
        },
        {});
    driver.join();
    const std::string file = std::string(g_get_user_runtime_dir()) + "/tamsu/icons/tamsu-tray.png";
    // A missing or unreadable file gives null, which same_picture answers with false, so the test
    // fails with the path and does not crash. The loaded picture is owned here and has to be
    // released.
    GdkPixbuf* tray = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    EXPECT_TRUE(same_picture(tray)) << file;
    if (tray) g_object_unref(tray);
}

}  // namespace
}  // namespace platform_linux
