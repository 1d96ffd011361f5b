// The dispatcher: names, argument reading with its error texts, where each
// command runs, and the command edge that no failure gets past.

#include <algorithm>
#include <barrier>
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "desktop/native/commands/command_table.h"
#include "desktop/native/dispatch/command_binding.h"
#include "desktop/native/dispatch/command_contract.h"
#include "desktop/native/dispatch/dispatcher.h"
#include "tests/fixtures/log_reader.h"
#include "tests/fixtures/recording_reply.h"

namespace qb::dispatch {
namespace {

using nlohmann::json;
using test::RecordingReply;

// The framework builds a new fixture for each test, so state does not leak between them. The tests
// create their dispatchers as locals over these members, which therefore outlive them.
struct DispatchTest : ::testing::Test {
    state::AppState app_state;
    state::FinishCountdown finish;

    // Calls `cmd` on `dispatcher` and waits for its one answer.
    RecordingReply::Answer call(Dispatcher& dispatcher, std::string cmd, shell::CallArgs args = json::object()) {
        // Shared between this function and the call, because a task command may answer from
        // another thread.
        auto reply = std::make_shared<RecordingReply>();
        dispatcher.handle_call({std::move(cmd), std::move(args), reply});
        auto answer = reply->wait();
        EXPECT_TRUE(answer.has_value());
        // On a time-out the expectation above has already failed; the empty Answer lets the
        // caller's comparisons run without reading an empty optional.
        return answer.value_or(RecordingReply::Answer{});
    }
};

// A command that reads one argument of each kind and echoes what it read.
CommandEntry echo_command() {
    // The order of this list matters: when several arguments are wrong, the first one declared
    // here is the one reported. The tests that send only part of the arguments rely on text being
    // first.
    return {"echo",
            RunOn::Task,
            {{"text", ArgKind::Text},
             {"optText", ArgKind::OptionalText},
             {"signed", ArgKind::SignedInteger},
             {"unsigned", ArgKind::UnsignedInteger},
             {"optUnsigned", ArgKind::OptionalUnsignedInteger},
             {"flag", ArgKind::Boolean},
             {"optFlag", ArgKind::OptionalBoolean},
             {"list", ArgKind::TextList},
             {"value", ArgKind::JsonValue},
             {"object", ArgKind::JsonObject}},
            [](CommandContext& c) -> CommandResult {
                const auto& a = c.args;
                json out;
                out["text"] = a.text("text");
                // An optional argument without a value is echoed as JSON null, so the key is
                // present in the answer either way and the whole object can be compared at once.
                out["optText"] = a.optional_text("optText") ? json(*a.optional_text("optText")) : json();
                out["signed"] = a.signed_integer("signed");
                out["unsigned"] = a.unsigned_integer("unsigned");
                auto opt_unsigned = a.optional_unsigned_integer("optUnsigned");
                out["optUnsigned"] = opt_unsigned ? json(*opt_unsigned) : json();
                out["flag"] = a.boolean("flag");
                out["optFlag"] = a.optional_boolean("optFlag") ? json(*a.optional_boolean("optFlag")) : json();
                out["list"] = a.text_list("list");
                out["value"] = a.json_value("value");
                out["object"] = a.json_object("object");
                return out;
            }};
}

// Holds the seven required arguments and leaves out the three optional ones. Tests change one key
// of a fresh copy, so a refusal can only come from that key. The null under value is a real value
// for ArgKind::JsonValue, not a missing one.
json good_echo_args() {
    return {{"text", "a"},   {"signed", -5},     {"unsigned", 7},           {"flag", true},
            {"list", {"x"}}, {"value", nullptr}, {"object", json::object()}};
}

TEST_F(DispatchTest, every_argument_kind_reads_its_value_and_optional_ones_read_absent_or_null_as_none) {
    Dispatcher dispatcher(app_state, finish, {echo_command()}, 2);
    auto args = good_echo_args();
    // The two ways to leave an optional unset are both covered: optText is null, while optUnsigned
    // and optFlag are absent. The undeclared ignoredKey must neither fail the call nor show up in
    // the echo.
    args["optText"] = nullptr;
    args["ignoredKey"] = 1;
    auto answer = call(dispatcher, "echo", args);
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    EXPECT_EQ(*answer.ok, (json{{"text", "a"},
                                {"optText", nullptr},
                                {"signed", -5},
                                {"unsigned", 7},
                                {"optUnsigned", nullptr},
                                {"flag", true},
                                {"optFlag", nullptr},
                                {"list", {"x"}},
                                {"value", nullptr},
                                {"object", json::object()}}));
}

TEST_F(DispatchTest, argument_failures_answer_the_documented_texts_and_the_command_body_never_runs) {
    // Atomic because the handler runs on a task thread while the test thread reads the count.
    std::atomic<int> body_runs = 0;
    auto entry = echo_command();
    // The handler is copied out before it is replaced; the wrapper owns that copy and calls it
    // after counting.
    auto inner = entry.handler;
    entry.handler = [&body_runs, inner](CommandContext& c) {
        ++body_runs;
        return inner(c);
    };
    Dispatcher dispatcher(app_state, finish, {entry}, 2);
    const std::string p = "invalid args `";
    struct Case {
        const char* key;
        json value;  // discarded: the key is removed
        std::string text;
    };
    // A discarded value can stand for "remove the key" because null is itself one of the tested
    // values and has to stay distinct from absence.
    const json absent(json::value_t::discarded);
    // The texts separate a wrong type from a wrong range. 2.0 is refused for i64 as a floating
    // point although it is whole, while 18446744073709551615 is an integer that does not fit i64
    // and so is an invalid value, as -1 is for u64. A list fails on its first item that is not a
    // string, and the text names that item rather than the list.
    const std::vector<Case> cases = {
        {"text", absent, p + "text` for command `echo`: command echo missing required key text"},
        {"text", nullptr, p + "text` for command `echo`: invalid type: null, expected a string"},
        {"text", 3, p + "text` for command `echo`: invalid type: integer `3`, expected a string"},
        {"signed", 1.5, p + "signed` for command `echo`: invalid type: floating point `1.5`, expected i64"},
        {"signed", 2.0, p + "signed` for command `echo`: invalid type: floating point `2.0`, expected i64"},
        {"signed", 18446744073709551615ull,
         p + "signed` for command `echo`: invalid value: integer `18446744073709551615`, expected i64"},
        {"signed", "4", p + "signed` for command `echo`: invalid type: string \"4\", expected i64"},
        {"unsigned", -1, p + "unsigned` for command `echo`: invalid value: integer `-1`, expected u64"},
        {"unsigned", 1.5, p + "unsigned` for command `echo`: invalid type: floating point `1.5`, expected u64"},
        {"optUnsigned", -3, p + "optUnsigned` for command `echo`: invalid value: integer `-3`, expected u64"},
        {"flag", "true", p + "flag` for command `echo`: invalid type: string \"true\", expected a boolean"},
        {"optFlag", 1, p + "optFlag` for command `echo`: invalid type: integer `1`, expected a boolean"},
        {"list", "x", p + "list` for command `echo`: invalid type: string \"x\", expected a sequence of strings"},
        {"list", json::array({"x", 2}), p + "list` for command `echo`: invalid type: integer `2`, expected a string"},
        {"value", absent, p + "value` for command `echo`: command echo missing required key value"},
        {"object", json::array(), p + "object` for command `echo`: invalid type: sequence, expected a map"},
        {"object", nullptr, p + "object` for command `echo`: invalid type: null, expected a map"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so an earlier case's bad value cannot be the one reported.
        auto args = good_echo_args();
        if (c.value.is_discarded()) {
            args.erase(c.key);
        } else {
            args[c.key] = c.value;
        }
        auto answer = call(dispatcher, "echo", args);
        EXPECT_EQ(answer.err.value_or("<no error>"), c.text) << c.key << " = " << args.dump();
    }
    EXPECT_EQ(body_runs, 0);
}

// The bounds hold for every transport, not just the bridge's frames: a
// value built in memory 200000 deep is refused without a recursive walk or
// copy (either would overflow the worker's stack).
TEST_F(DispatchTest, values_beyond_the_bounds_are_refused_before_the_body_runs_whatever_their_depth) {
    std::atomic<int> body_runs = 0;
    auto entry = echo_command();
    auto inner = entry.handler;
    entry.handler = [&body_runs, inner](CommandContext& c) {
        ++body_runs;
        return inner(c);
    };
    Dispatcher dispatcher(app_state, finish, {entry}, 2);
    // Depth counts the lists themselves: nest(1) is [] and nest(3) is [[[]]]. Each step moves the
    // value into a new outer list, so building takes one loop and no recursion however deep the
    // result is.
    auto nest = [](std::size_t depth) {
        json value = json::array();
        for (std::size_t i = 1; i < depth; ++i) {
            json outer = json::array();
            outer.push_back(std::move(value));
            value = std::move(outer);
        }
        return value;
    };
    const std::string p = "invalid args `";
    struct Case {
        const char* key;
        json value;
        std::string text;
    };
    // Moved, never copied: a copy of it would recurse here in the test.
    auto deep = good_echo_args();
    deep["value"] = nest(200'000);
    // Moved into the call for the same reason; passing deep by name would copy it.
    EXPECT_EQ(call(dispatcher, "echo", std::move(deep)).err,
              p + "value` for command `echo`: the value is nested more than 32 levels deep");

    // Each case goes just past one bound or carries a NUL. The enclosing object counts as a level,
    // so nest(32) under the key a makes 33 and is refused. NUL texts are built with an explicit
    // length, because a plain literal would end at the NUL. List items are numbered from 1 in the
    // error, so the long second item is item 2.
    const std::vector<Case> cases = {
        {"value", nest(33), p + "value` for command `echo`: the value is nested more than 32 levels deep"},
        {"object", json{{"a", nest(32)}},
         p + "object` for command `echo`: the value is nested more than 32 levels deep"},
        {"value", json::array({json::object({{"k", std::string("a\0b", 3)}})}),
         p + "value` for command `echo`: a text in the value contains a NUL character"},
        {"value", json::array({std::string(65537, 'v')}),
         p + "value` for command `echo`: a text in the value is longer than 65536 bytes"},
        {"value", json(std::vector<int>(20'001, 0)),
         p + "value` for command `echo`: a list in the value has more than 20000 items"},
        {"text", std::string("a\0", 2), p + "text` for command `echo`: the text contains a NUL character"},
        {"text", std::string(65537, 't'), p + "text` for command `echo`: the text is longer than 65536 bytes"},
        {"optText", std::string("\0", 1), p + "optText` for command `echo`: the text contains a NUL character"},
        {"list", json(std::vector<std::string>(20'001, "x")),
         p + "list` for command `echo`: the list has more than 20000 items"},
        {"list", json::array({"x", std::string(65537, 'l')}),
         p + "list` for command `echo`: item 2 of the list is longer than 65536 bytes"},
    };
    for (const auto& c : cases) {
        auto args = good_echo_args();
        args[c.key] = c.value;
        auto answer = call(dispatcher, "echo", std::move(args));
        EXPECT_EQ(answer.err.value_or("<no error>"), c.text) << c.key;
    }
    EXPECT_EQ(body_runs, 0);

    // At the bounds the value is read whole.
    auto args = good_echo_args();
    // The same three bounds from the allowed side: 32 levels, 65536 bytes and 20000 items.
    // Together with the cases above, this fixes each limit as inclusive.
    args["value"] = nest(32);
    args["text"] = std::string(65536, 't');
    args["list"] = std::vector<std::string>(20'000, "x");
    auto answer = call(dispatcher, "echo", args);
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    EXPECT_EQ((*answer.ok)["value"], args["value"]);
    EXPECT_EQ((*answer.ok)["list"].size(), 20'000u);
}

TEST_F(DispatchTest, the_first_failing_argument_in_declared_order_is_reported) {
    Dispatcher dispatcher(app_state, finish, {echo_command()}, 2);
    // Two kinds of failure compete here: text is missing and unsigned is out of range. The missing
    // text is reported although the bad unsigned is the only key sent, because the declared order
    // decides and not what the page supplied.
    auto answer = call(dispatcher, "echo", json{{"unsigned", -1}});
    EXPECT_EQ(answer.err, "invalid args `text` for command `echo`: command echo missing required key text");
}

TEST_F(DispatchTest, arguments_that_are_not_an_object_leave_optionals_unset_and_required_ones_missing) {
    // The body answers whether theme has a value, so false shows both that the command ran and
    // that the optional was read as none.
    CommandEntry optional_only{
        "opt", RunOn::Task, {{"theme", ArgKind::OptionalText}}, [](CommandContext& c) -> CommandResult {
            return json(c.args.optional_text("theme").has_value());
        }};
    Dispatcher dispatcher(app_state, finish, {optional_only, echo_command()}, 2);
    // A list and a bare string have no keys to look up, so they behave like an empty object. The
    // failure, if there is one, is a missing key and not a complaint about the payload's type.
    EXPECT_EQ(call(dispatcher, "opt", json::array({1})).ok, json(false));
    EXPECT_EQ(call(dispatcher, "echo", json("text")).err,
              "invalid args `text` for command `echo`: command echo missing required key text");
}

TEST_F(DispatchTest, a_bytes_payload_fails_every_declared_argument_optional_ones_included) {
    CommandEntry optional_only{
        "opt", RunOn::Task, {{"theme", ArgKind::OptionalText}}, [](CommandContext&) -> CommandResult {
            return json(true);
        }};
    // The counterpart without parameters: nothing is looked up in the payload, so bytes do no harm
    // and the body runs.
    CommandEntry no_args{"none", RunOn::Task, {}, [](CommandContext&) -> CommandResult { return json(1); }};
    Dispatcher dispatcher(app_state, finish, {optional_only, no_args}, 2);
    // Bytes differ from the non-object JSON of the previous test, where the same optional argument
    // was simply left unset.
    EXPECT_EQ(call(dispatcher, "opt", shell::Bytes{1, 2}).err,
              "invalid args `theme` for command `opt`: command opt expected a value for key theme but the IPC "
              "call used a bytes payload");
    EXPECT_EQ(call(dispatcher, "none", shell::Bytes{1, 2}).ok, json(1));
}

TEST_F(DispatchTest, unknown_and_wrongly_cased_names_are_not_found) {
    Dispatcher dispatcher(app_state, finish, commands::command_table(), 2);
    // Lookup is by the exact name, with no trimming, case folding or prefix match. Each variant,
    // the empty name included, has to miss.
    for (std::string name : {"Scan_Files", "scan_files2", " scan_files", "scan_files ", "", "SCAN_FILES", "nope"}) {
        auto reply = std::make_shared<RecordingReply>();
        // dispatch_command reports an unknown name by returning false and leaves the reply
        // untouched. handle_call, used by call() below, is the one that turns this into an error
        // text, so a caller of dispatch_command has to answer for itself.
        EXPECT_FALSE(dispatcher.dispatch_command({name, json::object(), reply})) << name;
        EXPECT_EQ(reply->answer_count(), 0u) << "dispatch_command itself answers nothing";
        EXPECT_EQ(call(dispatcher, name).err, "Command " + name + " not found");
    }
}

TEST_F(DispatchTest, the_table_has_its_85_commands_once_each_and_only_two_run_on_the_calling_thread) {
    auto table = commands::command_table();
    EXPECT_EQ(table.size(), 85u);
    // These sets hold views and not copies, so they must not outlive whatever the entries' names
    // refer to.
    std::set<std::string_view> names;
    std::set<std::string_view> inline_names;
    for (const auto& entry : table) {
        // insert() returns false as its second value when the name is already in the set, which is
        // how a duplicate shows.
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name << " twice";
        if (entry.run == RunOn::CallingThread) inline_names.insert(entry.name);
        EXPECT_TRUE(entry.handler) << entry.name;
    }
    // An inline command holds up the calling thread until it is done, so the list is pinned by
    // name: moving another command to CallingThread fails here until it is added on purpose, and
    // so does changing the size of the table above.
    EXPECT_EQ(inline_names, (std::set<std::string_view>{"copy_track_choices", "matching_files"}));
}

TEST_F(DispatchTest, core_version_answers_the_core_library_version) {
    Dispatcher dispatcher(app_state, finish, commands::command_table(), 2);
    // The exact text is pinned, so a change of the core version has to be made here as well.
    EXPECT_EQ(call(dispatcher, "core_version").ok, json("0.1.0"));
}

TEST_F(DispatchTest, commands_read_their_arguments_before_their_bodies_run) {
    Dispatcher dispatcher(app_state, finish, commands::command_table(), 2);
    // A scan without paths fails on the missing key before anything else.
    EXPECT_EQ(call(dispatcher, "scan_files").err,
              "invalid args `paths` for command `scan_files`: command scan_files missing required key paths");
    // The path and side are of the right type, so frame is the only argument that can be refused.
    // An error naming it, and not the unusable path, shows that reading came first.
    EXPECT_EQ(call(dispatcher, "get_sample_frame", json{{"path", "a"}, {"frame", -1}, {"side", "a"}}).err,
              "invalid args `frame` for command `get_sample_frame`: invalid value: integer `-1`, expected u64");
    EXPECT_EQ(call(dispatcher, "get_sample_frame", json{{"path", "a"}, {"frame", 1.5}, {"side", "a"}}).err,
              "invalid args `frame` for command `get_sample_frame`: invalid type: floating point `1.5`, expected "
              "u64");
    // A command without arguments goes straight to its body.
    auto nothing_pending = call(dispatcher, "get_queue_finish");
    EXPECT_FALSE(nothing_pending.err) << nothing_pending.err.value_or("");
    EXPECT_EQ(nothing_pending.ok, json(nullptr));
}

// The numeric values are Red 0, Amber 1 and Green 2. The describe functions answer with these
// numbers, so the order here must match the order of the texts in EnumNames.
enum class Light { Red, Amber, Green };

// The member types decide what a call must contain: the std::optional members may be absent or
// null, while street, light and extra are required.
struct LightArgs {
    std::string street;
    Light light = Light::Red;
    std::optional<Light> next;
    std::optional<std::uint64_t> seconds;
    JsonObject extra;
};

}  // namespace
}  // namespace qb::dispatch

// A specialization has to be declared in a namespace enclosing the template, which is why
// qb::dispatch is closed above and opened again below. It also has to come before the bindings
// that first use the names.
template <>
struct qb::support::EnumNames<qb::dispatch::Light> {
    // The position of a text is the value of its enumerator: "green" is at index 2, so it reads as
    // Light::Green.
    static constexpr std::array<std::string_view, 3> names{"red", "amber", "green"};
};

namespace qb::dispatch {
namespace {

Answered<json> describe_light(CommandContext&, const LightArgs& args) {
    // Enumerators are answered as numbers, so the tests can see that a text was really converted
    // and not just passed through.
    json out{{"street", args.street}, {"light", static_cast<int>(args.light)}, {"extra", args.extra.value}};
    out["next"] = args.next ? json(static_cast<int>(*args.next)) : json();
    out["seconds"] = args.seconds ? json(*args.seconds) : json();
    return out;
}

TEST_F(DispatchTest, a_bound_record_is_filled_from_its_keys_and_a_choice_outside_its_names_is_refused) {
    bool ran = false;
    // Each arg() ties a key of the call to the member it fills, and bind_args builds both the
    // parameter list and the handler from them.
    auto entry = bind_args("light", RunOn::Task, describe_light, arg("street", &LightArgs::street),
                           arg("light", &LightArgs::light), arg("next", &LightArgs::next),
                           arg("seconds", &LightArgs::seconds), arg("extra", &LightArgs::extra));
    auto body = entry.handler;
    // The flag is set before the bound handler is entered, so a false value shows that the refusal
    // came before the whole handler and not just before describe_light. A plain bool is enough: it
    // is written before the reply is recorded and read after wait() returns, and both take the
    // reply's mutex.
    entry.handler = [&ran, body](CommandContext& c) {
        ran = true;
        return body(c);
    };
    Dispatcher dispatcher(app_state, finish, {entry}, 2);

    auto full = call(
        dispatcher, "light",
        json{{"street", "Mill Lane"}, {"light", "green"}, {"next", "amber"}, {"seconds", 30}, {"extra", {{"a", 1}}}});
    EXPECT_EQ(full.ok,
              (json{{"street", "Mill Lane"}, {"light", 2}, {"next", 1}, {"seconds", 30}, {"extra", {{"a", 1}}}}))
        << full.err.value_or("");
    // The two optionals are left unset in different ways: next is null and seconds is absent. Both
    // must come back as null.
    auto bare = call(dispatcher, "light",
                     json{{"street", "x"}, {"light", "red"}, {"next", nullptr}, {"extra", json::object()}});
    EXPECT_EQ(bare.ok,
              (json{{"street", "x"}, {"light", 0}, {"next", nullptr}, {"seconds", nullptr}, {"extra", json::object()}}))
        << bare.err.value_or("");
    // The two good calls above have set the flag, so it is cleared before the calls that must be
    // refused.
    ran = false;

    // Names are whole and exact; a refused one stops the call before the body.
    struct Case {
        json args;
        std::string err;
    };
    // An optional choice may be left out, but once given it is held to the same names, as "blue"
    // shows. The number 2 is refused although Green has that value: a choice is read from its text
    // only, and the numbers appear just in this test's answers.
    const Case cases[] = {
        {{{"street", "x"}, {"light", "Green"}, {"extra", json::object()}},
         "invalid args `light` for command `light`: invalid value: string \"Green\", expected one of \"red\", "
         "\"amber\", \"green\""},
        {{{"street", "x"}, {"light", ""}, {"extra", json::object()}},
         "invalid args `light` for command `light`: invalid value: string \"\", expected one of \"red\", "
         "\"amber\", \"green\""},
        {{{"street", "x"}, {"light", "red"}, {"next", "blue"}, {"extra", json::object()}},
         "invalid args `next` for command `light`: invalid value: string \"blue\", expected one of \"red\", "
         "\"amber\", \"green\""},
        {{{"street", "x"}, {"light", 2}, {"extra", json::object()}},
         "invalid args `light` for command `light`: invalid type: integer `2`, expected a string"},
        {{{"street", "x"}, {"light", "red"}, {"extra", json::array()}},
         "invalid args `extra` for command `light`: invalid type: sequence, expected a map"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(dispatcher, "light", c.args).err, c.err) << c.args.dump();
    }
    EXPECT_FALSE(ran);
}

// Two layers of absence meet here. The outer optional is empty when no colour was sent; inside the
// choice, known is empty when a text was sent that matches no enumerator.
struct PaintArgs {
    std::optional<OpenChoice<Light>> colour;
};

Answered<json> describe_paint(CommandContext&, const PaintArgs& args) {
    // This has to come first, since the lines below dereference the optional.
    if (!args.colour) return json(nullptr);
    return json{{"known", args.colour->known ? json(static_cast<int>(*args.colour->known)) : json()},
                {"text", args.colour->text}};
}

TEST_F(DispatchTest, an_open_choice_names_the_enum_it_matches_and_keeps_any_other_text_as_given) {
    const auto entry = bind_args("paint", RunOn::Task, describe_paint, arg("colour", &PaintArgs::colour));
    // The page is typed to the enum's texts; the command takes any text.
    ASSERT_EQ(entry.params.size(), 1u);
    // The page type lists the same texts, in the same order, as EnumNames gives for Light.
    EXPECT_EQ(page_type_of(entry.params[0]), "\"red\" | \"amber\" | \"green\"");
    Dispatcher dispatcher(app_state, finish, {entry}, 2);
    EXPECT_EQ(call(dispatcher, "paint", json{{"colour", "amber"}}).ok, (json{{"known", 1}, {"text", "amber"}}));
    // Matching is exact here too, so "Amber" is not Light::Amber. Where a plain Light member would
    // refuse the call, the open choice leaves known empty and hands the text on unchanged.
    EXPECT_EQ(call(dispatcher, "paint", json{{"colour", "Amber"}}).ok, (json{{"known", nullptr}, {"text", "Amber"}}));
    EXPECT_EQ(call(dispatcher, "paint", json{{"colour", nullptr}}).ok, json(nullptr));
    // Open means any text, not any type: a number is still refused before the body.
    EXPECT_EQ(call(dispatcher, "paint", json{{"colour", 3}}).err,
              "invalid args `colour` for command `paint`: invalid type: integer `3`, expected a string");
}

TEST_F(DispatchTest, a_channel_argument_must_name_a_channel) {
    Dispatcher dispatcher(app_state, finish, commands::command_table(), 2);
    // The bare number 3 is not accepted as a channel id; the id has to be wrapped in an object
    // under __channel. The other two arguments are well formed, so the error can only be about
    // onProgress.
    auto answer =
        call(dispatcher, "convert_subtitle_to_text", json{{"path", "a"}, {"trackIndex", 0}, {"onProgress", 3}});
    EXPECT_EQ(answer.err,
              "invalid args `onProgress` for command `convert_subtitle_to_text`: invalid type: integer "
              "`3`, expected a channel {\"__channel\": id}");
}

TEST_F(DispatchTest, inline_commands_answer_on_the_calling_thread_before_dispatch_returns_while_tasks_overlap) {
    // Two task calls that can only finish together: each waits at a barrier
    // for the other, so they must run at the same time.
    std::barrier meeting(2);
    CommandEntry together{"together", RunOn::Task, {}, [&meeting](CommandContext&) -> CommandResult {
                              // If the dispatcher ran its tasks one after the other, the first
                              // would stay here waiting for a partner that never starts, and
                              // neither reply would be answered.
                              meeting.arrive_and_wait();
                              return json("met");
                          }};
    CommandEntry inline_cmd{
        "inline", RunOn::CallingThread, {}, [](CommandContext&) -> CommandResult { return json("here"); }};
    Dispatcher dispatcher(app_state, finish, {together, inline_cmd}, 4);

    auto first = std::make_shared<RecordingReply>();
    auto second = std::make_shared<RecordingReply>();
    ASSERT_TRUE(dispatcher.dispatch_command({"together", json::object(), first}));
    ASSERT_TRUE(dispatcher.dispatch_command({"together", json::object(), second}));

    auto inline_reply = std::make_shared<RecordingReply>();
    // Sent after both tasks, so it also shows that earlier task calls do not hold an inline
    // command back.
    ASSERT_TRUE(dispatcher.dispatch_command({"inline", json::object(), inline_reply}));
    // Answered before dispatch_command returned, on this very thread.
    ASSERT_EQ(inline_reply->answer_count(), 1u);
    EXPECT_EQ(inline_reply->wait()->thread, std::this_thread::get_id());

    auto a = first->wait();
    auto b = second->wait();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->ok, json("met"));
    EXPECT_EQ(b->ok, json("met"));
    EXPECT_NE(a->thread, std::this_thread::get_id());
    // Both bodies were inside the barrier at the same moment, so one thread cannot have run the
    // two of them.
    EXPECT_NE(a->thread, b->thread);
}

TEST_F(DispatchTest, calls_of_one_task_command_finish_in_their_own_order_not_the_order_sent) {
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool open = false;
    CommandEntry wait_for_gate{"slow", RunOn::Task, {{"path", ArgKind::Text}}, [&](CommandContext& c) -> CommandResult {
                                   // Only the call with the path "first" waits for the gate; any
                                   // other path answers straight away. One command can thus be
                                   // slow and fast in the same test.
                                   if (c.args.text("path") == "first") {
                                       std::unique_lock lock(gate_mutex);
                                       gate.wait(lock, [&] { return open; });
                                   }
                                   return json(c.args.text("path"));
                               }};
    Dispatcher dispatcher(app_state, finish, {wait_for_gate}, 4);
    auto first = std::make_shared<RecordingReply>();
    auto second = std::make_shared<RecordingReply>();
    dispatcher.handle_call({"slow", json{{"path", "first"}}, first});
    dispatcher.handle_call({"slow", json{{"path", "second"}}, second});
    // The second answer arrives while the first call is held at the gate, so the count of zero
    // below does not depend on timing: the first cannot answer until open is set.
    EXPECT_EQ(second->wait()->ok, json("second"));
    EXPECT_EQ(first->answer_count(), 0u);
    {
        // The flag is changed under the mutex the waiting call uses, so the change cannot slip in
        // between its check of open and its going to sleep, which would lose the notification.
        std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate.notify_all();
    EXPECT_EQ(first->wait()->ok, json("first"));
}

TEST_F(DispatchTest, a_command_that_throws_answers_its_text_logs_an_error_and_leaves_its_part_unlocked_and_unchanged) {
    // Starts from an empty log, so the lines found at the end were written by this test.
    test::clear_log();
    // The guard is a temporary and is released at the end of this statement. Kept in a variable,
    // it would still be held when the command below needs the cache.
    app_state.poster_cache.lock()->emplace("kept", "data:old");
    CommandEntry throws{"throws", RunOn::Task, {}, [](CommandContext& c) -> CommandResult {
                            // This guard is still held when the exception passes through, so only
                            // stack unwinding can release it. The theme is written directly
                            // through it; the test checks that the settings can be read
                            // afterwards, not what the theme then holds.
                            auto held = c.state.settings.lock();
                            held->theme = "half-changed in place";
                            // One existing key is changed and one is added before the throw, so a
                            // partial commit would show either as a new value or as a second
                            // entry.
                            c.state.poster_cache.update([](auto& cache) {
                                cache["kept"] = "data:new";
                                cache["added"] = "data:added";
                                throw std::runtime_error("the poster could not be decoded");
                            });
                            return json(nullptr);
                        }};
    // An int carries no what() text, so the answer falls back on the command's name. Running on
    // the calling thread, it also covers the inline path, where an escaping exception would land
    // in the caller.
    CommandEntry strange{"strange", RunOn::CallingThread, {}, [](CommandContext&) -> CommandResult { throw 42; }};
    Dispatcher dispatcher(app_state, finish, {throws, strange}, 2);

    EXPECT_EQ(call(dispatcher, "throws").err, "the poster could not be decoded");
    EXPECT_EQ(call(dispatcher, "strange").err, "strange failed with an unexpected error");

    // The locks are free again (try_lock from another thread would block otherwise).
    auto settings_free = std::async(std::launch::async, [&] { return app_state.settings.snapshot().theme; });
    ASSERT_EQ(settings_free.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // update() committed nothing of the throwing change.
    auto cache = app_state.poster_cache.snapshot();
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache["kept"], "data:old");

    auto lines = test::log_messages();
    // log_messages() drops the time and keeps the level in front, so these are exact matches on
    // whole lines. The caller gets the bare text, while the log also names the command that
    // failed.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR command throws failed: the poster could not be decoded"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR command strange failed with an unexpected error"),
              lines.end());
}

TEST_F(DispatchTest, a_command_declaring_a_bytes_answer_replies_with_bytes) {
    CommandEntry png{"png", RunOn::Task, {}, [](CommandContext&) -> CommandResult {
                         return CommandReply(shell::Bytes{0x89, 'P', 'N', 'G'});
                     }};
    Dispatcher dispatcher(app_state, finish, {png}, 2);
    auto answer = call(dispatcher, "png");
    // Only ok_bytes() fills this field, so a value here shows that the answer was not sent as
    // JSON.
    ASSERT_TRUE(answer.bytes);
    EXPECT_EQ(*answer.bytes, (shell::Bytes{0x89, 'P', 'N', 'G'}));
}

TEST_F(DispatchTest, reading_an_undeclared_argument_is_reported_as_a_failure_not_a_crash) {
    CommandEntry wrong{"wrong", RunOn::Task, {{"path", ArgKind::Text}}, [](CommandContext& c) -> CommandResult {
                           // Asks for paths where only path is declared. The call itself is well
                           // formed, so argument reading succeeds and the failure arises inside
                           // the body; its text therefore lacks the "invalid args" opening that
                           // marks a bad call from the page.
                           return json(c.args.text("paths"));
                       }};
    Dispatcher dispatcher(app_state, finish, {wrong}, 2);
    EXPECT_EQ(call(dispatcher, "wrong", json{{"path", "a"}}).err, "argument `paths` is not declared for this command");
}

}  // namespace
}  // namespace qb::dispatch
