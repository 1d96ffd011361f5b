/*
 * Hands each sample command to the sample code along with the session state and the page's
 * arguments, and passes back its result or error as the command's answer.
 */
#include "desktop/native/commands/sample_commands.h"

#include "desktop/native/sample/sample_test.h"

namespace qb::commands {

dispatch::Answered<std::optional<sample::SampleTestResult>> test_encode_sample(dispatch::CommandContext& context,
                                                                               const dispatch::PathArgs& args) {
    return sample::run_sample_test(context.state, args.path);
}

dispatch::Answered<void> cancel_sample_test(dispatch::CommandContext& context) {
    sample::cancel_sample_test(context.state);
    return {};
}

dispatch::Answered<shell::Bytes> get_sample_frame(dispatch::CommandContext& context, const GetSampleFrameArgs& args) {
    auto png = sample::sample_frame_png(context.state, args.path, args.frame, args.side);
    if (!png) return std::unexpected(std::move(png.error()));
    // The picture is copied byte by byte into the answer's own type; a failure has already
    // returned its error text.
    return shell::Bytes(png->begin(), png->end());
}

}  // namespace qb::commands
