// Calls a hostile page or a broken front end could send, through the real
// bridge to the real command table: every one is answered with its error
// quickly, nothing runs, and the bridge keeps answering other connections.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/support/json_describe.h"
#include "desktop/native/commands/command_table.h"
#include "desktop/native/shell/bridge_protocol.h"
#include "tests/commands/command_bridge.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;
using dispatch::ArgKind;
using namespace std::chrono_literals;
using nlohmann::json;

// How long one refused call may take to be answered once it is sent. The
// refusals need no tool and no lock; the margin is for a loaded machine.
constexpr auto answer_bound = 2s;

// Keys whose texts are paths, held to the system's path length.
const std::set<std::string> path_keys = {"path",         "paths",   "subtitlePath",        "folder",
                                         "outputFolder", "targets", "moviesLibraryFolder", "tvLibraryFolder",
                                         "newOrder"};

bool is_text(ArgKind kind) { return kind == ArgKind::Text || kind == ArgKind::OptionalText; }

// An argument that passes every check, for the arguments read before the
// one under test.
json harmless(const dispatch::Param& param) {
    switch (param.kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText: return "/nonexistent/quillbarrow-test";
    case ArgKind::SignedInteger:
    case ArgKind::UnsignedInteger:
    case ArgKind::OptionalUnsignedInteger: return 0;
    case ArgKind::Boolean:
    case ArgKind::OptionalBoolean: return false;
    case ArgKind::TextList: return json::array({"/nonexistent/quillbarrow-test"});
    case ArgKind::JsonValue:
    case ArgKind::OptionalJsonValue: return nullptr;
    case ArgKind::JsonObject: return json::object();
    case ArgKind::Channel: return json{{"__channel", 1}};
    case ArgKind::Choice:
    case ArgKind::OptionalChoice: return std::string(param.choices.names.front());
    }
    return nullptr;
}

// One hostile frame and the answer it must get.
struct Hostile {
    std::string name;
    std::string frame;  // sent as it is, as a text frame
    std::uint32_t id;
    std::string expected;  // the whole error text, or its start
    bool whole_text = true;
};

std::string prefix(std::string_view command, std::string_view key) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

