#include "desktop/native/commands/sample_commands.h"

#include "desktop/native/commands/compress_replies.h"
#include "desktop/native/sample/sample_test.h"

namespace qb::commands {

dispatch::CommandResult test_encode_sample(dispatch::CommandContext& context) {
    return respond_json_result(sample::run_sample_test(context.state, context.args.text("path")));
}

dispatch::CommandResult cancel_sample_test(dispatch::CommandContext& context) {
    sample::cancel_sample_test(context.state);
    return nlohmann::json(nullptr);
}

dispatch::CommandResult get_sample_frame(dispatch::CommandContext& context) {
    auto png = sample::sample_frame_png(context.state, context.args.text("path"),
                                        context.args.unsigned_integer("frame"), context.args.text("side"));
    if (!png) return std::unexpected(std::move(png.error()));
    return dispatch::CommandReply(shell::Bytes(png->begin(), png->end()));
}

}  // namespace qb::commands
