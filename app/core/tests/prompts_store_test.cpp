// The prompts store: presets merged into prompts.json, the cache in front of it, and the edits.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "app_core/file_cache.hpp"
#include "app_core/commands/prompts/prompts.hpp"
#include "app_core/settings.hpp"
#include "summarize/prompts.hpp"
#include "syncsafe/seam.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
namespace prompts = app_core::commands::prompts;
using records::Prompt;
using records::PromptOutput;
using syncsafe::seam::Step;

namespace {

// Id of the first shipped preset, which load puts at the front of the list and which serves as the
// fallback for summaries.
const std::string SUMMARIZER = "builtin:tamsu";

// Counts reads of prompts.json and its replacements (the rename of an atomic write).
class FileCounter {
public:
    // The callback holds this, so the counter must stay at one address while the seam is
    // installed. It returns 0 in every case, which means it observes file steps without making
    // them fail.
    explicit FileCounter(fs::path path)
        : path_(std::move(path)), seam_([this](Step step, const fs::path& p) {
              if (p == path_ && step == Step::Read) ++reads;
              if (p == path_ && step == Step::Rename) ++writes;
              return 0;
          }) {}
    // Atomic because file steps may be taken on threads other than the one that reads the counts.
    std::atomic<int> reads = 0;
    std::atomic<int> writes = 0;

private:
    // Must stay declared before seam_. Members are built in this order and destroyed in reverse,
    // so the path exists for as long as the callback can run.
    fs::path path_;
    syncsafe::seam::Scoped seam_;
};

// Gives each test its own profile folder and the shortcuts for loading and replacing its prompts
// file. The members depend on one another from top to bottom: the folder, the state inside it, the
// profile path, then the file path.
class PromptsStore : public ::testing::Test {
protected:
    testing_support::TempDir tmp;
    app_core::state::AppState app{tmp / "profile"};
    fs::path profile = app.profile_dir();
    fs::path file = profile / "prompts.json";

    void SetUp() override { fs::create_directories(profile); }
    // The cache is reached through a free function and is not part of the fixture, so the entry
    // for this path is dropped by hand.
    void TearDown() override { app_core::file_cache::invalidate(file); }

    // A failed load is recorded as a test failure and yields an empty list, so the caller
    // continues to its own comparison.
    std::vector<Prompt> load() {
        auto r = prompts::load_prompts(profile);
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        return r.value_or(std::vector<Prompt>{});
    }
    // Replaces the file behind the back of the prompts code, as a hand edit would. The cache entry
    // must go too, or the next load might answer from the old content.
    void store(const std::vector<Prompt>& list) {
        tmp.write("profile/prompts.json", *records::PromptsFile{1, list}.to_json_pretty());
        app_core::file_cache::invalidate(file);
    }
    // Turns a result into text so that one table can hold successes and failures: "<ok>" for a
    // value, otherwise the detail of an error that must be of the Config kind.
    std::string config_error(const std::expected<Prompt, app_core::error::AppError>& r) {
        if (r) return "<ok>";
        EXPECT_EQ(r.error().kind(), app_core::error::ErrorKind::Config);
        return r.error().detail();
    }
    static std::vector<std::string> ids(const std::vector<Prompt>& list) {
        std::vector<std::string> out;
        for (const auto& p : list) out.push_back(p.id);
        return out;
    }
    // A prompt with the built-in flag off; the merge, the edits and deletion treat it as the
    // user's own.
    static Prompt user(std::string id, std::string name = "Mine") { return {std::move(id), std::move(name), PromptOutput::sectioned, "Do it.", false}; }
};

}  // namespace

TEST_F(PromptsStore, WithoutAFileThePresetsAreWrittenOnceAndTheNextLoadsAreCached) {
    // Installed before the first load so that the write of the presets is counted.
    FileCounter counter(file);
    const auto list = load();
    EXPECT_EQ(list, summarize::builtin_presets());
    EXPECT_EQ(list.front().id, SUMMARIZER);
    EXPECT_EQ(counter.writes, 1);
    // With no file there is nothing to read, and the presets come from the program itself.
    EXPECT_EQ(counter.reads, 0);
    const auto written = testing_support::read_file(file);
    EXPECT_TRUE(written.starts_with("{\n  \"schema_version\": 1,\n  \"prompts\": [\n    {\n      \"id\": \"builtin:tamsu\",\n")) << written;
    EXPECT_NE(written.find("\"output\": \"classic\""), std::string::npos);

    // The merge's write changed the file, so one read; after that the cache answers.
    EXPECT_EQ(load(), list);
    EXPECT_EQ(counter.reads, 1);
    EXPECT_EQ(load(), list);
    EXPECT_EQ(load(), list);
    EXPECT_EQ(counter.reads, 1);
    EXPECT_EQ(counter.writes, 1);
}

