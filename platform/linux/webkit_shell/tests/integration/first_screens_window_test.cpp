// A new user's first screens in the real window at 1100x720: the set-up wizard, the record view with
// notices, and the finalize card of a meeting finished with no speech model installed. Each screen is
// checked (no control covered, the brand mark drawn) and kept as a PNG in both themes: the test's
// artefacts, in the build folder's test-artefacts/webkit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <nlohmann/json.hpp>

#include "support/program_window.hpp"
#include "testing/pulse_harness.hpp"

namespace platform_linux {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace tamsu_app;
using namespace std::chrono_literals;
using namespace test_page;

// The flows' own covered-controls check, read from the front end's file: both engines run one script.
std::string covered_controls() {
    std::ifstream in(TAMSU_COVERED_CONTROLS_SCRIPT, std::ios::binary);
    EXPECT_TRUE(in) << TAMSU_COVERED_CONTROLS_SCRIPT;
    return "return (" + std::string(std::istreambuf_iterator<char>(in), {}) + ")();";
}

constexpr uint32_t GOLD = 0xF2A900, INK = 0x1A1015;

bool near(uint32_t a, uint32_t b) {
    auto d = [&](int shift) { return std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)); };
    return d(16) + d(8) + d(0) < 40;
}

int pixels_near(const Image& image, Rect r, uint32_t colour) {
    int n = 0;
    for (int y = std::max(r.y0, 0); y < std::min(r.y1, image.height()); ++y)
        for (int x = std::max(r.x0, 0); x < std::min(r.x1, image.width()); ++x) n += near(image.at(x, y), colour);
    return n;
}

