#pragma once
// The page's file-open and file-save dialogs. Without a window (--serve) a
// dialog answers from the file named by QUILLBARROW_TEST_DIALOG_ANSWERS, one
// line per dialog, so browser tests can choose files; with no such file the
// dialog is refused.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/native/shell/call.h"

namespace qb::shell {

inline constexpr const char* dialog_answers_variable = "QUILLBARROW_TEST_DIALOG_ANSWERS";

// What the page asked of a dialog: {multiple, directory, filters,
// defaultPath}; absent keys are off.
struct DialogRequest {
    bool save = false;
    bool multiple = false;
    bool directory = false;
    std::string default_path;
    struct Filter {
        std::string name;
        std::vector<std::string> extensions;
    };
    std::vector<Filter> filters;
};

std::expected<DialogRequest, std::string> read_dialog_request(const nlohmann::json* args, bool save);

// The page's answer for the chosen paths: null when cancelled, a list when
// the dialog took several files, else one path.
nlohmann::json dialog_answer(const DialogRequest& request, const std::vector<std::string>& chosen);

// The next answer of the test file: one line, its paths separated by tabs;
// an empty line is a cancelled dialog.
std::expected<std::vector<std::string>, std::string> next_test_dialog_answer();

// The folder a dialog opens in: the page's default path (its folder, for a
// save), else the folder last chosen in, else the Videos folder, else home;
// the first of them that is an existing folder, empty when none is.
std::string dialog_start_folder(const DialogRequest& request, const std::string& last_used, const std::string& videos,
                                const std::string& home);

// The folder to remember from a dialog's answer: the chosen folder, or the
// folder of the first chosen file; empty when cancelled.
std::string dialog_folder_to_remember(const DialogRequest& request, const std::vector<std::string>& chosen);

// A window's place and size on the screen, in pixels.
struct ScreenBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const ScreenBox&) const = default;
};

// Where a file chooser shown at `shown` goes: no larger than 900×640 nor
// than nine tenths of the work area's width and eight tenths of its height,
// centred over its window (over the work area without one), and wholly
// inside the work area. GTK places the chooser at its own first size, which
// on a small screen leaves its top and left off the screen.
ScreenBox fit_dialog_box(const ScreenBox& shown, const std::optional<ScreenBox>& parent, const ScreenBox& work_area);

// Shows a dialog in the window; `done` gets the chosen paths (none when
// cancelled) or a refusal, on any thread.
using DialogDone = std::function<void(std::expected<std::vector<std::string>, std::string>)>;
using WindowDialogs = std::function<void(DialogRequest, DialogDone)>;

// The window installs its dialogs while it is open; without them the
// dialogs answer from the test file.
void set_window_dialogs(WindowDialogs dialogs);

// Runs "shell:dialog.open" / "shell:dialog.save".
void answer_dialog(Call& call, bool save);

}  // namespace qb::shell