TEST_F(PromptsStore, EveryEditMakesTheNextLoadReadTheFile) {
    load();
    auto saved = prompts::save_prompt(profile, {std::nullopt, "A", "x", PromptOutput::classic});
    ASSERT_TRUE(saved);
    // One edit through each entry point. The delete names an id that does not exist, yet it also
    // has to make the cache stale, because it rewrites the file. An ASSERT in a lambda leaves just
    // that lambda, not the test.
    const std::function<void()> edits[] = {
        [&] { ASSERT_TRUE(prompts::save_prompt(profile, {saved->id, "B", "y", PromptOutput::classic})); },
        [&] { ASSERT_TRUE(prompts::reset_prompt(profile, "builtin:zoom")); },
        [&] { ASSERT_TRUE(prompts::delete_prompt(app, "nothing-here")); },
    };
    for (const auto& edit : edits) {
        // Fills the cache before the edit; otherwise the read seen afterwards would prove nothing
        // about the edit.
        load();
        edit();
        // Created after the edit, so reads made by the edit itself are not counted. The first load
        // must then read once and the second not at all.
        FileCounter counter(file);
        load();
        EXPECT_EQ(counter.reads, 1);
        load();
        EXPECT_EQ(counter.reads, 1);
    }
}

TEST_F(PromptsStore, MergeRestoresPresetsAndKeepsUserEntries) {
    auto presets = summarize::builtin_presets();
    const std::string forty(40, 'w');
    struct Case {
        const char* what;
        std::vector<Prompt> stored;
        std::vector<Prompt> want;  // empty: the presets as shipped
        bool rewritten;
    };
    // Copies the presets and changes entry i, leaving the shared list intact for the other cases.
    auto with = [&](std::size_t i, auto change) {
        auto list = presets;
        change(list[i]);
        return list;
    };
    std::vector<Prompt> hand_user = presets;
    hand_user.push_back(user("u-1", "Hand edited"));
    // Same entries with the Summarizer at the end. Loading moves it to the front in the returned
    // list, but order alone is no reason to rewrite the file.
    std::vector<Prompt> summarizer_last(presets.begin() + 1, presets.end());
    summarizer_last.push_back(presets[0]);
    std::vector<Prompt> missing_two(presets.begin(), presets.begin() + 4);
    // Four presets with a user prompt in second place. The two missing presets are expected at the
    // end in shipped order, and the user prompt keeps its position.
    missing_two.insert(missing_two.begin() + 1, user("u-1"));
    std::vector<Prompt> missing_two_merged = missing_two;
    missing_two_merged.push_back(presets[4]);
    missing_two_merged.push_back(presets[5]);
    std::vector<Prompt> stranger = presets;
    // Flagged as built-in although no shipped preset has this id; the merge neither removes nor
    // repairs it.
    stranger.push_back({"builtin:gone", "Old preset", PromptOutput::classic, "d", true});

    // Hand edits to a preset are undone, except a Summarizer directive that is long enough. Length
    // is taken after trimming: two spaces, 39 letters and a newline are 42 characters but count as
    // 39, one short of 40. An entry with the flag off belongs to the user even under a preset's
    // id, so it stays as it is.
    const Case cases[] = {
        {"unchanged presets", presets, presets, false},
        {"preset name edited by hand", with(1, [](Prompt& p) { p.name = "Mine now"; }), presets, true},
        {"preset output edited by hand", with(2, [](Prompt& p) { p.output = PromptOutput::classic; }), presets, true},
        {"preset directive edited by hand", with(3, [](Prompt& p) { p.directive_md = "short"; }), presets, true},
        {"summarizer directive of 39 chars", with(0, [](Prompt& p) { p.directive_md = "  " + std::string(39, 'w') + "\n"; }), presets, true},
        {"summarizer directive of 40 chars", with(0, [&](Prompt& p) { p.directive_md = forty; }), with(0, [&](Prompt& p) { p.directive_md = forty; }),
         false},
        {"user prompt edited by hand", hand_user, hand_user, false},
        {"summarizer moved to the front", summarizer_last, presets, false},
        {"missing presets appended in order", missing_two, missing_two_merged, true},
        {"preset id held by a user prompt", with(1, [](Prompt& p) { p.builtin = false; p.name = "Mine"; }),
         with(1, [](Prompt& p) { p.builtin = false; p.name = "Mine"; }), false},
        {"a built-in entry that is no preset stays", stranger, stranger, false},
    };
    for (const auto& c : cases) {
        store(c.stored);
        const auto before = testing_support::read_file(file);
        FileCounter counter(file);
        EXPECT_EQ(load(), c.want) << c.what;
        // The write count shows whether the merge found a difference worth storing; the byte
        // comparison below confirms that an unchanged case left the file alone.
        EXPECT_EQ(counter.writes, c.rewritten ? 1 : 0) << c.what;
        if (!c.rewritten) {
            EXPECT_EQ(testing_support::read_file(file), before) << c.what;
        }
    }
}

