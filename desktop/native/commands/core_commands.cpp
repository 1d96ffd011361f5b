#include "desktop/native/commands/core_commands.h"

namespace qb::commands {

dispatch::CommandResult core_version(dispatch::CommandContext&) { return nlohmann::json(core_library_version); }

}  // namespace qb::commands
