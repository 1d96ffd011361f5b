#include "desktop/native/commands/core_commands.h"

namespace qb::commands {

dispatch::CommandResult core_version(dispatch::CommandContext&) { return nlohmann::json(core_library_version); }

dispatch::CommandResult get_startup_notices(dispatch::CommandContext& context) {
    return nlohmann::json(context.state.startup_notices);
}

}  // namespace qb::commands
