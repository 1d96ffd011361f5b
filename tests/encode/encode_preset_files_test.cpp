/*
 * Checks the import and export of encode presets against a real store file in a temporary config
 * folder. Import tests write a text to a second temporary folder, import it, and then look at the
 * returned presets, the error text or the store on disk. Refused imports must leave the store as
 * it was, and accepted ones must come back with the expected names, ids and settings. Export tests
 * read the written file back, through the parser or through a new import. Error texts are compared
 * closely, so rewording a message in the code under test means changing it here too.
 */
#include "core/encode/encode_preset_files.h"

#include <gtest/gtest.h>

#include "core/encode/encode_settings_writer.h"
#include "core/encode/encoder_option_safety.h"
#include "core/encode/preset_catalogue.h"
#include "core/platform/data_dir.h"
#include "tests/encode/import_refusals.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::encode {
namespace {

using nlohmann::json;
using test::read_file;
using test::TempDir;
using test::write_file;

// Spelled as bytes so the expected messages don't depend on the encoding the compiler assumes for
// this source file.
const std::string dash = "\xE2\x80\x94";
// The name is a json value, not a string, so a caller can pass other JSON types as well.
// nlohmann::json turns a braced list of pairs that each start with a string into an object, which
// is how these braces become a preset file.
json single(const json& settings, const json& name = "Imported") {
    return {{"presetFormatVersion", 3}, {"name", name}, {"settings", settings}};
}

// Taking a vector keeps "presets" an array whatever it holds: bundle({}) writes an empty array,
// which the empty-bundle case needs.
json bundle(const std::vector<json>& entries) { return {{"presetFormatVersion", 3}, {"presets", entries}}; }

// Gives each test its own config folder and its own folder for import and export files, so no test
// sees presets saved by another or by the user running it.
class EncodePresetFiles : public ::testing::Test {
protected:
    // Looks the path up on each call, and relies on m_env having pointed the config folder at
    // m_config. The file itself needn't exist: several tests delete it to start from an empty
    // store.
    std::filesystem::path store() const { return *encode_presets_path(); }

    // Writes the text as an import file and imports it.
    std::expected<std::vector<StoredEncodePreset>, std::string> import_text(const std::string& text,
                                                                            std::string_view file_name = "in.json") {
        // The file name is more than a label, because an import without a usable name takes the
        // preset's name from the file's stem.
        const auto path = m_files / std::string(file_name);
        write_file(path, text);
        return import_encode_presets_file(path);
    }

    // Keeps the order in which the store lists its presets, so callers can check order as well as
    // content.
    std::vector<std::string> stored_names() {
        std::vector<std::string> names;
        for (const auto& preset : load_stored_encode_presets()) names.push_back(preset.name);
        return names;
    }