TEST_F(PromptsStore, AFileThatDoesNotParseFailsEveryOperationAndIsLeftAlone) {
    // The entry lacks its output field, which is noticed when its object closes: that brace is
    // character 33.
    tmp.write("profile/prompts.json", R"({"prompts":[{"id":"x","name":"y"}]})");
    FileCounter counter(file);
    // The second round shows that a failure is not remembered as a result, since the file is read
    // again and gives the same error.
    for (int i = 0; i < 2; ++i) {
        auto r = prompts::load_prompts(profile);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "config: parse prompts.json: missing field `output` at line 1 column 33");
    }
    EXPECT_EQ(counter.reads, 2);  // nothing cached
    // Saving has to read the list first, so it fails before any write and the user's damaged file
    // is still there to be repaired by hand.
    EXPECT_FALSE(prompts::save_prompt(profile, {std::nullopt, "A", "x", PromptOutput::classic}));
    EXPECT_FALSE(prompts::resolve_summary_prompt(profile, std::nullopt));
    EXPECT_EQ(counter.writes, 0);
}

TEST_F(PromptsStore, SaveRules) {
    load();
    // Blanks around the name are trimmed, while the directive is stored exactly as given,
    // including its trailing spaces.
    auto mine = prompts::save_prompt(profile, {std::nullopt, "  Retro notes \n", "Keep it short.  ", PromptOutput::sectioned});
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->name, "Retro notes");
    EXPECT_EQ(mine->directive_md, "Keep it short.  ");
    EXPECT_FALSE(mine->builtin);
    EXPECT_EQ(mine->id.size(), 36u);
    // In the 36-character text form of a UUID, index 14 is the version digit, so 4 marks a random
    // one.
    EXPECT_EQ(mine->id[14], '4');
    EXPECT_EQ(load().back(), *mine);

    // Forty characters of two bytes each in UTF-8, 80 bytes in all, sitting exactly on the
    // 40-character minimum.
    const std::string accented_40 = [] {
        std::string s;
        for (int i = 0; i < 40; ++i) s += "\u00e9";
        return s;
    }();
    struct Case {
        prompts::SavePromptRequest request;
        std::string error;
    };
    // The Summarizer is the one built-in entry that can be saved over. Its refused directive is 41
    // characters long but 39 after trimming. The refusals come first and change nothing, so the
    // accepted save at the end is the one the checks below see.
    const Case cases[] = {
        {{std::nullopt, " \t ", "x", PromptOutput::classic}, "style name is empty"},
        {{"builtin:zoom", "Zoom", "x", PromptOutput::classic}, "built-in prompts cannot be edited in place"},
        {{SUMMARIZER, "S", " " + std::string(39, 'a') + " ", PromptOutput::classic},
         "The Summarizer prompt must be at least 40 characters \u2014 it drives every summary."},
        {{"no-such-id", "S", "x", PromptOutput::classic}, "no style no-such-id"},
        {{SUMMARIZER, "ignored", accented_40, PromptOutput::sectioned}, "<ok>"},
    };
    for (const auto& c : cases) EXPECT_EQ(config_error(prompts::save_prompt(profile, c.request)), c.error) << c.request.name;

    const auto summarizer = load().front();
    EXPECT_EQ(summarizer.directive_md, accented_40);
    EXPECT_EQ(summarizer.name, summarize::builtin_presets().front().name);  // name and output stay
    EXPECT_EQ(summarizer.output, PromptOutput::classic);

    // A user prompt's output stays what it was.
    auto edited = prompts::save_prompt(profile, {mine->id, "Retro", "New text", PromptOutput::classic});
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->output, PromptOutput::sectioned);
    EXPECT_EQ(edited->name, "Retro");
    EXPECT_EQ(edited->directive_md, "New text");
}

