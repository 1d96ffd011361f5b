#pragma once
// Which of the shell's platform operations the page may call. The page's
// calls come in two kinds: the program's own commands (bare names, passed
// to the dispatcher) and platform operations, named "shell:<family>.<op>".
// Every call is decided here before anything runs.

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qb::config {

inline constexpr std::string_view platform_operation_prefix = "shell:";

// One granted operation: who may call it.
struct GrantEntry {
    // The full name, e.g. "shell:dialog.open".
    std::string operation;
    // Patterns for the calling window's label; "*" and "?" are wildcards.
    std::vector<std::string> window_labels;
    std::vector<std::string> webview_labels;
    // Only the page the application serves itself; never foreign content.
    bool own_content_only = true;
};

struct PageGrant {
    // By full name, ordered by it.
    std::map<std::string, std::vector<GrantEntry>, std::less<>> granted;
    std::map<std::string, std::vector<GrantEntry>, std::less<>> denied;
};

// The grant built into the application: the shell's default sets of its
// core families and seven operations granted one by one, all to window "main".
PageGrant build_page_grant();

// Who is calling.
struct CallSource {
    std::string_view window_label;
    std::string_view webview_label;
    // The page came from our own origin out of the embedded assets.
    bool own_content = false;
};

enum class CallRoute { ProgramCommand, PlatformOperation };

// Decides a call by its full name: where it goes, or the refusal text
// "Command {name} not allowed by ACL".
std::expected<CallRoute, std::string> decide_call(const PageGrant& grant, std::string_view name,
                                                  const CallSource& source);

// True when `label` matches `pattern`, where "*" stands for any run of
// characters and "?" for one.
bool label_matches(std::string_view pattern, std::string_view label);

std::string not_allowed_text(std::string_view name);
std::string not_found_text(std::string_view name);

}  // namespace qb::config
