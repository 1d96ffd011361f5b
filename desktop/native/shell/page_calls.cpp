#include "desktop/native/shell/page_calls.h"

#include <array>
#include <string_view>

#include "desktop/native/shell/events.h"
#include "desktop/native/shell/file_dialogs.h"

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

// Granted operations the page uses whose families come with later parts of
// the shell (dialogs, file opener, restart, updater, window ending).
constexpr std::array coming_later = {
    "shell:opener.reveal_item_in_dir",
    "shell:process.restart",    "shell:updater.check",  "shell:updater.download_and_install",
    "shell:window.destroy",
};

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
    if (call.cmd == "shell:event.emit") {
        emit_event(call);
        return true;
    }
    for (std::string_view name : coming_later) {
        if (call.cmd == name) {
            call.reply->err(dispatch::not_available_text(name));
            return true;
        }
    }
    return false;
}

void route_page_call(const config::AppContext& context, dispatch::Dispatcher& dispatcher, Call call,
                     const config::CallSource& source) {
    auto route = config::decide_call(context.grant, call.cmd, source);
    if (!route) return call.reply->err(route.error());
    if (*route == config::CallRoute::program_command) return dispatcher.handle_call(std::move(call));
    if (!run_platform_operation(context, call)) call.reply->err(config::not_found_text(call.cmd));
}

}  // namespace qb::shell
