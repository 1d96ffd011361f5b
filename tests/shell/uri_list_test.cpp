// Paths out of a dropped URI list: what a file manager sends when files
// are dropped on the window.

#include "desktop/native/shell/uri_list.h"

#include <gtest/gtest.h>

namespace qb::shell {
namespace {

TEST(UriList, local_file_uris_become_decoded_paths_in_order_and_the_rest_is_skipped) {
    const std::string list =
        "# a comment line\r\n"
        "file:///media/Films/Heat%20(1995).mkv\r\n"
        "\r\n"
        "file://localhost/media/TV/Show%E2%80%94S01\r\n"
        "https://example.invalid/a.mkv\r\n"
        "file://otherhost/share/b.mkv\r\n"
        "not a uri\n"
        "file:///media/last.mp4";
    EXPECT_EQ(
        paths_from_uri_list(list),
        (std::vector<std::string>{"/media/Films/Heat (1995).mkv", "/media/TV/Show\xE2\x80\x94S01", "/media/last.mp4"}));
    EXPECT_TRUE(paths_from_uri_list("").empty());
    EXPECT_TRUE(paths_from_uri_list("\r\n# only a comment\r\n").empty());
}

}  // namespace
}  // namespace qb::shell
