#pragma once
// Commands about subtitle tracks that need no scanned file.

#include "desktop/native/dispatch/dispatcher.h"

namespace qb::commands {

// The track languages Tesseract can read here, with the data files' own
// names; built afresh at every call.
dispatch::CommandResult readable_subtitle_languages(dispatch::CommandContext& context);

}  // namespace qb::commands
