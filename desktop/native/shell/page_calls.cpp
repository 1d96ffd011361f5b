#include "desktop/native/shell/page_calls.h"

#include <string_view>

#include "desktop/native/shell/events.h"
#include "desktop/native/shell/file_dialogs.h"
#include "desktop/native/shell/reveal.h"
#include "desktop/native/shell/window_services.h"

namespace qb::shell {

namespace {

const nlohmann::json* json_args(const Call& call) { return std::get_if<nlohmann::json>(&call.args); }

// "shell:event.emit" {event, payload}: the event goes to every page, as
// the native side's own events do.
void emit_event(Call& call) {
    const nlohmann::json* args = json_args(call);
    if (!args || !args->is_object() || !args->contains("event") || !args->at("event").is_string()) {
        return call.reply->err("missing required key event");
    }
    const std::string& name = args->at("event").get_ref<const std::string&>();
    if (name.empty()) return call.reply->err("an event needs a name");
    emit_json_event(name, args->contains("payload") ? args->at("payload") : nlohmann::json());
    call.reply->ok(nullptr);
}

// "shell:opener.reveal_item_in_dir" {path}: shows the file in the file
// manager. The path is only ever passed on as a file URI.
void reveal_item(Call& call) {
    const nlohmann::json* args = json_args(call);
    if (!args || !args->is_object() || !args->contains("path") || !args->at("path").is_string()) {
        return call.reply->err("missing required key path");
    }
    auto shown = reveal_in_file_manager(args->at("path").get<std::string>());
    if (!shown) return call.reply->err(shown.error());
    call.reply->ok(nullptr);
}

}  // namespace

bool run_platform_operation(const config::AppContext& context, Call& call) {
    if (call.cmd == "shell:app.version") {
        call.reply->ok(context.package.version.text());
        return true;
    }
    if (call.cmd == "shell:dialog.open" || call.cmd == "shell:dialog.save") {
        answer_dialog(call, call.cmd == "shell:dialog.save");
        return true;
    }
    if (call.cmd == "shell:opener.reveal_item_in_dir") {
        reveal_item(call);
        return true;
    }
    if (call.cmd == "shell:window.destroy") {
        if (end_window()) {
            call.reply->ok(nullptr);
        } else {
            call.reply->err("There is no window to close.");
        }
        return true;
    }
    if (call.cmd == "shell:process.restart") {
        // Answered first: the answer can't arrive once the bridge is gone.
        call.reply->ok(nullptr);
        request_restart();
        return true;
    }
    if (call.cmd == "shell:event.emit") {
        emit_event(call);
        return true;
    }
    return false;
}

}  // namespace qb::shell
