#pragma once
// Commands about the program itself.

#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {

// The version of the core library, "0.1.0" (not the application's 1.0.1).
inline constexpr const char* core_library_version = "0.1.0";

dispatch::Answered<std::string> core_version(dispatch::CommandContext& context);

// What the start-up has to tell the user (the files of interrupted edits it
// left as they are or could not put back yet), a sentence each; the page
// shows them once it has loaded.
dispatch::Answered<std::vector<std::string>> get_startup_notices(dispatch::CommandContext& context);

}  // namespace qb::commands
