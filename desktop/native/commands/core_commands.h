#pragma once
// Commands about the program itself.

#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {

// The version of the core library, "0.1.0" (not the application's 1.0.1).
inline constexpr const char* core_library_version = "0.1.0";

dispatch::Answered<std::string> core_version(dispatch::CommandContext& context);

}  // namespace qb::commands
