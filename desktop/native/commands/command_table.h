#pragma once
// Every command the page can call: its name, where it runs, its parameters in
// reading order, its handler, and the page's type of its answer. The page's
// list of commands (desktop/web/src/bridge/nativeCommands.ts) is written
// from this table, and a test fails when the two differ.

#include <vector>

#include "desktop/native/dispatch/command.h"

namespace qb::commands {

std::vector<dispatch::CommandEntry> command_table();

}  // namespace qb::commands
