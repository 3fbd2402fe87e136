// Where models are found, which one is preferred, and the list, select and delete commands.
#include <gtest/gtest.h>

#include <fstream>

#include "app_core/machine_settings.hpp"
#include "app_core/models.hpp"
#include "app_core/paths.hpp"
#include "support/outcome_text.hpp"
#include "support/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace models = app_core::models;
using app_core::state::AppState;
using app_core_test::outcome_text;
using app_core_test::ScopedEnv;
using providers_local::find_catalog_entry;
using providers_local::PARAKEET_FILES;
using providers_local::PARAKEET_MODEL_ID;
using testing_support::TempDir;

// A std::string, so that it can be joined with + into paths and compared with the ids the tests
// collect.
const std::string PARAKEET(PARAKEET_MODEL_ID);

// A profile plus one folder that stands for the application's resource directory.
class Models : public ::testing::Test {
protected:
    // Declared before app and models_dir, which are both built from its path.
    TempDir profile;
    TempDir resources;
    // Clears both overrides for the length of a test, so models on the developer's machine cannot
    // show up. Tests that need a resource folder set their own value on top.
    ScopedEnv env{{"TAMSU_WHISPER_MODEL_DIR", std::nullopt}, {"TAMSU_PARAKEET_MODEL_DIR", std::nullopt}};
    // The lambda tells AppState which model ids exist: those with a catalog entry.
    AppState app{profile.path(), {"models-test", [](std::string_view id) { return find_catalog_entry(id) != nullptr; }}};
    fs::path models_dir = app_core::paths::models_dir(profile.path());

    // One byte is enough: a Whisper model counts as installed when its file is there, whatever its
    // size or content.
    void whisper_in_profile(const std::string& id) { profile.write("models/" + id, "w"); }
    // Passing fewer files than the full set makes an incomplete model. Files land in folder/model
    // id/file name; the profile uses "models/parakeet" as folder, the resource directory just
    // "parakeet".
    void parakeet_in(const TempDir& root, const std::string& folder, size_t files = PARAKEET_FILES.size()) {
        for (size_t i = 0; i < files; ++i) root.write(folder + "/" + PARAKEET + "/" + std::string(PARAKEET_FILES[i].name), "p");
        // Makes the model's folder even when no files were asked for.
        fs::create_directories(root / folder / PARAKEET);
    }
    // Loads the settings anew on each call, so a selection made in between changes the order
    // returned.
    std::vector<std::string> installed_ids() const {
        std::vector<std::string> out;
        for (const auto& m : models::installed_asr_models(app.load_machine_settings(), models_dir)) out.emplace_back(m.entry->id);
        return out;
    }
    // Returns a copy, so the list passed in may be a temporary. A missing id throws and fails the
    // test by name.
    static models::AsrModelListItem item(const std::vector<models::AsrModelListItem>& list, std::string_view id) {
        for (const auto& i : list)
            if (i.id == id) return i;
        throw std::runtime_error("no item " + std::string(id));
    }
    std::optional<std::string> selected() const { return app.load_machine_settings().asr.active; }
};

// The list shows catalog models whether or not they are installed, so an empty profile still gives
// 11 items. The speechanalyzer entry is in the catalog but is left out of this list.
TEST_F(Models, AnEmptyProfileHasNothingInstalled) {
    EXPECT_TRUE(installed_ids().empty());
    EXPECT_EQ(models::active_asr_model(app.load_machine_settings(), models_dir), std::nullopt);
    const auto list = models::list_asr_models(app);
    ASSERT_EQ(list.size(), 11u);
    for (const auto& i : list) {
        EXPECT_FALSE(i.installed || i.active || i.profile_copy) << i.id;
        EXPECT_NE(i.engine, "speechanalyzer");
    }
    EXPECT_EQ(list.front().id, "ggml-tiny.bin");
    EXPECT_EQ(list.back().id, PARAKEET);
}

// Without a selection the order is Parakeet, then base English, then the rest as in the catalog.
// Small is written before tiny here and still comes after it, so creation order plays no part.
TEST_F(Models, TheSelectionComesFirstThenParakeetThenBaseEnglish) {
    parakeet_in(profile, "models/parakeet");
    whisper_in_profile("ggml-small.bin");
    whisper_in_profile("ggml-tiny.bin");
    EXPECT_EQ(installed_ids(), (std::vector<std::string>{PARAKEET, "ggml-tiny.bin", "ggml-small.bin"}));
    whisper_in_profile("ggml-base.en.bin");
    EXPECT_EQ(installed_ids(), (std::vector<std::string>{PARAKEET, "ggml-base.en.bin", "ggml-tiny.bin", "ggml-small.bin"}));

    ASSERT_EQ(outcome_text(models::set_active_asr_model(app, "ggml-small.bin")), "<ok>");
    EXPECT_EQ(selected(), "ggml-small.bin");
    // Selecting small only moves it to the front; the other three keep their order.
    EXPECT_EQ(installed_ids(),
              (std::vector<std::string>{"ggml-small.bin", PARAKEET, "ggml-base.en.bin", "ggml-tiny.bin"}));
    const auto list = models::list_asr_models(app);
    EXPECT_TRUE(item(list, "ggml-small.bin").active);
    EXPECT_FALSE(item(list, PARAKEET).active);
    EXPECT_EQ(list[4].id, "ggml-small.bin");  // the list keeps the catalog's order
    EXPECT_EQ(models::active_asr_model(app.load_machine_settings(), models_dir)->path, models_dir / "ggml-small.bin");
}

