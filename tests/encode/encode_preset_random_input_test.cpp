// Preset files, bundles and store files with random damage: each reader
// answers with a record or an error, never an exception, and what it accepts
// writes back to a text that reads as the same record.

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/encode/encode_preset_files.h"
#include "core/encode/encode_preset_store.h"
#include "core/encode/preset_catalogue.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::encode {
namespace {

// Applies 1 to 4 random edits to `original` `rounds` times and hands each text
// to `check`; returns how many texts were accepted.
int damage(const std::string& original, int rounds, unsigned seed,
           const std::function<bool(const std::string&)>& check) {
    // Mostly pieces that change JSON's structure or a value's type. 4294967296 is one more than a
    // 32-bit unsigned number can hold, and \xC3 opens a two-byte UTF-8 character that it doesn't
    // finish.
    static const std::string replacements[] = {"\"",   "1",           "-",          ".",  "e",       "null",
                                               "[",    "]",           "{",          "}",  ",",       ":",
                                               "true", "\"presets\"", "4294967296", "-1", "\\u0000", "\xC3"};
    // A fixed seed repeats the same texts on each run of one build. The distributions and the
    // order of the draws in the replace call vary between compilers and libraries, so callers
    // check a minimum and not an exact count.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> edits(1, 4);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(replacements) - 1);
    int accepted = 0;
    for (int i = 0; i < rounds; ++i) {
        std::string text = original;
        // An edit can empty the text, and size() - 1 would then wrap round to a huge number, so
        // the loop stops there.
        for (int k = edits(random); k > 0 && !text.empty(); --k) {
            std::uniform_int_distribution<std::size_t> where(0, text.size() - 1);
            // Replaces 0 to 3 characters. With 0 it is a pure insertion, and near the end
            // replace() takes only what is left.
            text.replace(where(random), random() % 4, replacements[pick(random)]);
        }
        if (check(text)) ++accepted;
    }
    return accepted;
}

TEST(EncodePresetRandomInput, damaged_preset_files_never_throw_and_accepted_ones_read_back) {
    const auto preset = builtin_encode_presets()[8];
    const std::string original = *export_encode_preset_text(preset.name, preset.settings);
    const int accepted = damage(original, 1000, 7, [](const std::string& text) {
        std::expected<EncodePresetFile, std::string> file;
        EXPECT_NO_THROW(file = parse_encode_preset_file(text)) << text;
        if (!file) return false;
        // A file without a name is written back with an empty one, so only the settings are
        // compared.
        auto again = parse_encode_preset_file(*export_encode_preset_text(file->name.value_or(""), file->settings));
        EXPECT_TRUE(again && again->settings == file->settings) << text;
        return true;
    });
    // If nearly every text were refused, the read-back check would hardly run and the test would
    // pass without proving much.
    EXPECT_GT(accepted, 20);
}

TEST(EncodePresetRandomInput, damaged_bundles_and_store_files_never_throw) {
    std::vector<EncodePresetBundleEntry> entries;
    EncodePresetStoreFile store;
    for (const auto& preset : builtin_encode_presets()) {
        if (entries.size() == 3) break;
        entries.push_back({std::string(preset.name), preset.settings});
        store.presets.push_back({std::string(preset.id), std::string(preset.name), preset.settings});
    }
    // Fills the members beside the presets too, so that damage can hit them.
    store.default_preset_id = "4k-hdr";
    store.hidden_preset_ids = {"animation"};

    const int bundles = damage(export_encode_bundle_text(entries), 800, 11, [](const std::string& text) {
        std::expected<EncodePresetBundleFile, std::string> bundle;
        EXPECT_NO_THROW(bundle = parse_encode_preset_bundle(text)) << text;
        return bundle.has_value();
    });
    EXPECT_GT(bundles, 20);

    // The store is read from a file only.
    test::TempDir dir;
    const auto path = dir / "encode_presets.json";
    const int stores = damage(encode_preset_store_text(store), 800, 13, [&path](const std::string& text) {
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << text;
        }
        std::expected<EncodePresetStoreFile, std::string> read;
        EXPECT_NO_THROW(read = read_encode_preset_store(path)) << text;
        if (!read) return false;
        // The temporary stream closes at the end of this statement, so the next line reads the
        // complete file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << encode_preset_store_text(*read);
        EXPECT_EQ(read_encode_preset_store(path), *read) << text;
        return true;
    });
    EXPECT_GT(stores, 20);
}

}  // namespace
}  // namespace qb::encode