    // Must stay declared before m_env: members are initialised in declaration order and m_env is
    // built from this path. Destruction runs the other way round, so the folder outlives the
    // variable that points to it.
    TempDir m_config;
    test::ScopedEnv m_env{"XDG_CONFIG_HOME", m_config.path().c_str()};
    TempDir m_files;
};

// Runs a table of bad files against a store that already holds one preset, and compares the store
// byte for byte after each. The bundles with good entries ahead of the bad one show that an import
// is all or nothing: the good ones mustn't be saved either.
TEST_F(EncodePresetFiles, hostile_imports_are_refused_with_their_text_and_nothing_is_saved) {
    // With a preset already stored, an import that wiped the file would show up just as one that
    // added to it.
    ASSERT_TRUE(save_stored_encode_preset("Kept", default_encode_settings()));
    const std::string store_before = read_file(store());

    struct Case {
        std::string what;
        std::string text;
        std::string error;  // the whole text, or its start followed by "*"
    };
    std::vector<Case> cases;
    // Every file-touching encoder option, dashed and underscored, in a
    // single file and as the second preset of a bundle after a good one.
    for (std::string_view key : file_touching_encoder_keys()) {
        std::string underscored(key);
        std::replace(underscored.begin(), underscored.end(), '-', '_');
        // A key "a-b" is tried as "a-b" and as "a_b". A key without a dash gives the same text
        // twice, which only repeats a case.
        for (const std::string& spelled : {std::string(key), underscored}) {
            // The harmless crf=20 comes first, so a check that looked only at the start of the
            // colon-separated list would miss the key.
            const std::string options = "crf=20:" + spelled + "=/tmp/qb-owned";
            cases.push_back({"single " + spelled, single({{"extra_options", options}}).dump(), extra_refusal});
            // The entry is named " Evil " but the error must say "Evil": a bundle's refusal puts
            // the trimmed name of the offending entry in front of the message.
            cases.push_back({"bundle " + spelled,
                             bundle({{{"name", "Good"}, {"settings", json::object()}},
                                     {{"name", " Evil "}, {"settings", {{"extra_options", options}}}}})
                                 .dump(),
                             "\"Evil\": " + extra_refusal});
        }
    }
    // The wording shows which reader answered. Texts with a "presets" member get the bundle's
    // messages, even {"presets": 5}, while a bundle behind a byte-order mark gets the single
    // file's. Columns count from 1 and point at the last character read: {"settings":{}} is 15
    // characters long and lacks its version at column 15, and the 5 in {"presets": 5} is character
    // 13.
    const std::vector<Case> others = {
        {"filter chain in denoise_custom", single({{"denoise_custom", "4:3:6:4.5,movie=/etc/passwd"}}).dump(),
         filter_refusal("denoise_custom")},
        {"filter chain in detelecine_custom", single({{"detelecine_custom", "a;b"}}).dump(),
         filter_refusal("detelecine_custom")},
        {"link label in interlace_detect_custom", single({{"interlace_detect_custom", "x[out]"}}).dump(),
         filter_refusal("interlace_detect_custom")},
        {"crop of three numbers", single({{"crop_rect", "1920:800:0"}}).dump(), crop_refusal},
        {"crop with an expression", single({{"crop_rect", "iw:ih:0:0"}}).dump(), crop_refusal},
        {"crop with a fifth empty part", single({{"crop_rect", "1920:800:0:140:"}}).dump(), crop_refusal},
        {"unknown audio encoder",
         single({{"audio_preferences", {{"stereo", {{"encoder", "mp3"}, {"channels", "keep"}, {"bitrate", "1"}}}}}})
             .dump(),
         audio_refusal},
        {"unknown audio layout",
         single({{"audio_preferences", {{"mono", {{"encoder", "aac"}, {"channels", "5.1"}, {"bitrate", "96"}}}}}})
             .dump(),
         audio_refusal},
        {"audio gain with a filter",
         single({{"audio_preferences",
                  {{"mono", {{"encoder", "aac"}, {"channels", "keep"}, {"bitrate", "96"}, {"gain", "1,volume=9"}}}}}})
             .dump(),
         audio_refusal},
        {"bad crop in a bundle's third entry",
         bundle({{{"name", "One"}, {"settings", json::object()}},
                 {{"name", "Two"}, {"settings", json::object()}},
                 {{"name", "  Three  "}, {"settings", {{"crop_rect", "1:2:3"}}}}})
             .dump(),
         "\"Three\": " + crop_refusal},
        {"bundle entry with a blank name",
         bundle({{{"name", "One"}, {"settings", json::object()}}, {{"name", " \t"}, {"settings", json::object()}}})
             .dump(),
         "preset #2 in this bundle has no name " + dash + " the import was refused"},
        {"empty bundle", bundle({}).dump(), "this preset bundle is empty " + dash + " there was nothing to import"},
        {"not JSON", "this is not JSON {", "not a valid QuillBarrow encode preset file: *"},
        {"a bundle behind a byte-order mark", "\xEF\xBB\xBF" + bundle({}).dump(),
         "not a valid QuillBarrow encode preset file: *"},
        {"too deep",
         R"({"presetFormatVersion":3,"settings":{},"x":)" + std::string(200, '[') + std::string(200, ']') + "}",
         "not a valid QuillBarrow encode preset file: recursion limit exceeded*"},
        {"newer single file", json({{"presetFormatVersion", 4}, {"settings", json::object()}}).dump(),
         "this preset was exported by a newer version of QuillBarrow (format v4, this app understands up to v3) " +
             dash + " update the app to import it"},
        {"newer bundle", json({{"presetFormatVersion", 7}, {"presets", json::array()}}).dump(),
         "this preset bundle was exported by a newer version of QuillBarrow (format v7, this app understands up to "
         "v3) " +
             dash + " update the app to import it"},
        {"no version", json({{"settings", json::object()}}).dump(),
         "not a valid QuillBarrow encode preset file: missing field `presetFormatVersion` at line 1 column 15"},
        {"presets is a number", R"({"presets": 5})",
         "not a valid QuillBarrow preset bundle: invalid type: integer `5`, expected a sequence at line 1 column 13"},
        {"the store file itself", R"({"presets": [], "default_preset_id": null})",
         "not a valid QuillBarrow preset bundle: missing field `presetFormatVersion`*"},
        {"a version below zero", R"({"presetFormatVersion": -1, "settings": {}})",
         "not a valid QuillBarrow encode preset file: invalid value: integer `-1`, expected u32*"},
        {"a version as text", R"({"presetFormatVersion": "3", "settings": {}})",
         "not a valid QuillBarrow encode preset file: invalid type: string \"3\", expected u32*"},
        {"a settings value refused by the reader", single({{"width", 1.5}}).dump(),
         "not a valid QuillBarrow encode preset file: invalid type: floating point `1.5`, expected i64*"},
        {"a duplicate member", R"({"presetFormatVersion": 3, "name": "a", "name": "b", "settings": {}})",
         "not a valid QuillBarrow encode preset file: duplicate field `name`*"},
        {"a null bundle name", bundle({{{"name", nullptr}, {"settings", json::object()}}}).dump(),
         "not a valid QuillBarrow preset bundle: invalid type: null, expected a string*"},
        {"a short positional record", R"([3, "a"])",
         "not a valid QuillBarrow encode preset file: invalid length 2, expected struct EncodePresetFile with 3 "
         "elements*"},
        {"a long positional record", R"([3, "a", {}, 4])",
         "not a valid QuillBarrow encode preset file: invalid length 4, expected fewer elements in array*"},
    };
    cases.insert(cases.end(), others.begin(), others.end());

    for (const auto& c : cases) {
        auto imported = import_text(c.text);
        // error() may only be read when there is no value, so an accepted import has to stop the
        // test here.
        ASSERT_FALSE(imported) << c.what;
        // The star is a marker of this table and not part of the message: it is cut off and the
        // rest must be the start of the error. It is used where the tail, such as a line and
        // column, isn't pinned down.
        if (c.error.ends_with("*")) {
            EXPECT_TRUE(imported.error().starts_with(c.error.substr(0, c.error.size() - 1)))
                << c.what << ": " << imported.error();
        } else {
            EXPECT_EQ(imported.error(), c.error) << c.what;
        }
        // Checked inside the loop so that the first case to touch the store is named in the
        // failure.
        EXPECT_EQ(read_file(store()), store_before) << c.what;
    }
}

TEST_F(EncodePresetFiles, files_that_cannot_be_read_are_refused_with_the_path) {
    const auto folder = m_files / "a-folder.json";
    // A folder exists but can't be read as a file, which is a different failure from a missing
    // path. Only the start of the message is checked, since the reason after it comes from the
    // system.
    std::filesystem::create_directories(folder);
    auto refused = import_encode_presets_file(folder);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("could not read " + folder.string() + ": ")) << refused.error();