// Two different tests decide what is allowed: reset asks whether the id belongs to a shipped
// preset, while save and delete go by the stored built-in flag. The list built here separates the
// two with a preset id whose flag is off and a flagged entry that is no preset.
TEST_F(PromptsStore, ResetAndDeleteRules) {
    auto presets = summarize::builtin_presets();
    auto list = presets;
    list[1].builtin = false;  // a user prompt under a preset's id
    list[1].name = "My zoom";
    list.push_back({"builtin:gone", "Old preset", PromptOutput::classic, "d", true});
    list.push_back(user("u-1"));
    store(list);

    EXPECT_EQ(config_error(prompts::reset_prompt(profile, "u-1")), "u-1 is not a built-in prompt");
    // The flag is set on this entry, but there is no shipped text to go back to.
    EXPECT_EQ(config_error(prompts::reset_prompt(profile, "builtin:gone")), "builtin:gone is not a built-in prompt");
    auto reset = prompts::reset_prompt(profile, "builtin:zoom");
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->name, presets[1].name);
    EXPECT_FALSE(reset->builtin);  // the flag is not changed

    // Editable like a user prompt, and deletable; the next load appends the preset again.
    ASSERT_TRUE(prompts::save_prompt(profile, {"builtin:zoom", "Zoom mine", "x", PromptOutput::classic}));
    ASSERT_TRUE(prompts::delete_prompt(app, "builtin:zoom"));
    auto after = load();
    // The entry was deleted from second place and comes back last, because the merge appends what
    // is missing.
    EXPECT_EQ(after.back(), presets[1]);

    EXPECT_EQ(prompts::delete_prompt(app, "builtin:gone").error().detail(), "built-in prompts cannot be deleted");
    EXPECT_EQ(prompts::delete_prompt(app, SUMMARIZER).error().detail(), "built-in prompts cannot be deleted");
    EXPECT_EQ(config_error(prompts::save_prompt(profile, {"builtin:gone", "x", "y", PromptOutput::classic})),
              "built-in prompts cannot be edited in place");

    // Deleting an id that names nothing still rewrites the file, unchanged.
    const auto before = testing_support::read_file(file);
    {
        FileCounter counter(file);
        ASSERT_TRUE(prompts::delete_prompt(app, "nobody"));
        EXPECT_EQ(counter.writes, 1);
    }
    EXPECT_EQ(testing_support::read_file(file), before);
    ASSERT_TRUE(prompts::delete_prompt(app, "u-1"));
    // The restored zoom preset follows builtin:gone, which kept its place in the list; the user
    // prompt is the only entry that has left.
    EXPECT_EQ(ids(load()), (std::vector<std::string>{SUMMARIZER, "builtin:otter", "builtin:pm", "builtin:consultant", "builtin:teamlead",
                                                     "builtin:gone", "builtin:zoom"}));
}

TEST_F(PromptsStore, DeletingTheDefaultPromptPointsSettingsAtTheSummarizer) {
    load();
    auto mine = prompts::save_prompt(profile, {std::nullopt, "Mine", "x", PromptOutput::classic});
    ASSERT_TRUE(mine);
    records::Settings s;
    s.default_summary_prompt_id = mine->id;
    // A second field with a value of its own, to show that the delete changes the default id and
    // keeps the rest of the settings.
    s.user_display_name = "Mia";
    ASSERT_TRUE(app_core::settings::save_settings(s, app.settings_path()));
    // Deleting some other id must leave the default alone, even though the prompts file is
    // rewritten.
    ASSERT_TRUE(prompts::delete_prompt(app, "another"));
    EXPECT_EQ(app_core::settings::load_settings(app.settings_path()).default_summary_prompt_id, mine->id);
    ASSERT_TRUE(prompts::delete_prompt(app, mine->id));
    const auto after = app_core::settings::load_settings(app.settings_path());
    EXPECT_EQ(after.default_summary_prompt_id, SUMMARIZER);
    EXPECT_EQ(after.user_display_name, "Mia");
}

