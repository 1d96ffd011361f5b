#pragma once
// The page's file-open and file-save dialogs. Without a window (--serve) a
// dialog answers from the file named by QUILLBARROW_TEST_DIALOG_ANSWERS, one
// line per dialog, so browser tests can choose files; with no such file the
// dialog is refused.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

// Runs "shell:dialog.open" / "shell:dialog.save" from the test answers.
void answer_dialog_from_test_file(Call& call, bool save);

}  // namespace qb::shell