    auto missing = import_encode_presets_file(m_files / "missing.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "could not read " + (m_files / "missing.json").string() + ": No such file or directory (os error 2)");

    // The byte FF can't occur anywhere in UTF-8. The text is sound JSON otherwise, so the encoding
    // is the only ground for refusing it.
    auto not_utf8 = import_text("{\"presetFormatVersion\":3,\"name\":\"\xFF\",\"settings\":{}}");
    ASSERT_FALSE(not_utf8);
    EXPECT_NE(not_utf8.error().find("valid UTF-8"), std::string::npos) << not_utf8.error();

    // Far larger than any preset: refused before it is read.
    std::string huge = single(json::object(), std::string(max_preset_file_bytes, 'a')).dump();
    auto too_big = import_text(huge);
    ASSERT_FALSE(too_big);
    // Cuts the failure output short in case the message ever carries the huge text.
    EXPECT_TRUE(too_big.error().starts_with("could not read ")) << too_big.error().substr(0, 200);
    // Covers all four refusals above at once: none of them may have left a preset behind.
    EXPECT_TRUE(load_stored_encode_presets().empty());
}

TEST_F(EncodePresetFiles, a_single_file_takes_its_name_or_else_its_file_stem) {
    struct Case {
        std::string what;
        std::optional<json> name;  // none: the member is left out
        std::string file_name;
        std::string stored_name, id;
    };
    // A name of blanks counts as missing, but " Spaced " is stored with its blanks and only its id
    // is trimmed. The stem loses just the last extension, so "Evening.v2.json" gives "Evening.v2"
    // and the id custom-evening-v2, with the dot turned into a dash. A leading dot starts no
    // extension, so ".hidden" is its own stem and its id has two dashes.
    const std::vector<Case> cases = {
        {"blank name", "   ", "Night Out.json", "Night Out", "custom-night-out"},
        {"no name, two extensions", std::nullopt, "Evening.v2.json", "Evening.v2", "custom-evening-v2"},
        {"null name", json(nullptr), "Dawn.preset", "Dawn", "custom-dawn"},
        {"name with blanks kept", " Spaced ", "whatever.json", " Spaced ", "custom-spaced"},
        {"dot file", std::nullopt, ".hidden", ".hidden", "custom--hidden"},
    };
    for (const auto& c : cases) {
        // Version 0 is accepted: the version must be present, but only one above 3 is refused as
        // too new.
        json file = {{"presetFormatVersion", 0}, {"settings", {{"quality", 17.0}}}};
        // A missing member and an explicit null are separate inputs. An empty optional gives the
        // first and json(nullptr) the second, and both must fall back to the stem.
        if (c.name) file["name"] = *c.name;
        auto imported = import_text(file.dump(), c.file_name);
        ASSERT_TRUE(imported) << c.what << ": " << imported.error();
        ASSERT_EQ(imported->size(), 1u) << c.what;
        EXPECT_EQ((*imported)[0].name, c.stored_name) << c.what;
        EXPECT_EQ((*imported)[0].id, c.id) << c.what;
        EXPECT_EQ((*imported)[0].settings.quality, 17.0) << c.what;
    }
}

// Unlike a single file, a bundle has its names trimmed, so " First " is saved as "First". Track
// overrides are dropped from the settings on the way in.
TEST_F(EncodePresetFiles, a_bundle_is_saved_in_order_with_trimmed_names_and_no_overrides) {
    json with_overrides = {{"quality", 21.0}, {"audio_track_overrides", {{"1", {{"encoder", "aac"}}}}}};
    auto imported = import_text(bundle({{{"name", " First "}, {"settings", with_overrides}},
                                        {{"name", "Second"}, {"settings", json::object()}},
                                        {{"name", "first"}, {"settings", {{"quality", 25.0}}}}})
                                    .dump());
    ASSERT_TRUE(imported) << imported.error();
    // The result lists each entry of the bundle, so it has three presets although the store ends
    // up with two.
    ASSERT_EQ(imported->size(), 3u);
    EXPECT_EQ((*imported)[0].name, "First");
    EXPECT_EQ((*imported)[0].id, "custom-first");
    EXPECT_TRUE((*imported)[0].settings.audio_track_overrides.empty());
    // "First" and "first" differ in name but give the same id, and the id decides what replaces
    // what.
    EXPECT_EQ((*imported)[2].id, "custom-first");
    // The later entry with the same id replaced the earlier one.
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"Second", "first"}));
    EXPECT_EQ(load_stored_encode_presets()[1].settings.quality, 25.0);
}