// The settings default is changed under the settings lock: a settings save made while the lock is
// held, after the prompt left the list, survives beside the new default.
TEST_F(PromptsStore, DeleteWaitsForTheSettingsLock) {
    load();
    auto mine = prompts::save_prompt(profile, {std::nullopt, "Mine", "x", PromptOutput::classic});
    ASSERT_TRUE(mine);
    records::Settings s;
    s.default_summary_prompt_id = mine->id;
    ASSERT_TRUE(app_core::settings::save_settings(s, app.settings_path()));

    std::mutex m;
    std::condition_variable cv;
    bool prompt_written = false;
    // Signals when the delete reaches the rename of the prompts file. The flag is set under the
    // mutex, so the waiting thread cannot miss it.
    syncsafe::seam::Scoped seam([&](Step step, const fs::path& p) {
        if (step == Step::Rename && p == file) {
            std::lock_guard lock(m);
            prompt_written = true;
            cv.notify_all();
        }
        return 0;
    });
    // Declared outside the block so that the thread can be joined after the settings lock is gone.
    std::thread deleting;
    {
        // Taken before the thread starts, so the delete cannot reach the settings first.
        auto settings_lock = app.lock_settings();
        deleting = std::thread([&] { EXPECT_TRUE(prompts::delete_prompt(app, mine->id)); });
        {
            std::unique_lock lock(m);
            // The prompts file has to be replaced while the settings lock is still held here. A
            // delete that took the settings lock first would never get this far, and the wait
            // would end after 10 s.
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return prompt_written; }));
        }
        // These settings still name the deleted prompt as default. Saving them writes that id
        // back, and the delete replaces it once it gets the lock; had it not waited, its change
        // could be overwritten here.
        auto current = app_core::settings::load_settings(app.settings_path());
        current.user_display_name = "Saved meanwhile";
        ASSERT_TRUE(app_core::settings::save_settings(current, app.settings_path()));
    }
    // Joining inside the block would hang, since the delete needs the lock that the block releases
    // at its end.
    deleting.join();
    const auto after = app_core::settings::load_settings(app.settings_path());
    EXPECT_EQ(after.user_display_name, "Saved meanwhile");
    EXPECT_EQ(after.default_summary_prompt_id, SUMMARIZER);
}

// Saving reads the list, adds an entry and writes the whole file, so two overlapping saves could
// lose one entry unless they take turns.
TEST_F(PromptsStore, EightConcurrentSavesAllSurvive) {
    load();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            EXPECT_TRUE(prompts::save_prompt(profile, {std::nullopt, "style " + std::to_string(i), "x", PromptOutput::sectioned}));
        });
    for (auto& t : threads) t.join();
    const auto list = load();
    // Six presets and eight saved prompts. New prompts are appended, so they start at index 6, and
    // eight distinct names show that none was lost or stored twice.
    ASSERT_EQ(list.size(), 14u);
    std::set<std::string> names;
    for (std::size_t i = 6; i < list.size(); ++i) names.insert(list[i].name);
    EXPECT_EQ(names.size(), 8u);
}

TEST_F(PromptsStore, SummaryPromptFallbacks) {
    load();
    auto mine = prompts::save_prompt(profile, {std::nullopt, "Mine", "x", PromptOutput::sectioned});
    ASSERT_TRUE(mine);
    auto resolved = [&](std::optional<std::string> id) { return prompts::resolve_summary_prompt(profile, id).value().id; };
    EXPECT_EQ(resolved(std::nullopt), SUMMARIZER);
    EXPECT_EQ(resolved("builtin:pm"), "builtin:pm");
    // An id that no longer exists is not an error; old references to deleted prompts still give a
    // usable prompt.
    EXPECT_EQ(resolved("deleted-long-ago"), SUMMARIZER);
    records::Settings s;
    s.default_summary_prompt_id = mine->id;
    ASSERT_TRUE(app_core::settings::save_settings(s, app.settings_path()));
    // With a default in the settings, a request without an id uses it, while the explicit id on
    // the next line still takes precedence.
    EXPECT_EQ(resolved(std::nullopt), mine->id);
    EXPECT_EQ(resolved("builtin:otter"), "builtin:otter");

    // No Summarizer entry at all (a user prompt took its id and was deleted by hand): the first preset.
    auto list = load();
    list.erase(list.begin());
    // A user prompt under the Summarizer's id can be deleted because its flag is off, which
    // removes the id from the file.
    list.insert(list.begin(), user(SUMMARIZER));
    store(list);
    ASSERT_TRUE(prompts::delete_prompt(app, SUMMARIZER));
    // The user's own default is still in the list, but an unknown id goes to the Summarizer and
    // not to that default.
    EXPECT_EQ(resolved("nothing"), SUMMARIZER);
}