// No model anywhere: the profile is fresh, and no resource folder names one.
class NoModelFolders {
public:
    NoModelFolders() {
        for (const char* var : {"TAMSU_WHISPER_MODEL_DIR", "TAMSU_PARAKEET_MODEL_DIR", "TAMSU_RESOURCE_DIR"}) {
            const char* old = std::getenv(var);
            saved_.emplace_back(var, old ? std::optional<std::string>(old) : std::nullopt);
            unsetenv(var);
        }
    }
    ~NoModelFolders() {
        for (const auto& [var, old] : saved_) old ? (void)setenv(var.c_str(), old->c_str(), 1) : (void)unsetenv(var.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void click_containing(WebKitShell& shell, std::string_view text) {
    EXPECT_EQ(page(shell, "const b = [...document.querySelectorAll('button')].find(b => b.textContent.includes(" + json(std::string(text)).dump() +
                              ") && !b.disabled); if (!b) return false; b.click(); return true;"),
              true)
        << text;
}

// Switches every window's appearance as the settings do, then waits until the page shows it and its
// colour transitions have ended. Other animations go on as they will (a progress bar's width, the
// endless pulses of the recording dots): they do not change the colours the checks read.
bool use_theme(WebKitShell& shell, const std::string& theme) {
    invoke(shell, "plugin:event|emit", {{"event", "appearance:changed"}, {"payload", theme}});
    if (!until(shell, "document.documentElement.dataset.theme === '" + theme + "'")) {
        ADD_FAILURE() << "the page's theme stayed " << page(shell, "return document.documentElement.dataset.theme ?? null;");
        return false;
    }
    constexpr std::string_view colour_transitions =
        "document.getAnimations().filter(a => a.playState === 'running' && a instanceof CSSTransition &&"
        " /colou?r|background|shadow/.test(a.transitionProperty))";
    if (!until(shell, std::string(colour_transitions) + ".length === 0")) {
        ADD_FAILURE() << "colour transitions still running: "
                      << page(shell, "return " + std::string(colour_transitions) + ".map(a => a.transitionProperty + ' on ' + a.effect?.target?.className);");
        return false;
    }
    return true;
}

// Checks the screen in both themes and keeps it as NAME-light.png and NAME-dark.png. MARK shows the
// brand mark: gold in both themes, with its ink wherever the full-colour logo is drawn.
void keep_screen(WebKitShell& shell, const std::string& name, const std::string& mark) {
    const fs::path dir = TAMSU_TEST_ARTEFACTS;
    fs::create_directories(dir);
    for (const std::string theme : {"light", "dark"}) {
        ASSERT_TRUE(use_theme(shell, theme)) << name << " " << theme;
        EXPECT_EQ(page(shell, covered_controls()), json::array()) << name << " " << theme;
        // A theme may swap the mark's image: the snapshot waits until the images it shows are decoded
        // and a frame drew them.
        EXPECT_EQ(page(shell, "const sel = " + json(mark).dump() + "; const urls = new Set();"
                              " for (const e of [...document.querySelectorAll(sel), ...document.querySelectorAll(sel + ' *')]) {"
                              " const m = /url\\(\"?([^\")]+)\"?\\)/.exec(getComputedStyle(e).backgroundImage); if (m) urls.add(m[1]);"
                              " if (e.tagName === 'IMG') urls.add(e.currentSrc || e.src); }"
                              " await Promise.all([...urls].map(u => { const i = new Image(); i.src = u; return i.decode(); }));"
                              " await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;"),
                  true)
            << name << " " << theme << ": the mark's images";
        auto png = shell.snapshot_png("main");
        ASSERT_TRUE(png) << png.error();
        std::ofstream(dir / (name + "-" + theme + ".png"), std::ios::binary) << *png;
        Image image(*png);
        ASSERT_TRUE(image.ok());
        EXPECT_EQ(image.width(), 1100);
        EXPECT_EQ(image.height(), 720);
        const Rect box = rect_of(shell, mark);
        const int area = (box.x1 - box.x0) * (box.y1 - box.y0);
        ASSERT_GT(area, 0) << mark;
        EXPECT_GT(pixels_near(image, box, GOLD), area / 8) << name << " " << theme << ": the mark's gold";
        if (theme == "light" || mark != ".brand-mark") {
            EXPECT_GT(pixels_near(image, box, INK), area / 40) << name << " " << theme << ": the mark's ink";
        }
    }
    ASSERT_TRUE(use_theme(shell, "light"));
}

TEST(FirstScreensWindow, WizardRecordViewWithNoticesAndFinalizeCardInBothThemes) {
    auto pulse = testing_support::PulseHarness::start();
    ASSERT_TRUE(pulse) << pulse.error();
    const fs::path wav = (*pulse)->dir() / "tone.wav";
    ASSERT_TRUE(testing_support::run_program({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", wav.string(), "synth", "60", "sine", "440", "vol", "0.3"}));
    ASSERT_TRUE((*pulse)->load_virtual_mic("desk_mic", "Desk mic", wav));
    NoModelFolders no_models;
    FreshUser user;
    drive_program(user.profile(), (*pulse)->server(), [&](WebKitShell& shell) {
        ASSERT_TRUE(until(shell, "document.querySelector('.gate--eula')"));
        click(shell, ".terms__agree input");
        click_button(shell, "I agree — continue");
        ASSERT_TRUE(until(shell, "document.querySelectorAll('.consent__card input').length === 4"));
        page(shell, "document.querySelectorAll('.consent__card input').forEach(b => b.click()); return true;");
        click_button(shell, "I acknowledge — continue");
        ASSERT_TRUE(until(shell, "document.querySelector('.wizard-step[data-step=welcome]')"));
        // The check finds a control under a box laid over its middle, and names both.
        page(shell, "const b = [...document.querySelectorAll('button')].find(b => b.textContent.includes('Get started'));"
                    " const r = b.getBoundingClientRect(); const d = document.createElement('div'); d.id = 'cover';"
                    " Object.assign(d.style, {position: 'fixed', left: r.left + 'px', top: r.top + 'px', width: r.width + 'px', height: r.height + 'px', zIndex: 9999});"
                    " document.body.append(d); return true;");
        const json covered = page(shell, covered_controls());
        ASSERT_TRUE(covered.is_array() && covered.size() == 1) << covered;
        EXPECT_TRUE(covered[0].get<std::string>().starts_with("button.") && covered[0].get<std::string>().ends_with("\"Get started\" under div")) << covered;
        page(shell, "document.getElementById('cover').remove(); return true;");
        keep_screen(shell, "wizard-welcome", ".wizard-step__logo");

        click_button(shell, "Get started");
        click_button(shell, "Continue");
        ASSERT_TRUE(until(shell, "document.querySelector('.wizard-step[data-step=vault]')"));
        click(shell, ".vault-card[data-kind=passphrase]");
        ASSERT_TRUE(until(shell, "document.querySelector('.pass-input')"));
        keep_screen(shell, "wizard-passphrase", ".wizard-step__logo");
        click_button(shell, "← Back");
        click(shell, ".vault-card[data-kind=machine]");
        ASSERT_TRUE(until(shell, "document.querySelector('.wizard-step[data-step=ai-provider]')"));
        click_button(shell, "Skip — I’ll use copy-paste");
        ASSERT_TRUE(until(shell, "document.querySelector('.wizard-step__mic')"));
        click_button(shell, "Continue");
        ASSERT_TRUE(until(shell, "document.querySelector('.wizard-step[data-step=model] .model-row__hand')"));
        keep_screen(shell, "wizard-models", ".wizard-step__logo");
        click_button(shell, "Start using Tamsu");

        ASSERT_TRUE(until(shell, "document.querySelector('.app .rail')"));
        click(shell, ".nav-item--record");
        ASSERT_TRUE(until(shell, "document.querySelector('.rec-start__mic option')"));
        // The title as typed: React takes the value through the input event.
        page(shell, "const i = document.querySelector('.rec-start__title');"
                    " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, 'Budget review');"
                    " i.dispatchEvent(new Event('input', {bubbles: true})); return true;");
        click_containing(shell, "Start recording");
        ASSERT_TRUE(until(shell, "document.querySelector('.notebook .notebook__rec')"));
        // Two warnings that do not depend on the level: the virtual mic plays a tone, and its heard level
        // withdraws a "very low" notice whenever that level reaches the page first.
        for (const char* kind : {"system-audio-lost", "mic-muted-externally"})
            EXPECT_EQ(invoke(shell, "plugin:event|emit", {{"event", "audio-warning"}, {"payload", {{"kind", kind}}}})[0], 200);
        // The two notices alone: the recording's own card stays off the recording screen.
        ASSERT_TRUE(until(shell, "document.querySelectorAll('.bgfin-toast').length === 2"));
        keep_screen(shell, "record-notices", ".brand-mark");
        EXPECT_LE(rect_of(shell, ".bgfin-stack").y1, rect_of(shell, ".notebook__controls").y0) << "the notices stand above the controls";

        click_containing(shell, "Pause recording");
        ASSERT_TRUE(until(shell, "[...document.querySelectorAll('button')].some(b => b.textContent.includes('Finish'))"));
        click_containing(shell, "Finish & summarize");
        ASSERT_TRUE(until(shell, "document.querySelector('.bgfin-toast[data-notice-id=session-status] .bgfin-toast__title')?.textContent === \"Budget review didn't finish\"", 60s))
            << "the card's title: " << page(shell, "return document.querySelector('.bgfin-toast[data-notice-id=session-status] .bgfin-toast__title')?.textContent ?? null;");
        EXPECT_EQ(text_of(shell, ".bgfin-toast[data-notice-id=session-status] .bgfin-toast__body"),
                  "Stopped at: Transcribing\nNo transcription model is installed — install one in Settings → Providers.");
        keep_screen(shell, "finalize-card", ".brand-mark");
    });
}

}  // namespace
}  // namespace platform_linux
