// Where a file dialog opens and which folder it remembers for the next one.

#include <filesystem>

#include <gtest/gtest.h>

#include "desktop/native/shell/file_dialogs.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::shell {
namespace {

// The tests cover three decisions around a file dialog without showing one: the folder it starts
// in, the folder kept for the next dialog, and the box it is moved to. The first is tried on real
// folders below a temporary one, because a candidate that doesn't exist is skipped. The others
// work on plain paths and numbers. Table rows give the inputs and the exact result.
TEST(DialogFolders, a_dialog_opens_in_the_first_existing_folder_of_page_last_used_videos_and_home) {
    test::TempDir root;
    const std::string page = (root.path() / "page").string();
    const std::string last = (root.path() / "last").string();
    const std::string videos = (root.path() / "Videos").string();
    const std::string home = root.path().string();
    // Home is the temporary folder and exists already. The folder "gone" and the file film.mkv are
    // never created, so a save's default path needs only its folder to exist.
    for (const auto& folder : {page, last, videos}) std::filesystem::create_directories(folder);
    const std::string gone = (root.path() / "gone").string();
    const std::string file = (root.path() / "page" / "film.mkv").string();

    struct Case {
        const char* what;
        // For a save the default path names a file, so its parent folder counts. A bare "x.srt"
        // has no folder, and the choice moves on to the last used one.
        bool save;
        std::string default_path, last_used, videos_dir, home_dir, expected;
    };
    const Case cases[] = {
        {"the page's folder first", false, page, last, videos, home, page},
        {"no page folder: the last used", false, "", last, videos, home, last},
        {"a missing page folder is passed by", false, gone, last, videos, home, last},
        {"a relative page folder is passed by", false, "page", last, videos, home, last},
        {"a save's default names its file", true, file, last, videos, home, page},
        {"a save of a bare name uses the last", true, "x.srt", last, videos, home, last},
        {"no last folder: Videos", false, "", "", videos, home, videos},
        {"last folder gone: Videos", false, "", gone, videos, home, videos},
        {"no Videos folder: home", false, "", "", gone, home, home},
        {"nothing exists: no folder", false, "", "", "", gone, ""},
    };
    for (const auto& c : cases) {
        DialogRequest request;
        request.save = c.save;
        request.default_path = c.default_path;
        // An empty result means that no candidate exists.
        EXPECT_EQ(dialog_start_folder(request, c.last_used, c.videos_dir, c.home_dir), c.expected) << c.what;
    }
}

TEST(DialogFolders, the_folder_remembered_is_the_chosen_folder_or_the_first_file_s_folder) {
    DialogRequest folder;
    folder.directory = true;
    DialogRequest files;
    files.multiple = true;
    EXPECT_EQ(dialog_folder_to_remember(folder, {"/v/Films"}), "/v/Films");
    // The chosen files lie in two folders, and the first one's is kept.
    EXPECT_EQ(dialog_folder_to_remember(files, {"/v/Films/a.mkv", "/w/b.mkv"}), "/v/Films");
    EXPECT_EQ(dialog_folder_to_remember(files, {}), "") << "a cancelled dialog keeps the last folder";
    // An empty path in the answer also remembers nothing.
    EXPECT_EQ(dialog_folder_to_remember(folder, {""}), "");
}

// GTK shows the chooser at its own size (here 1100×1000) placed over the
// window; on a small screen that puts its top and left off the screen.
TEST(DialogPlace, a_chooser_is_brought_to_fit_its_screen_centred_over_its_window) {
    struct Case {
        const char* what;
        ScreenBox shown;
        std::optional<ScreenBox> parent;
        ScreenBox work_area;
        // Boxes are left, top, width and height. The expected sizes are at most 900 by 640, and at
        // most 90% of the work area's width and 80% of its height: a 960x600 screen gives 864 by
        // 480.
        ScreenBox expected;
    };
    // clang-format off
    const Case cases[] = {
        {"a large screen: centred over the window",    {90, -100, 1100, 1000}, ScreenBox{0, 0, 1280, 800},   {0, 0, 1600, 1000}, {190, 80, 900, 640}},
        {"an 800-pixel screen",                        {90, -100, 1100, 1000}, ScreenBox{0, 0, 1280, 800},   {0, 0, 1280, 800},  {190, 80, 900, 640}},
        {"a 960x600 screen: inside it",                {-70, -200, 1100, 1000}, ScreenBox{0, 0, 960, 600},   {0, 0, 960, 600},   {48, 60, 864, 480}},
        {"a window at the screen's edge",              {0, 0, 1100, 1000},      ScreenBox{900, 500, 960, 600}, {0, 0, 1600, 1000}, {700, 360, 900, 640}},
        {"a panel above the work area",                {0, 0, 1100, 1000},      ScreenBox{0, 0, 1280, 800},  {0, 32, 1280, 768}, {190, 93, 900, 614}},
        {"no window: centred on the screen",           {5, 5, 600, 400},        std::nullopt,                {0, 0, 1600, 1000}, {500, 300, 600, 400}},
        {"already small: its size kept",               {10, 10, 500, 300},      ScreenBox{0, 0, 1280, 800},  {0, 0, 1280, 800},  {390, 250, 500, 300}},
        {"a second monitor to the right",              {1400, -50, 1100, 1000}, ScreenBox{1600, 0, 1280, 800}, {1600, 0, 1280, 800}, {1790, 80, 900, 640}},
    };
    // clang-format on
    for (const auto& c : cases) {
        // In the first row the window's centre is 640, 400, so a 900x640 box starts at 190, 80. In
        // the fourth, centring would give 930, 480, and the box is moved back to 700, 360 to end
        // at the screen's edges.
        EXPECT_EQ(fit_dialog_box(c.shown, c.parent, c.work_area), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace qb::shell
