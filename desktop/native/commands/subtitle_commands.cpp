#include "desktop/native/commands/subtitle_commands.h"

#include "core/subtitles/ocr_languages.h"
#include "core/tools/tool_lookup.h"

namespace qb::commands {

dispatch::CommandResult readable_subtitle_languages(dispatch::CommandContext&) {
    return nlohmann::json(subtitles::readable_subtitle_languages(tools::tool_paths()));
}

}  // namespace qb::commands