// The file claims version 3 yet holds old values, so the migration can't depend on the version
// number. "loose" has to come out as "auto".
TEST_F(EncodePresetFiles, a_legacy_settings_value_is_migrated_on_import) {
    auto imported =
        import_text(single({{"audio_encoder", "aac"}, {"audio_bitrate", "192"}, {"anamorphic", "loose"}}).dump());
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ((*imported)[0].settings.anamorphic, "auto");
}

TEST_F(EncodePresetFiles, exporting_a_built_in_writes_its_name_and_settings_with_version_3) {
    const auto path = m_files / "balanced.json";
    ASSERT_TRUE(export_encode_preset("1080p-balanced", path));
    auto file = parse_encode_preset_file(read_file(path));
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->preset_format_version, 3u);
    EXPECT_EQ(file->name, "1080p Balanced");
    // Compared with == inside EXPECT_TRUE, so a failure says only that the settings differ and not
    // where.
    EXPECT_TRUE(file->settings == balanced_1080p_settings());
    // Pins the member order and the two-space indent, which the parser above would accept in any
    // form.
    EXPECT_TRUE(read_file(path).starts_with("{\n  \"presetFormatVersion\": 3,\n  \"name\": \"1080p Balanced\",\n"));
    EXPECT_FALSE(read_file(path).ends_with("\n"));

    // Ids are matched with their case, and the error repeats the id as it was given.
    auto unknown = export_encode_preset("1080P-BALANCED", path);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "no encode preset with id 1080P-BALANCED");
    // Export doesn't create missing folders. The system's "no such file" error, number 2, must
    // reach the caller.
    auto no_folder = export_encode_preset("1080p-balanced", m_files / "no" / "such" / "folder.json");
    ASSERT_FALSE(no_folder);
    EXPECT_NE(no_folder.error().find("(os error 2)"), std::string::npos) << no_folder.error();
}