// The frame of a call whose arguments before `key` are harmless and whose
// `key` has the given JSON text (written raw, so it may be anything).
std::string frame_with(std::uint32_t id, const dispatch::CommandEntry& entry, std::string_view key,
                       std::string_view raw_value) {
    json before = json::object();
    for (const auto& param : entry.params) {
        if (param.key == key) break;
        before[std::string(param.key)] = harmless(param);
    }
    std::string args = before.dump();
    args.pop_back();  // the closing brace
    if (args.size() > 1) args += ",";
    args += json(std::string(key)).dump() + ":" + std::string(raw_value) + "}";
    return R"({"id":)" + std::to_string(id) + R"(,"cmd":)" + json(std::string(entry.name)).dump() + R"(,"args":)" +
           args + "}";
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Every text, list and JSON argument of every command, each in the forms a
// hostile page would try.
std::vector<Hostile> argument_cases() {
    std::vector<Hostile> cases;
    std::uint32_t id = 100000;
    for (const auto& entry : commands::command_table()) {
        const std::string command(entry.name);
        for (const auto& param : entry.params) {
            const std::string key(param.key);
            const std::string p = prefix(command, key);
            const bool path = path_keys.contains(key);
            const std::string limit = path ? "4096" : "65536";
            auto add = [&](std::string what, std::string_view raw, std::string expected, bool whole = true) {
                cases.push_back({command + " " + key + ": " + what, frame_with(id, entry, key, raw), id,
                                 std::move(expected), whole});
                ++id;
            };
            if (is_text(param.kind)) {
                add("NUL", R"("film\u0000.mkv")", p + "the text contains a NUL character");
                add("lone surrogate", R"("film\ud800.mkv")", p + "the call is not valid JSON", false);
                add("surrogates reversed", R"("\udc00\ud800")", p + "the call is not valid JSON", false);
                add("long text", json(std::string(path ? 5000 : 70000, 'x')).dump(),
                    p + "the text is longer than " + limit + " bytes");
                add("deep nesting instead of a text", nested(200'000),
                    p + "the value is nested more than 32 levels deep");
            } else if (param.kind == ArgKind::Choice || param.kind == ArgKind::OptionalChoice) {
                // Bounded as a text first; a name not among the choices is
                // refused in the command's own words where it has them.
                const std::string name(param.choices.names.front());
                add("NUL after a choice", json(name + '\0').dump(), p + "the text contains a NUL character");
                add("long choice", json(name + std::string(70000, 'x')).dump(),
                    p + "the text is longer than 65536 bytes");
                add("a choice with a mark before it", json("!" + name).dump(),
                    param.choices.refusal != nullptr ? param.choices.refusal("!" + name)
                                                     : p + "invalid value: string \"!" + name + "\", expected one of ",
                    param.choices.refusal != nullptr);
                add("deep nesting instead of a choice", nested(200'000),
                    p + "the value is nested more than 32 levels deep");
            } else if (param.kind == ArgKind::TextList) {
                add("NUL in an item", R"(["/a","/b\u0000"])", p + "item 2 of the list contains a NUL character");
                add("lone surrogate in an item", R"(["/a\ud800"])", p + "the call is not valid JSON", false);
                add("long item", json::array({"/a", std::string(5000, 'x')}).dump(),
                    p + "item 2 of the list is longer than 4096 bytes");
                json many = json::array();
                for (int i = 0; i < 100'000; ++i) many.push_back("/" + std::to_string(i));
                add("100000 items", many.dump(), p + "the list has more than 20000 items");
                add("deep nesting instead of a list", nested(200'000),
                    p + "the value is nested more than 32 levels deep");
            } else if (param.kind == ArgKind::JsonValue || param.kind == ArgKind::OptionalJsonValue ||
                       param.kind == ArgKind::JsonObject) {
                const std::string deep =
                    param.kind == ArgKind::JsonObject ? "{\"a\":" + nested(200'000) + "}" : nested(200'000);
                add("nested 200000 deep", deep, p + "the value is nested more than 32 levels deep");
                add("nested 33 deep", param.kind == ArgKind::JsonObject ? "{\"a\":" + nested(32) + "}" : nested(33),
                    p + "the value is nested more than 32 levels deep");
                add("NUL in a text inside", R"({"a":["x\u0000"]})", p + "a text in the value contains a NUL character");
                add("long text inside", json{{"a", std::string(70000, 'y')}}.dump(),
                    p + "a text in the value is longer than 65536 bytes");
                add("NUL in a key inside", R"({"a\u0000":1})", p + "a key in the value contains a NUL character");
            }
        }
    }
    return cases;
}

class HostileCalls : public CommandBridge {
protected:
    // Sends every frame at once, then checks that another connection is
    // answered at once, then that every frame got its answer.
    void expect_refused(const std::vector<Hostile>& cases) {
        for (const auto& c : cases) m_client->send_text(c.frame);

        auto second = BridgeClient::connect({.port = m_server->port(), .token = m_server->token()});
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ((*second)->call("core_version").ok, json("0.1.0"));

        for (const auto& c : cases) {
            const auto answer = m_client->wait_answer(c.id, answer_bound);
            ASSERT_TRUE(answer.err) << c.name << " was not refused";
            if (c.whole_text) {
                EXPECT_EQ(*answer.err, c.expected) << c.name;
            } else {
                EXPECT_TRUE(answer.err->starts_with(c.expected)) << c.name << ": " << *answer.err;
            }
        }
        // Still serving, on both connections.
        EXPECT_EQ(m_client->call("core_version").ok, json("0.1.0"));
        EXPECT_EQ((*second)->call("core_version").ok, json("0.1.0"));
    }
};

TEST_F(HostileCalls, every_argument_of_every_command_refuses_nul_bad_utf8_huge_and_deep_values) {
    const auto cases = argument_cases();
    // Paths, lists and JSON values of every area are all among them.
    ASSERT_GT(cases.size(), 300u);
    // A few at a time keeps the burst within what one connection buffers.
    for (std::size_t start = 0; start < cases.size(); start += 40) {
        const std::size_t end = std::min(cases.size(), start + 40);
        ASSERT_NO_FATAL_FAILURE(expect_refused(
            {cases.begin() + static_cast<std::ptrdiff_t>(start), cases.begin() + static_cast<std::ptrdiff_t>(end)}));
    }
    EXPECT_TRUE(m_state.files.lock()->empty()) << "no refused call may reach its command";
}

TEST_F(HostileCalls, frames_that_cannot_be_read_are_answered_when_their_id_shows) {
    const std::string over(shell::max_call_frame_bytes, 'x');
    std::vector<Hostile> cases = {
        {"a lone surrogate in the command name", R"({"id":1,"cmd":"core_\ud800","args":{}})", 1,
         "the call is not valid JSON (at byte ", false},
        {"broken JSON after the id", R"({"id":2,"cmd":"core_version","args":{)", 2, "the call is not valid JSON",
         false},
        {"a frame nested 200000 deep outside the arguments",
         R"({"id":3,"cmd":"core_version","extra":)" + nested(200'000) + "}", 3,
         "the call is nested more than 34 levels deep"},
        {"a frame over the size limit", R"({"id":4,"cmd":"update_track_field","args":{"value":")" + over + "\"}}", 4,
         "the call is larger than 8 MiB"},
        {"a command name that is not a text", R"({"id":5,"cmd":7})", 5, "the call has no command name"},
        {"duplicate ids: the last one counts", R"({"id":99,"id":6,"cmd":"core_\ud800"})", 6,
         "the call is not valid JSON", false},
    };
    ASSERT_NO_FATAL_FAILURE(expect_refused(cases));

    // A binary frame is no call, but its id is answered too.
    m_client->send_binary(R"({"id":7,"cmd":"core_version","args":{}})");
    EXPECT_EQ(m_client->wait_answer(7, answer_bound).err, "a call must be sent as a text frame");
    // Bytes that are not UTF-8 in a text frame end that connection (the
    // WebSocket rules say so); the bridge serves the others.
    m_client->send_text("{\"id\":8,\"cmd\":\"core_version\",\"args\":{\"x\":\"\xFF\"}}");
    auto other = BridgeClient::connect({.port = m_server->port(), .token = m_server->token()});
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ((*other)->call("core_version").ok, json("0.1.0"));
}

TEST_F(HostileCalls, lists_where_a_repeat_means_nothing_refuse_one_and_a_walk_takes_only_full_paths) {
    std::vector<Hostile> cases = {
        {"a target named twice",
         R"({"id":1,"cmd":"copy_track_choices","args":{"path":"/a","targets":["/b","/c","/b"]}})", 1,
         R"(invalid args `targets` for command `copy_track_choices`: the list names "/b" more than once)"},
        {"a queue order naming a file twice", R"({"id":2,"cmd":"reorder_queue","args":{"newOrder":["/b","/b"]}})", 2,
         R"(invalid args `newOrder` for command `reorder_queue`: the list names "/b" more than once)"},
        {"a scan of the folder above", R"({"id":3,"cmd":"scan_files","args":{"paths":[".."]}})", 3,
         R"(invalid args `paths` for command `scan_files`: ".." is not a full path)"},
        {"a scan of a relative file", R"({"id":4,"cmd":"scan_files","args":{"paths":["/a.mkv","film.mkv"]}})", 4,
         R"(invalid args `paths` for command `scan_files`: "film.mkv" is not a full path)"},
        {"a health check of the folder above", R"({"id":5,"cmd":"run_health_check","args":{"folder":".."}})", 5,
         R"(invalid args `folder` for command `run_health_check`: ".." is not a full path)"},
        {"a health check of a relative folder", R"({"id":6,"cmd":"run_health_check","args":{"folder":"Films"}})", 6,
         R"(invalid args `folder` for command `run_health_check`: "Films" is not a full path)"},
        {"a health check of no folder", R"({"id":7,"cmd":"run_health_check","args":{"folder":""}})", 7,
         R"(invalid args `folder` for command `run_health_check`: "" is not a full path)"},
    };
    ASSERT_NO_FATAL_FAILURE(expect_refused(cases));
    // A repeat that changes nothing is still fine where it can do no harm.
    EXPECT_EQ(call("clear_files", {{"paths", {"/a", "/a"}}}).ok, json(nullptr));
    // The most targets a call may name, all distinct, is answered at once.
    json targets = json::array();
    for (int i = 0; i < 20'000; ++i) targets.push_back("/films/" + std::to_string(i) + ".mkv");
    const auto id = m_client->send_call("copy_track_choices", {{"path", "/films/source.mkv"}, {"targets", targets}});
    EXPECT_EQ(m_client->wait_answer(id, answer_bound).err, "this file is still being read");
}

// A pipe nobody writes to, an endless device, a folder, and a text file
// larger than any subtitle: each refused at once, and many at a time do not
// take the task pool away from other calls.
TEST_F(HostileCalls, a_subtitle_that_is_no_plain_file_or_too_large_is_refused_without_being_read) {
    TempDir dir;
    const auto fifo = dir / "Film.eng.srt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folder = dir / "Folder.srt";
    fs::create_directory(folder);
    const auto huge = dir / "Huge.srt";
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Sparse: 64 MiB and one byte, without writing them.
        ASSERT_EQ(::ftruncate(fd, (64 << 20) + 1), 0);
        ::close(fd);
    }
    const std::string video = "/nonexistent/Film.mkv";
    auto attach = [&](std::uint32_t id, const std::string& subtitle) {
        return json{
            {"id", id}, {"cmd", "add_external_subtitle_file"}, {"args", {{"path", video}, {"subtitlePath", subtitle}}}}
            .dump();
    };
    std::vector<Hostile> cases = {
        {"/dev/zero", attach(1, "/dev/zero"), 1, "not a regular file: /dev/zero"},
        {"a folder", attach(2, folder.string()), 2, "no such file: " + folder.string()},
        {"a larger text file than any subtitle", attach(3, huge.string()), 3,
         "Huge.srt is larger than 64 MiB \u2014 too large for a text subtitle, so it was not attached."},
    };
    // More than the task pool has threads.
    for (std::uint32_t id = 10; id < 30; ++id) {
        cases.push_back(
            {"a pipe nobody writes to", attach(id, fifo.string()), id, "not a regular file: " + fifo.string()});
    }
    ASSERT_NO_FATAL_FAILURE(expect_refused(cases));
}

}  // namespace
}  // namespace qb::test
