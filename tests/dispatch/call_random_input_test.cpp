// Bounded random input for the road a page's text takes before any command
// runs: the bridge's frame reader, then the argument reader. Whatever the
// bytes, the frame reader answers with a call or an error, and the argument
// reader with the arguments or an ArgumentError, nothing else.

#include <random>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "desktop/native/dispatch/command_args.h"
#include "desktop/native/shell/bridge_protocol.h"

namespace qb::dispatch {
namespace {

using nlohmann::json;

// A call frame with random arguments, then, often, a byte changed, dropped
// or added somewhere in it.
std::string random_frame(std::mt19937& random) {
    // The first nine are the keys of every_kind. The last three are undeclared: a plain name, an
    // empty one, and one whose JSON escape puts a NUL inside the key. Keys are drawn
    // independently, so one frame can repeat a key.
    static const std::string keys[] = {"text",  "signed", "unsigned", "optUnsigned", "flag", "list",
                                       "value", "object", "ch",       "other",       "",     "te\\u0000xt"};
    // These are pieces of JSON source, pasted in unquoted: one past 32 bits, a number too large
    // for a double, an escaped NUL, a lone surrogate, raw UTF-8 bytes and a list mixing text with
    // a number.
    static const std::string values[] = {"0",        "-1",        "4294967296",  "1e999",        "true",
                                         "null",     "\"x\"",     "\"\\u0000\"", "\"\\ud800\"",  "\"\xc3\xa9\"",
                                         "[]",       "[\"a\",1]", "{}",          "[[[[[[]]]]]]", "{\"__channel\":3}",
                                         "\"/a/b\"", "1.5",       "-0",          "[\"x\",\"x\"]"};
    // 4294967295 is the largest unsigned 32-bit number and 4294967296 the first beyond it; the
    // rest vary sign, type and fraction.
    static const std::string ids[] = {"1", "0", "-1", "4294967295", "4294967296", "1.5", "\"7\"", "null"};
    auto pick = [&](const auto& list) {
        // Both ends of the distribution are inclusive, hence the size minus one.
        return list[std::uniform_int_distribution<std::size_t>(0, std::size(list) - 1)(random)];
    };
    std::string text = "{\"id\":" + pick(ids) + ",\"cmd\":\"echo\",\"args\":{";
    const int count = std::uniform_int_distribution<int>(0, 6)(random);
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ",";
        text += "\"" + pick(keys) + "\":" + pick(values);
    }
    text += "}}";
    // Zero is a possible draw, so some frames stay whole and reach the argument reader.
    const int damage = std::uniform_int_distribution<int>(0, 3)(random);
    // The empty check matters after an erase: with no text left, size() - 1 would wrap round to a
    // huge index.
    for (int i = 0; i < damage && !text.empty(); ++i) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random);
        const char byte = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
        switch (random() % 3) {
        case 0: text[at] = byte; break;
        case 1: text.erase(at, 1); break;
        default: text.insert(at, 1, byte); break;
        }
    }
    return text;
}

constexpr Param every_kind[] = {
    {"text", ArgKind::OptionalText},
    {"signed", ArgKind::SignedInteger},
    {"unsigned", ArgKind::UnsignedInteger},
    {"optUnsigned", ArgKind::OptionalUnsignedInteger},
    {"flag", ArgKind::OptionalBoolean},
    {"list", ArgKind::TextList},
    {"value", ArgKind::OptionalJsonValue},
    {"object", ArgKind::JsonObject},
    {"ch", ArgKind::Channel},
};

TEST(CallRandomInput, frames_and_their_arguments_are_read_or_refused_never_crash) {
    std::mt19937 random(5353);
    const ChannelOpener no_channel = [](std::uint32_t) { return std::shared_ptr<shell::Channel>(); };
    int calls = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string text = random_frame(random);
        // Declared outside the assertion because ASSERT_NO_THROW puts its statement in a block of
        // its own, and the result is needed afterwards.
        std::expected<shell::CallFrame, shell::FrameError> frame;
        ASSERT_NO_THROW(frame = shell::read_call_frame(text)) << text;
        if (!frame) {
            ASSERT_FALSE(frame.error().text.empty()) << text;
            continue;
        }
        ++calls;
        const shell::CallArgs payload = frame->args;
        // Only ArgumentError is caught. Any other exception leaves the test body and is reported
        // by the framework as a failure.
        try {
            (void)read_arguments(frame->cmd, every_kind, payload, no_channel);
        } catch (const ArgumentError& refused) {
            ASSERT_NE(std::string(refused.what()).find("invalid args `"), std::string::npos) << refused.what();
        }
    }
    // Enough frames stay whole calls for the second reader to be driven hard.
    EXPECT_GT(calls, 1000);
}

// Every kind of argument given every kind of value, deep and wide ones too.
TEST(CallRandomInput, every_kind_of_argument_takes_or_refuses_every_kind_of_value) {
    std::mt19937 random(9001);
    // Depth counts the wraps round an innermost empty list, so nested(0) is [] and nested(40) is
    // 41 lists deep.
    auto nested = [](int depth) {
        json value = json::array();
        for (int i = 0; i < depth; ++i) value = json::array({value});
        return value;
    };
    // Besides one value of each JSON type, this holds values just past a limit: a text one byte
    // too long, a list one item too long and lists nested beyond value_depth. The largest unsigned
    // 64-bit number does not fit a signed one.
    const json values[] = {nullptr,
                           true,
                           -1,
                           std::numeric_limits<std::uint64_t>::max(),
                           1.5,
                           "",
                           std::string(1, '\0'),
                           std::string(ArgumentLimits::text_bytes + 1, 'a'),
                           json::array({"a", 1}),
                           json::array({"a", "b"}),
                           json(std::vector<std::string>(ArgumentLimits::list_items + 1, "x")),
                           json::object({{"__channel", 3}}),
                           json::object({{"k", nested(40)}}),
                           nested(ArgumentLimits::value_depth + 5)};
    const ChannelOpener no_channel = [](std::uint32_t) { return std::shared_ptr<shell::Channel>(); };
    std::uniform_int_distribution<std::size_t> pick(0, std::size(values) - 1);
    for (int i = 0; i < 2000; ++i) {
        json args = json::object();
        for (const Param& param : every_kind) {
            // Each key is left out about one time in four, so missing arguments are mixed with
            // wrong ones.
            if (random() % 4 != 0) args[std::string(param.key)] = values[pick(random)];
        }
        const shell::CallArgs payload = std::move(args);
        try {
            (void)read_arguments("echo", every_kind, payload, no_channel);
        } catch (const ArgumentError& refused) {
            ASSERT_NE(std::string(refused.what()).find("invalid args `"), std::string::npos) << refused.what();
        }
    }
}

}  // namespace
}  // namespace qb::dispatch