// Three ways a stored choice can be unusable: in the catalog but not on disk, not in the catalog,
// and the speechanalyzer entry. In each case the choice is skipped and tiny, the one installed
// model, is used.
TEST_F(Models, ASelectionThatIsNotInstalledIsPassedOver) {
    whisper_in_profile("ggml-tiny.bin");
    // Built in memory, because set_active_asr_model would refuse these choices and they could
    // never be stored through it.
    records::MachineSettings settings;
    for (const char* chosen : {"ggml-medium.bin", "no-such-model", "speechanalyzer"}) {
        settings.asr.active = chosen;
        EXPECT_EQ(models::active_asr_model(settings, models_dir)->entry->id, "ggml-tiny.bin") << chosen;
    }
    EXPECT_EQ(outcome_text(models::set_active_asr_model(app, "ggml-medium.bin")), "Config: model ggml-medium.bin is not installed");
    EXPECT_EQ(outcome_text(models::set_active_asr_model(app, "speechanalyzer")), "Config: model speechanalyzer is not installed");
    // Ids are compared with case, so the upper-case name is unknown even though tiny is installed.
    EXPECT_EQ(outcome_text(models::set_active_asr_model(app, "GGML-TINY.BIN")), "Config: unknown ASR model GGML-TINY.BIN");
    // The refused calls saved nothing.
    EXPECT_EQ(selected(), std::nullopt);
}

TEST_F(Models, AResourceCopyOfParakeetIsTheBundledFloor) {
    parakeet_in(resources, "parakeet");
    // The variable names the parent folder; the model's own folder, named by its id, is looked up
    // below it.
    ScopedEnv dir{{"TAMSU_PARAKEET_MODEL_DIR", (resources / "parakeet").string()}};
    EXPECT_EQ(installed_ids(), std::vector<std::string>{PARAKEET});
    const auto p = item(models::list_asr_models(app), PARAKEET);
    // Active without having been selected: it is the only installed model, so it is the one
    // preferred.
    EXPECT_TRUE(p.installed && p.active && p.bundled_floor);
    EXPECT_FALSE(p.profile_copy);
    EXPECT_EQ(models::resolve_model_path(*find_catalog_entry(PARAKEET), models_dir, models::model_dir_overrides()),
              resources / "parakeet" / PARAKEET);
    // Deleting only ever touches the profile's copy, so a model that exists just as a resource is
    // refused and its files stay.
    EXPECT_EQ(outcome_text(models::delete_asr_model(app, PARAKEET)), "Config: only the bundled copy exists; nothing to delete");
    EXPECT_TRUE(fs::exists(resources / "parakeet" / PARAKEET / "tokens.txt"));
}

TEST_F(Models, AnIncompleteProfileFolderIsACopyButNotInstalled) {
    // Seven files are not the full set. Being installed needs the full set, but a profile copy
    // needs only the folder, so the leftovers of a partial model can still be deleted.
    parakeet_in(profile, "models/parakeet", 7);
    const auto p = item(models::list_asr_models(app), PARAKEET);
    EXPECT_FALSE(p.installed);
    EXPECT_TRUE(p.profile_copy);
    ASSERT_EQ(outcome_text(models::delete_asr_model(app, PARAKEET)), "<ok>");
    EXPECT_FALSE(fs::exists(models_dir / "parakeet" / PARAKEET));
}

// Small has no other copy, so after the delete the selection would point at nothing and is
// cleared. Tiny is then next in line.
TEST_F(Models, DeletingTheSelectedModelClearsTheSelection) {
    whisper_in_profile("ggml-small.bin");
    whisper_in_profile("ggml-tiny.bin");
    ASSERT_EQ(outcome_text(models::set_active_asr_model(app, "ggml-small.bin")), "<ok>");
    ASSERT_EQ(outcome_text(models::delete_asr_model(app, "ggml-small.bin")), "<ok>");
    EXPECT_FALSE(fs::exists(models_dir / "ggml-small.bin"));
    EXPECT_EQ(selected(), std::nullopt);
    EXPECT_EQ(installed_ids(), std::vector<std::string>{"ggml-tiny.bin"});
}