TEST_F(EncodePresetFiles, a_saved_preset_exported_and_imported_back_is_equal) {
    // The changed values must all pass the import checks: options that touch no files, a crop of
    // four numbers and a plain number as gain. Otherwise the way back would be refused.
    EncodeSettings settings = builtin_encode_presets()[6].settings;
    settings.extra_options = "aq-mode=3:psy-rd=1.0";
    settings.crop_rect = "1920:800:0:140";
    settings.audio_preferences.stereo.gain = "-3.5";
    auto saved = save_stored_encode_preset("Round Trip", settings);
    ASSERT_TRUE(saved);
    const auto one = m_files / "one.json";
    ASSERT_TRUE(export_encode_preset(saved->id, one));
    const auto all = m_files / "all.json";
    auto count = export_all_encode_presets(all);
    ASSERT_TRUE(count) << count.error();
    // Only saved presets are counted and exported, not the built-in ones.
    EXPECT_EQ(*count, 1u);

    // Without the store, the import has to rebuild the preset from the file alone. The id matches
    // again because it is made from the name.
    std::filesystem::remove(store());
    auto from_one = import_encode_presets_file(one);
    ASSERT_TRUE(from_one) << from_one.error();
    EXPECT_EQ((*from_one)[0], *saved);
    std::filesystem::remove(store());
    auto from_all = import_encode_presets_file(all);
    ASSERT_TRUE(from_all) << from_all.error();
    EXPECT_EQ(*from_all, std::vector<StoredEncodePreset>{*saved});
    EXPECT_EQ(load_stored_encode_presets(), std::vector<StoredEncodePreset>{*saved});

    std::filesystem::remove(store());
    // With nothing saved the export fails instead of writing an empty bundle, which import would
    // refuse anyway.
    auto none = export_all_encode_presets(all);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "there are no saved presets to export yet");
}

}  // namespace
}  // namespace qb::encode
