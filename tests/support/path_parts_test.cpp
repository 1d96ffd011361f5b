/*
 * Checks how a path is cut into last component, stem and extension, one table row per edge case.
 */
#include "core/support/path_parts.h"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace qb::support {
namespace {

TEST(PathParts, a_path_splits_into_its_last_component_its_stem_and_its_extension) {
    struct Case {
        std::string_view path;
        std::string_view last;
        std::string_view stem;
        // Empty and absent differ: "name." has an extension of no characters, while ".hidden" and
        // ".." have none.
        std::optional<std::string_view> extension;
    };
    // A trailing slash is ignored, only the last dot splits, and a dot in a folder name, as in
    // "a.b/c", does not count.
    const Case cases[] = {
        {"/films/Film (2020).mkv", "Film (2020).mkv", "Film (2020)", "mkv"},
        {"Film.Part.1.MP4", "Film.Part.1.MP4", "Film.Part.1", "MP4"},
        {"/usr/bin/mkvmerge", "mkvmerge", "mkvmerge", std::nullopt},
        {"/films/Extras/", "Extras", "Extras", std::nullopt},
        {"/films/.hidden", ".hidden", ".hidden", std::nullopt},
        {"/films/..", "..", "..", std::nullopt},
        {"/films/name.", "name.", "name", ""},
        {"/", "", "", std::nullopt},
        {"", "", "", std::nullopt},
        {"a.b/c", "c", "c", std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the failing path.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(last_component(c.path), c.last);
        EXPECT_EQ(path_stem(c.path), c.stem);
        EXPECT_EQ(path_extension(c.path), c.extension);
    }
}

}  // namespace
}  // namespace qb::support
