/*
 * Tests who may call what: build_page_grant() supplies the table of allowed operations and
 * decide_call() sets a name and a CallSource against it. An allowed call yields a route, either
 * PlatformOperation for names with the platform prefix or ProgramCommand for the rest, and a
 * refused one yields an error text. The cases vary one thing at a time: the name, the window
 * label, the web view label, or whether the content is the program's own. Label matching with
 * wildcards is tested last, by itself.
 */
#include "desktop/native/config/page_grant.h"

#include <gtest/gtest.h>

namespace qb::config {
namespace {

// The caller that the built grant is meant for. Tests that need another window or foreign content
// make their own CallSource.
const CallSource own_page{.window_label = "main", .webview_label = "main", .own_content = true};

TEST(PageGrant, the_grant_holds_99_operations_each_with_one_entry_for_window_main) {
    PageGrant grant = build_page_grant();
    EXPECT_EQ(grant.granted.size(), 99u);
    EXPECT_TRUE(grant.denied.empty());
    for (const auto& [name, entries] : grant.granted) {
        // Fatal, because entries[0] is read next and an empty list would have no such element.
        ASSERT_EQ(entries.size(), 1u) << name;
        EXPECT_EQ(entries[0].operation, name);
        EXPECT_EQ(entries[0].window_labels, std::vector<std::string>{"main"}) << name;
        // With no web view labels, an entry can admit a call by its window label alone.
        EXPECT_TRUE(entries[0].webview_labels.empty()) << name;
        EXPECT_TRUE(entries[0].own_content_only) << name;
        EXPECT_TRUE(name.starts_with(platform_operation_prefix)) << name;
    }
}

struct Decision {
    const char* name;
    bool passes;
};

TEST(PageGrant, calls_from_our_page_in_window_main_are_decided_by_the_grant) {
    // Names must match exactly: the bare prefix, a trailing space and different capitals are all
    // refused. Granting updater.download_and_install does not grant updater.download or
    // updater.install, as each operation needs its own entry.
    const Decision cases[] = {
        // the ten operations the page uses
        {"shell:dialog.open", true},
        {"shell:dialog.save", true},
        {"shell:event.listen", true},
        {"shell:event.unlisten", true},
        {"shell:window.destroy", true},
        {"shell:app.version", true},
        {"shell:opener.reveal_item_in_dir", true},
        {"shell:process.restart", true},
        {"shell:updater.check", true},
        {"shell:updater.download_and_install", true},
        // granted although the page never emits or maximises
        {"shell:event.emit", true},
        {"shell:window.toggle_maximize", true},
        // never granted
        {"shell:notification.notify", false},
        {"shell:notification.request_permission", false},
        {"shell:dialog.message", false},
        {"shell:dialog.ask", false},
        {"shell:updater.download", false},
        {"shell:updater.install", false},
        {"shell:process.exit", false},
        {"shell:opener.open_url", false},
        {"shell:opener.open_path", false},
        {"shell:window.close", false},
        {"shell:window.minimize", false},
        {"shell:window.maximize", false},
        {"shell:window.set_title", false},
        {"shell:window.set_size", false},
        {"shell:webview.create", false},
        {"shell:webview.print", false},
        {"shell:fs.read_file", false},
        {"shell:", false},
        {"shell:dialog.open ", false},
        {"shell:Dialog.Open", false},
    };
    PageGrant grant = build_page_grant();
    for (const Decision& c : cases) {
        auto decision = decide_call(grant, c.name, own_page);
        if (c.passes) {
            // The comparison also fails when the decision holds an error, so no separate
            // has_value() check is needed.
            EXPECT_EQ(decision, CallRoute::PlatformOperation) << c.name;
        } else {
            ASSERT_FALSE(decision.has_value()) << c.name;
            // The refusal repeats the name as it was given, including the trailing space in
            // "shell:dialog.open ".
            EXPECT_EQ(decision.error(), "Command " + std::string(c.name) + " not allowed by ACL");
        }
    }
}

TEST(PageGrant, program_commands_from_our_page_pass_without_lookup_whatever_the_window) {
    PageGrant grant = build_page_grant();
    for (std::string_view window : {"main", "other", ""}) {
        // With own_content true the labels play no part for program commands, and even an empty
        // one passes.
        CallSource source{.window_label = window, .webview_label = window, .own_content = true};
        // Unknown and wrongly cased names too: the dispatcher answers them
        // with "not found", never with the grant's refusal.
        for (const char* name : {"core_version", "get_settings", "Scan_Files", "scan_files2", "no_such_command"}) {
            EXPECT_EQ(decide_call(grant, name, source), CallRoute::ProgramCommand) << name << " in " << window;
        }
    }
}

TEST(PageGrant, our_page_in_a_window_other_than_main_can_call_no_platform_operation) {
    PageGrant grant = build_page_grant();
    // "Main" and "main2" are near misses: the label is compared with its case and over its full
    // length.
    for (std::string_view window : {"other", "Main", "main2", ""}) {
        CallSource source{.window_label = window, .webview_label = window, .own_content = true};
        EXPECT_EQ(decide_call(grant, "shell:dialog.open", source).error(),
                  "Command shell:dialog.open not allowed by ACL")
            << window;
    }
}

TEST(PageGrant, foreign_content_in_window_main_can_call_nothing) {
    PageGrant grant = build_page_grant();
    // Differs from own_page in own_content alone, so the refusals below can come from nothing
    // else.
    CallSource foreign{.window_label = "main", .webview_label = "main", .own_content = false};
    // Includes a program command, which passes without lookup for our own page but is refused here
    // like the platform operations.
    for (const char* name : {"core_version", "shell:dialog.open", "shell:app.version", "shell:event.listen"}) {
        auto decision = decide_call(grant, name, foreign);
        ASSERT_FALSE(decision.has_value()) << name;
        EXPECT_EQ(decision.error(), "Command " + std::string(name) + " not allowed by ACL");
    }
}

TEST(PageGrant, a_deny_entry_refuses_before_the_grant_is_searched) {
    PageGrant grant = build_page_grant();
    // The granted entry for the same operation stays in place, and "m*" matches "main", so both
    // lists apply to this call and the deny list wins.
    grant.denied["shell:dialog.open"].push_back({.operation = "shell:dialog.open", .window_labels = {"m*"}});
    EXPECT_FALSE(decide_call(grant, "shell:dialog.open", own_page).has_value());
    // A deny entry touches its own operation and leaves the neighbouring one granted.
    EXPECT_EQ(decide_call(grant, "shell:dialog.save", own_page), CallRoute::PlatformOperation);
}

TEST(PageGrant, a_web_view_label_pattern_admits_a_call_from_any_window) {
    PageGrant grant;
    grant.granted["shell:app.version"].push_back(
        {.operation = "shell:app.version", .window_labels = {"main"}, .webview_labels = {"preview-*"}});
    // The window label "other" fails against {"main"}, but "preview-2" matches "preview-*". One
    // matching list is enough; the two are not both required.
    CallSource source{.window_label = "other", .webview_label = "preview-2", .own_content = true};
    EXPECT_EQ(decide_call(grant, "shell:app.version", source), CallRoute::PlatformOperation);
    // Now neither label matches, which shows that the web view label alone had admitted the call.
    source.webview_label = "editor";
    EXPECT_FALSE(decide_call(grant, "shell:app.version", source).has_value());
}

TEST(PageGrant, label_patterns_match_with_star_and_question_mark) {
    struct Case {
        const char* pattern;
        const char* label;
        bool matches;
    };
    // A star stands for any run of characters, including none, and a question mark for exactly
    // one, so "?ain" refuses "ain". The pattern must cover the whole label: "m*n" fails on "mainx"
    // because of the x left over, and "a*b*c" fails on "aXbY" for want of a final c.
    const Case cases[] = {
        {"main", "main", true},   {"main", "mains", false}, {"main", "", false},    {"", "", true},
        {"*", "", true},          {"*", "any", true},       {"m*", "main", true},   {"m*n", "main", true},
        {"m*n", "mainx", false},  {"?ain", "main", true},   {"?ain", "ain", false}, {"*a*", "main", true},
        {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false}, {"**", "x", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " ~ " << c.label;
    }
}

}  // namespace
}  // namespace qb::config
