/*
 * Turns the page's dialog options into a request, gets the chosen paths and turns them into the
 * page's JSON answer; answer_dialog runs that whole course. The paths come from the installed
 * window dialogs or, without them, from the test answer file. The folder and box helpers keep no
 * state of their own. The installed dialogs and the count of test answers used are shared between
 * calls, each under its own mutex.
 */
#include "desktop/native/shell/file_dialogs.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>

namespace qb::shell {

// Null args (answer_dialog passes them for a raw bytes payload) and JSON null both give the
// defaults. A key of the wrong type counts as absent; only a non-object is refused.
std::expected<DialogRequest, std::string> read_dialog_request(const nlohmann::json* args, bool save) {
    DialogRequest request;
    request.save = save;
    if (args == nullptr || args->is_null()) return request;
    if (!args->is_object()) return std::unexpected("the dialog's options must be an object");
    auto flag = [&](const char* key) {
        auto it = args->find(key);
        return it != args->end() && it->is_boolean() && it->get<bool>();
    };
    // A save ignores both flags, so dialog_answer gives it a single path.
    request.multiple = !save && flag("multiple");
    request.directory = !save && flag("directory");
    if (auto it = args->find("defaultPath"); it != args->end() && it->is_string()) request.default_path = *it;
    if (auto it = args->find("filters"); it != args->end() && it->is_array()) {
        for (const auto& entry : *it) {
            if (!entry.is_object()) continue;
            DialogRequest::Filter filter;
            if (auto name = entry.find("name"); name != entry.end() && name->is_string()) filter.name = *name;
            if (auto list = entry.find("extensions"); list != entry.end() && list->is_array()) {
                for (const auto& extension : *list) {
                    if (extension.is_string() && !extension.get_ref<const std::string&>().empty()) {
                        filter.extensions.push_back(extension);
                    }
                }
            }
            // A filter left without extensions is dropped, even when it has a name.
            if (!filter.extensions.empty()) request.filters.push_back(std::move(filter));
        }
    }
    return request;
}

nlohmann::json dialog_answer(const DialogRequest& request, const std::vector<std::string>& chosen) {
    if (chosen.empty()) return nullptr;
    // One chosen file is still a list here, so the page gets the same shape however many were
    // picked.
    if (request.multiple) return chosen;
    return chosen.front();
}

std::string dialog_start_folder(const DialogRequest& request, const std::string& last_used, const std::string& videos,
                                const std::string& home) {
    std::string wanted = request.default_path;
    // A save's default path names the file to write, in the folder to open.
    if (request.save && !wanted.empty()) wanted = std::filesystem::path(wanted).parent_path().string();
    for (const std::string* folder : std::initializer_list<const std::string*>{&wanted, &last_used, &videos, &home}) {
        if (folder->empty()) continue;
        std::error_code error;
        // A relative path would depend on the process's working directory, so it is passed over.
        // The error_code overload turns a failed lookup into false instead of an exception. Saving
        // to "/a/b.mp4" tries "/a"; a bare "b.mp4" has no parent and falls through to last_used.
        if (std::filesystem::path(*folder).is_absolute() && std::filesystem::is_directory(*folder, error)) {
            return *folder;
        }
    }
    return {};
}

std::string dialog_folder_to_remember(const DialogRequest& request, const std::vector<std::string>& chosen) {
    if (chosen.empty() || chosen.front().empty()) return {};
    if (request.directory) return chosen.front();
    return std::filesystem::path(chosen.front()).parent_path().string();
}

ScreenBox fit_dialog_box(const ScreenBox& shown, const std::optional<ScreenBox>& parent, const ScreenBox& work_area) {
    ScreenBox box;
    // A 1200×800 chooser in a 1000×600 work area becomes 900×480.
    box.width = std::min({shown.width, 900, work_area.width * 9 / 10});
    box.height = std::min({shown.height, 640, work_area.height * 8 / 10});
    const ScreenBox& over = parent ? *parent : work_area;
    box.x = over.x + (over.width - box.width) / 2;
    box.y = over.y + (over.height - box.height) / 2;
    // Centring over a narrow parent can leave the screen: a 900 wide box over a 400 wide parent at
    // x 0 gets -250, moved back to 0 when the work area starts there. The max keeps the upper
    // bound from falling below the lower, which std::clamp requires.
    box.x = std::clamp(box.x, work_area.x, std::max(work_area.x, work_area.x + work_area.width - box.width));
    box.y = std::clamp(box.y, work_area.y, std::max(work_area.y, work_area.y + work_area.height - box.height));
    return box;
}

std::expected<std::vector<std::string>, std::string> next_test_dialog_answer() {
    static std::mutex mutex;
    static std::size_t answered = 0;
    const char* file = std::getenv(dialog_answers_variable);
    if (file == nullptr || *file == '\0') return std::unexpected("File dialogs need QuillBarrow's window.");
    std::lock_guard lock(mutex);
    std::ifstream in(file);
    if (!in) return std::unexpected(std::string("could not read the dialog answers in ") + file);
    std::string line;
    // The file is reopened on each call, so the lines already used are read past: with answered at
    // 2, the third line is left in line. The count rises only after a successful read, so a failed
    // call uses up no answer.
    for (std::size_t i = 0; i <= answered; ++i) {
        if (!std::getline(in, line)) return std::unexpected("no dialog answer is left");
    }
    ++answered;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t end = line.find('\t', start);
        if (end == std::string::npos) end = line.size();
        // Empty pieces between tabs are skipped, so no empty path is returned.
        if (end > start) paths.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

namespace {

std::mutex dialogs_mutex;
WindowDialogs window_dialogs;

}  // namespace

void set_window_dialogs(WindowDialogs dialogs) {
    std::lock_guard lock(dialogs_mutex);
    window_dialogs = std::move(dialogs);
}

void answer_dialog(Call& call, bool save) {
    auto request = read_dialog_request(std::get_if<nlohmann::json>(&call.args), save);
    if (!request) return call.reply->err(request.error());
    WindowDialogs dialogs;
    {
        // Copied under the lock but called outside it, so that showing a dialog neither blocks
        // set_window_dialogs nor deadlocks if it calls it.
        std::lock_guard lock(dialogs_mutex);
        dialogs = window_dialogs;
    }
    if (dialogs) {
        // The answer may come after this function has returned, so the callback owns its reply and
        // request rather than referring to call.
        dialogs(*request, [reply = call.reply, request = *request](auto chosen) {
            if (!chosen) return reply->err(chosen.error());
            reply->ok(dialog_answer(request, *chosen));
        });
        return;
    }
    auto chosen = next_test_dialog_answer();
    if (!chosen) return call.reply->err(chosen.error());
    call.reply->ok(dialog_answer(*request, *chosen));
}

}  // namespace qb::shell
