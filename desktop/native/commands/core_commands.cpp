#include "desktop/native/commands/core_commands.h"

namespace qb::commands {

dispatch::Answered<std::string> core_version(dispatch::CommandContext&) { return core_library_version; }

}  // namespace qb::commands