TEST_F(Models, AProfileCopyShadowsTheResourceCopyWhichStaysSelectedAfterwards) {
    resources.write("whisper/ggml-small.bin", "resource");
    // For Whisper the variable names the folder that holds the model files themselves, with no
    // folder per model.
    ScopedEnv dir{{"TAMSU_WHISPER_MODEL_DIR", (resources / "whisper").string()}};
    whisper_in_profile("ggml-small.bin");
    ASSERT_EQ(outcome_text(models::set_active_asr_model(app, "ggml-small.bin")), "<ok>");
    const auto& small = *find_catalog_entry("ggml-small.bin");
    // The profile is searched before the resource folder.
    EXPECT_EQ(models::resolve_model_path(small, models_dir, models::model_dir_overrides()), models_dir / "ggml-small.bin");

    ASSERT_EQ(outcome_text(models::delete_asr_model(app, "ggml-small.bin")), "<ok>");
    EXPECT_EQ(models::resolve_model_path(small, models_dir, models::model_dir_overrides()), resources / "whisper/ggml-small.bin");
    // The id still resolves, now to the resource copy, so the selection is kept. It is cleared
    // only when the delete leaves no copy.
    EXPECT_EQ(selected(), "ggml-small.bin");
    EXPECT_EQ(models::active_asr_model(app.load_machine_settings(), models_dir)->path, resources / "whisper/ggml-small.bin");
    // Only the resource copy is left: not the profile's to delete.
    EXPECT_EQ(outcome_text(models::delete_asr_model(app, "ggml-small.bin")), "Config: model ggml-small.bin is not installed");
    EXPECT_TRUE(fs::exists(resources / "whisper/ggml-small.bin"));
}

// The refusals differ by cause: an id outside the catalog, a model the system manages, and a known
// model with no profile copy.
TEST_F(Models, DeleteRefusals) {
    EXPECT_EQ(outcome_text(models::delete_asr_model(app, "ggml-huge.bin")), "Config: unknown ASR model ggml-huge.bin");
    EXPECT_EQ(outcome_text(models::delete_asr_model(app, "speechanalyzer")), "Config: OS-managed models can't be deleted");
    EXPECT_EQ(outcome_text(models::delete_asr_model(app, "ggml-base.bin")), "Config: model ggml-base.bin is not installed");
    // A folder where a Whisper file belongs is not a copy of it.
    fs::create_directories(models_dir / "ggml-base.bin");
    EXPECT_EQ(models::profile_model_copy(*find_catalog_entry("ggml-base.bin"), models_dir), std::nullopt);
    // A system-managed model has no file in the profile, so it never has a copy there.
    EXPECT_EQ(models::profile_model_copy(*find_catalog_entry("speechanalyzer"), models_dir), std::nullopt);
}

TEST_F(Models, ListItemsSerializeInTheirDeclaredOrder) {
    whisper_in_profile("ggml-base.en.bin");
    const auto json = models::to_json(models::list_asr_models(app));
    ASSERT_EQ(json.size(), 11u);
    // The raw strings need the delimiter j because the text contains a bracket followed by a
    // quote, after "English", which would end a plain raw string. The two pieces join into one
    // line.
    const std::string base_en =
        R"j({"id":"ggml-base.en.bin","engine":"whisper","display":"Base (English)","installed":true,"active":true,)j"
        R"j("bundled_floor":false,"profile_copy":true,"multilingual":false,"bytes":148000000,"license":"MIT"})j";
    // Comparing the dumped text checks the field order as well; a json type that sorts its keys
    // would start with "active". The byte count comes from the catalog, as the file on disk holds
    // one byte.
    EXPECT_EQ(json[3].dump(), base_en);
    EXPECT_EQ(json[10]["engine"], "parakeet");
    // True although no Parakeet files exist here, so the flag describes the model and not a copy
    // that was found.
    EXPECT_EQ(json[10]["bundled_floor"], true);
    EXPECT_EQ(json[10]["license"], "CC-BY-4.0");
}

// An empty variable counts as unset. A non-empty one is returned as it stands, even though the
// folder "p" was never created.
TEST_F(Models, EmptyOverridesMeanNoResourceCopy) {
    ScopedEnv dir{{"TAMSU_WHISPER_MODEL_DIR", ""}, {"TAMSU_PARAKEET_MODEL_DIR", (resources / "p").string()}};
    const auto o = models::model_dir_overrides();
    EXPECT_EQ(o.whisper, std::nullopt);
    EXPECT_EQ(o.parakeet, resources / "p");
}

TEST(ModelCatalogHook, TheSettingsLoaderLearnsTheCatalogIds) {
    TempDir profile;
    // Outside the models folder on purpose: the loader has to recognize the model by its file name
    // alone.
    const fs::path model = profile.write("elsewhere/ggml-base.en.bin", "w");
    profile.write("settings.json", nlohmann::json{{"machines", {{"lab", {{"whisper_model_path", model.string()}}}}}}.dump());
    // Must come before the load. The loader takes "ggml-base.en.bin" from the end of
    // whisper_model_path and makes it the active model because the registered catalog knows that
    // id.
    models::register_model_catalog();
    auto scope = app_core::settings::this_machine();
    // Renamed to match the "lab" section written above, so the test does not depend on the host's
    // name.
    scope.name = "lab";
    EXPECT_EQ(app_core::settings::load_machine_settings(profile / "settings.json", scope).asr.active, "ggml-base.en.bin");
    // The catalog hook is shared by the whole process, so it is emptied again for the tests that
    // run later.
    app_core::settings::set_model_catalog({});
}

}  // namespace
