#include "desktop/native/commands/scan_commands.h"

#include "desktop/native/scan/scan_pipeline.h"
#include "desktop/native/scan/session_table.h"
#include "desktop/native/state/stored_samples.h"

namespace qb::commands {

dispatch::CommandResult scan_files(dispatch::CommandContext& context) {
    scan::run_scan(context.state, context.args.text_list("paths"), {.stop = context.caller_gone});
    return nlohmann::json(nullptr);
}

void forget_files(state::AppState& state, const std::vector<std::string>& paths) {
    // files, then scan_generations, then compress, then samples.
    auto files = state.files.lock();
    auto generations = state.scan_generations.lock();
    auto compress = state.compress.lock();
    for (const auto& path : paths) {
        if (auto removed = scan::remove_session_file(*files, path))
            session::remove_owned_subtitle_files(removed->second);
        generations->erase(path);
        state::forget_compress_file(*compress, path);
        // Its sample file goes with it.
        state::forget_sample(*state.samples.lock(), path);
    }
}

dispatch::CommandResult remove_file(dispatch::CommandContext& context) {
    forget_files(context.state, {context.args.text("path")});
    return nlohmann::json(nullptr);
}

dispatch::CommandResult clear_files(dispatch::CommandContext& context) {
    forget_files(context.state, context.args.text_list("paths"));
    return nlohmann::json(nullptr);
}

}  // namespace qb::commands
