#pragma once
// The sample test's commands: encode a sample of a file, cancel the running
// one, and the before-and-after pictures of the latest sample.

#include "desktop/native/dispatch/command_binding.h"
#include "desktop/native/sample/sample_test.h"

namespace qb::commands {

// test_encode_sample(path): the sample test's result object, null when it
// was cancelled, or its error text.
dispatch::Answered<std::optional<sample::SampleTestResult>> test_encode_sample(dispatch::CommandContext& context,
                                                                               const dispatch::PathArgs& args);

// cancel_sample_test(): raises the running test's cancel flag; null.
dispatch::Answered<void> cancel_sample_test(dispatch::CommandContext& context);

struct GetSampleFrameArgs {
    std::string path;
    std::uint64_t frame = 0;
    std::string side;
};

// get_sample_frame(path, frame, side): the PNG bytes of one comparison
// picture, sent as a raw answer.
dispatch::Answered<shell::Bytes> get_sample_frame(dispatch::CommandContext& context, const GetSampleFrameArgs& args);

}  // namespace qb::commands
