/*
 * Answers with the library version constant and with the notices kept in the application state,
 * taking no lock.
 */
#include "desktop/native/commands/core_commands.h"

namespace qb::commands {

dispatch::Answered<std::string> core_version(dispatch::CommandContext&) { return core_library_version; }

dispatch::Answered<std::vector<std::string>> get_startup_notices(dispatch::CommandContext& context) {
    return context.state.startup_notices;
}

}  // namespace qb::commands
